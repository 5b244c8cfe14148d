// A picture of one monitor of a headless GNOME session for the Wayland rig,
// taken through mutter's own ScreenCast D-Bus API (not the portal, so no
// permission is asked) and the program's own PipeWire reader.
//
//     screencast_shot CONNECTOR WIDTH HEIGHT OUT.png
//
// WIDTH x HEIGHT are the monitor's physical pixels. Exits 0 once the file is
// written, 1 with a line on stderr when no picture came within 20 s.

#include "PipeWireCapture.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QImage>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace platform;
using namespace platform::wayland;

namespace {

// Used both as the bus name and as the interface of the root object. ".Session" and ".Stream" are
// appended to it for the other two interfaces.
const QString kMutter = QStringLiteral("org.gnome.Mutter.ScreenCast");

// Plain method calls: QDBusInterface would introspect mutter first, and Qt
// leaks what it builds from that under the sanitizer.
QDBusMessage callMutter(const QString &path, const QString &interface, const QString &method,
                        const QVariantList &arguments = {}) {
    // Synchronous call: it returns mutter's reply, or an error message the callers detect through
    // QDBusReply::isValid.
    QDBusMessage message = QDBusMessage::createMethodCall(kMutter, path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message);
}

// Connects to PipeWire's default socket "pipewire-0" in XDG_RUNTIME_DIR and returns the connected
// descriptor, or -1. An unset variable leaves "/pipewire-0", which fails to connect.
int connectToPipeWire() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf cuts a path longer than sun_path instead of overflowing it.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/pipewire-0", runtime ? runtime : "");
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Returns 1 so main can return its result directly.
int quit(const char *line) {
    std::fprintf(stderr, "screencast_shot: %s\n", line);
    return 1;
}

} // namespace

class Shot : public QObject {
    Q_OBJECT
public:
    Shot(int width, int height, QString out) : m_width(width), m_height(height), m_out(std::move(out)) {}

    // Public so main can destroy the capture after the event loop ends and before asking mutter to
    // Stop.
    std::unique_ptr<PipeWireCapture> capture;

public slots:
    // Runs when mutter reports the PipeWire node of the monitor stream. The second handler puts
    // save on the event loop instead of running it inside the handler. The third prints the reason
    // and ends with status 1.
    void onStreamAdded(uint node) {
        capture = std::make_unique<PipeWireCapture>(
            PipeWireCapture::Handlers{[] {}, [this] { QTimer::singleShot(0, this, &Shot::save); },
                                      [](const std::string &reason, bool) {
                                          std::fprintf(stderr, "screencast_shot: %s\n", reason.c_str());
                                          QCoreApplication::exit(1);
                                      }});
        std::string error;
        const int fd = connectToPipeWire();
        // Asks for one node covering the whole WIDTH x HEIGHT area. When the socket fails, error
        // is still empty, so only the prefix is printed.
        if (fd < 0 || !capture->connect(fd, {{node, {0, 0, m_width, m_height}}}, error)) {
            std::fprintf(stderr, "screencast_shot: no PipeWire stream: %s\n", error.c_str());
            QCoreApplication::exit(1);
        }
    }

    void save() {
        // RGB32 rows are width * 4 bytes, so the image's bits form a packed buffer with a pitch of
        // m_width pixels, as copyScreen is told.
        QImage image(m_width, m_height, QImage::Format_RGB32);
        // Exits 0 only when both the copy and the PNG write succeed.
        if (!capture->copyScreen({0, 0, m_width, m_height}, reinterpret_cast<std::uint32_t *>(image.bits()),
                                 m_width, m_height) ||
            !image.save(m_out))
            QCoreApplication::exit(1);
        else
            QCoreApplication::exit(0);
    }

private:
    int m_width;
    int m_height;
    QString m_out;
};

int main(int argc, char *argv[]) {
    QCoreApplication application(argc, argv);
    if (argc != 5)
        return quit("usage: screencast_shot CONNECTOR WIDTH HEIGHT OUT.png");
    // CreateSession with an empty options dictionary; the reply carries the new session's object
    // path.
    const QDBusReply<QDBusObjectPath> session =
        callMutter(QStringLiteral("/org/gnome/Mutter/ScreenCast"), kMutter, QStringLiteral("CreateSession"),
                   {QVariantMap()});
    if (!session.isValid())
        return quit("mutter's ScreenCast API does not answer");
    const QString sessionPath = session.value().path();
    const QString sessionInterface = kMutter + QStringLiteral(".Session");
    // An unknown connector gives an error reply, so the reply is not valid.
    const QDBusReply<QDBusObjectPath> stream =
        callMutter(sessionPath, sessionInterface, QStringLiteral("RecordMonitor"),
                   {QString::fromLocal8Bit(argv[1]), QVariantMap()});
    if (!stream.isValid())
        return quit("no such monitor");
    Shot shot(std::atoi(argv[2]), std::atoi(argv[3]), QString::fromLocal8Bit(argv[4]));
    // Connected before Start, so the PipeWireStreamAdded signal cannot come before anyone listens.
    QDBusConnection::sessionBus().connect(kMutter, stream.value().path(), kMutter + QStringLiteral(".Stream"),
                                          QStringLiteral("PipeWireStreamAdded"), &shot,
                                          SLOT(onStreamAdded(uint)));
    callMutter(sessionPath, sessionInterface, QStringLiteral("Start"));
    // Whichever exit comes first ends exec: a saved picture, a capture failure or this timeout.
    QTimer::singleShot(20000, [] {
        std::fprintf(stderr, "screencast_shot: no picture within 20 s\n");
        QCoreApplication::exit(1);
    });
    const int status = QCoreApplication::exec();
    // The capture is destroyed before Stop, so the PipeWire stream is let go before mutter ends
    // it.
    shot.capture.reset();
    callMutter(sessionPath, sessionInterface, QStringLiteral("Stop"));
    return status;
}

#include "screencast_shot.moc"
