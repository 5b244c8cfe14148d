// The X11 backend against private Xvfb servers, driven by the usual X clients.

#include "X11Platform.h"
#include "XkbKeyboard.h"
#include "XvfbServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <map>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

// Processes the platform's events until `done()` holds or `ms` have passed.
bool processUntil(Platform &platform, const std::function<bool()> &done, int ms) {
    // Calls processEvents, then checks done(), so a condition met by the last batch is seen before
    // the deadline is looked at. Between rounds it sleeps in poll on the connection's descriptor
    // for at most 50 ms or the time left, waking early when events arrive; the cap rechecks
    // conditions that depend on other processes, such as xclip exiting. Returns false only when
    // the deadline passed with done() still false.
    const QDeadlineTimer deadline(ms);
    for (;;) {
        platform.processEvents();
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        pollfd descriptor{platform.eventSource().descriptor, POLLIN, 0};
        poll(&descriptor, 1, int(std::min<qint64>(deadline.remainingTime(), 50)));
    }
}

// A distinct 24-bit colour for every pixel of a 640 x 480 screen.
std::uint32_t patternPixel(int x, int y) {
    // y << 10 | x is unique while x < 1024, and an XOR with a fixed value maps distinct numbers to
    // distinct numbers, so every pixel of 640 x 480 differs; the result fits in 24 bits since y <
    // 480.
    return (std::uint32_t(y) << 10 | std::uint32_t(x)) ^ 0xa5c3e1u;
}

// A second client of the display, for drawing and sending events behind the platform's back.
class XClient {
public:
    // xcb_connect hands back a connection object even when it fails, so ok() checks its error
    // state; m_screen is set only on success, and root() must not be used otherwise.
    explicit XClient(const QString &display)
        : m_connection(xcb_connect(display.toUtf8().constData(), nullptr)) {
        if (ok())
            m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    }
    ~XClient() { xcb_disconnect(m_connection); }
    bool ok() const { return !xcb_connection_has_error(m_connection); }
    xcb_connection_t *connection() const { return m_connection; }
    xcb_window_t root() const { return m_screen->root; }

    // Waits until the server has handled everything sent so far.
    void sync() { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    // Fills the first screen's root with patternPixel in bands of 32 rows, each one PutImage of
    // width x rows x 4 bytes, at most 640 * 32 * 4 = 81,920 bytes here; the last band takes
    // whatever rows are left. Each pixel goes as a 32-bit word with depth 24 in Z format.
    void paintPattern() {
        const xcb_gcontext_t gc = xcb_generate_id(m_connection);
        xcb_create_gc(m_connection, gc, root(), 0, nullptr);
        const int width = m_screen->width_in_pixels;
        const int band = 32;
        std::vector<std::uint32_t> pixels(std::size_t(width) * band);
        for (int top = 0; top < m_screen->height_in_pixels; top += band) {
            const int rows = std::min(band, m_screen->height_in_pixels - top);
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < width; ++x)
                    pixels[std::size_t(y) * width + x] = patternPixel(x, top + y);
            xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), gc, std::uint16_t(width),
                          std::uint16_t(rows), 0, std::int16_t(top), 0, 24, std::uint32_t(width * rows * 4),
                          reinterpret_cast<const std::uint8_t *>(pixels.data()));
        }
        xcb_free_gc(m_connection, gc);
        // Waits so the pattern is on the root before another connection reads it.
        sync();
    }

    void destroyWindow(xcb_window_t window) {
        xcb_destroy_window(m_connection, window);
        // Waits so the DestroyNotify exists before the test goes on processing.
        sync();
    }

    // What the server tells everyone watching the root when the screen is
    // resized, made up and sent by this client.
    void announceRootSize(int width, int height) {
        // A client-sent event reaches the watchers with the send-event bit set in response_type,
        // the only mark telling it from a ConfigureNotify the server made itself.
        xcb_configure_notify_event_t event{};
        event.response_type = XCB_CONFIGURE_NOTIFY;
        event.event = root();
        event.window = root();
        event.width = std::uint16_t(width);
        event.height = std::uint16_t(height);
        xcb_send_event(m_connection, 0, root(), XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&event));
        sync();
    }

    // Interns with only_if_exists false, so a new name is created; gives XCB_ATOM_NONE when no
    // reply comes.
    xcb_atom_t atom(const char *name) {
        XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // An unmapped window that hears its own property changes.
    xcb_window_t createWindow() {
        const xcb_window_t window = xcb_generate_id(m_connection);
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        return window;
    }

    // Takes `selection` for `window` with a fresh server time, as a careful client does.
    bool takeSelection(xcb_window_t window, xcb_atom_t selection) {
        const xcb_atom_t stamp = atom("TEST_STAMP");
        xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, window, stamp, XCB_ATOM_INTEGER, 32, 0,
                            nullptr);
        xcb_flush(m_connection);
        xcb_timestamp_t time = XCB_CURRENT_TIME;
        while (XcbPtr<xcb_generic_event_t> event{xcb_wait_for_event(m_connection)}) {
            // Masking with 0x7f clears the send-event bit, so events sent by clients match as
            // well.
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                time = reinterpret_cast<xcb_property_notify_event_t *>(event.get())->time;
                break;
            }
        }
        xcb_set_selection_owner(m_connection, window, selection, time);
        XcbPtr<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, selection), nullptr));
        return owner && owner->owner == window;
    }

private:
    xcb_connection_t *m_connection;
    xcb_screen_t *m_screen = nullptr;
};

// Owns CLIPBOARD_MANAGER from a thread of its own. When `answers`, it saves
// the clipboard's UTF8_STRING on a SAVE_TARGETS request and reports back, as
// clipboard managers do when the clipboard's owner is about to leave.
class FakeClipboardManager {
public:
    // The serving thread starts only once the selection is owned; until finish() joins it, that
    // thread alone uses m_client.
    FakeClipboardManager(const QString &display, bool answers) : m_client(display), m_answers(answers) {
        if (!m_client.ok())
            return;
        m_window = m_client.createWindow();
        m_manager = m_client.atom("CLIPBOARD_MANAGER");
        m_saveTargets = m_client.atom("SAVE_TARGETS");
        m_clipboard = m_client.atom("CLIPBOARD");
        m_utf8 = m_client.atom("UTF8_STRING");
        m_owned = m_client.takeSelection(m_window, m_manager);
        if (m_owned)
            m_thread = std::thread([this] { serve(); });
    }
    ~FakeClipboardManager() { finish(); }
    bool ok() const { return m_owned; }
    // Stops serving and tells what was saved.
    QByteArray finish() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_saved;
    }

private:
    // Polls instead of blocking so the thread sees m_stop within about 20 ms; returns null once
    // stopping, which ends both loops in serve().
    XcbPtr<xcb_generic_event_t> nextEvent() {
        while (!m_stop) {
            if (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(m_client.connection())})
                return event;
            pollfd descriptor{xcb_get_file_descriptor(m_client.connection()), POLLIN, 0};
            poll(&descriptor, 1, 20);
        }
        return nullptr;
    }

    // Answers only SAVE_TARGETS, and only when m_answers: it converts CLIPBOARD to UTF8_STRING
    // into a property of that name on its own window, reads up to 1024 32-bit units of it with
    // delete set, then sends the requestor a SelectionNotify that repeats the request's property,
    // whether or not anything was saved. Without m_answers every request is dropped and the
    // requestor hears nothing.
    void serve() {
        xcb_connection_t *c = m_client.connection();
        while (XcbPtr<xcb_generic_event_t> event = nextEvent()) {
            if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST || !m_answers)
                continue;
            const auto request = *reinterpret_cast<xcb_selection_request_event_t *>(event.get());
            if (request.target != m_saveTargets)
                continue;
            xcb_convert_selection(c, m_window, m_clipboard, m_utf8, m_utf8, request.time);
            xcb_flush(c);
            while (XcbPtr<xcb_generic_event_t> reply = nextEvent()) {
                if ((reply->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                    continue;
                XcbPtr<xcb_get_property_reply_t> property(xcb_get_property_reply(
                    c, xcb_get_property(c, 1, m_window, m_utf8, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                    nullptr));
                if (property)
                    m_saved = QByteArray(static_cast<const char *>(xcb_get_property_value(property.get())),
                                         xcb_get_property_value_length(property.get()));
                break;
            }
            xcb_selection_notify_event_t done{};
            done.response_type = XCB_SELECTION_NOTIFY;
            done.time = request.time;
            done.requestor = request.requestor;
            done.selection = request.selection;
            done.target = request.target;
            done.property = request.property;
            xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char *>(&done));
            xcb_flush(c);
        }
    }

    XClient m_client;
    bool m_answers;
    bool m_owned = false;
    xcb_window_t m_window = 0;
    xcb_atom_t m_manager = 0, m_saveTargets = 0, m_clipboard = 0, m_utf8 = 0;
    // Set by the test thread in finish() and read by the serving thread.
    std::atomic<bool> m_stop = false;
    // Written by the serving thread, read only after the join.
    QByteArray m_saved;
    std::thread m_thread;
};

// xclip's reading of the clipboard as `target` while `platform` goes on
// serving it; nothing when xclip gets no answer in that form.
std::optional<QByteArray> clipboardAs(Platform &platform, const QString &display, const QString &target) {
    // xclip's request is answered only while the platform processes events, so this waits by
    // pumping the platform rather than blocking on xclip; a blocking wait would stall both until
    // the timeout. Gives up after 10 s, and an xclip that fails or crashes, as when the target is
    // refused, also gives nothing.
    QProcess xclip;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    xclip.setProcessEnvironment(environment);
    xclip.start("xclip", {"-o", "-selection", "clipboard", "-t", target});
    if (!processUntil(
            platform, [&] { return xclip.waitForFinished(0) || xclip.state() == QProcess::NotRunning; },
            10000))
        return std::nullopt;
    if (xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0)
        return std::nullopt;
    return xclip.readAllStandardOutput();
}

} // namespace

class X11PlatformTest : public QObject {
    Q_OBJECT

private:
    XvfbServer m_server;                                       // 640 x 480 x 24, shared by most tests
    std::map<int, std::unique_ptr<XvfbServer>> m_otherServers; // by depth

    // A 640 x 480 server of that depth, started on first use; nullptr when it fails.
    XvfbServer *server(int depth) {
        if (depth == 24)
            return &m_server;
        auto &server = m_otherServers[depth];
        if (!server) {
            server = std::make_unique<XvfbServer>();
            if (!server->start(depth)) {
                qWarning("%s", qPrintable(server->errorString()));
                server.reset();
            }
        }
        return server.get();
    }

    static std::unique_ptr<Platform> connectTo(const XvfbServer &server) {
        std::string error;
        auto platform = createPlatform(server.display().toUtf8().constData(), error);
        if (!platform)
            qWarning("%s", error.c_str());
        return platform;
    }

    // Calls of the hot key registered on `platform` as "Hotkey1", Ctrl+A.
    struct HotkeyWatch {
        std::uint32_t id = 0;
        std::vector<std::uint32_t> calls;
        bool registerOn(Platform &platform) {
            id = platform.hotkeyAtom("Hotkey1");
            return platform.registerHotkey(id, ModControl, 'A',
                                           [this](std::uint32_t pressed) { calls.push_back(pressed); });
        }
    };

private slots:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.errorString())); }
    void cleanupTestCase() {
        m_otherServers.clear();
        m_server.stop();
    }

    void createPlatformNamesTheFailure_data() {
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QString>("reasonMentions");
        QTest::newRow("no such display") << QByteArray(":32760") << ":32760";
        QTest::newRow("malformed name") << QByteArray("not a display") << "not a display";
        QTest::newRow("DISPLAY unset") << QByteArray() << "DISPLAY";
    }
    // DISPLAY is removed for every row, so a null name cannot fall back to a working display; the
    // guard puts it back even when a check fails. The reason must name what failed and fit on one
    // line.
    void createPlatformNamesTheFailure() {
        QFETCH(QByteArray, display);
        QFETCH(QString, reasonMentions);
        const QByteArray savedDisplay = qgetenv("DISPLAY");
        const auto restore = qScopeGuard([&] { qputenv("DISPLAY", savedDisplay); });
        qunsetenv("DISPLAY");
        std::string error;
        QVERIFY(!createPlatform(display.isNull() ? nullptr : display.constData(), error));
        QVERIFY2(QString::fromStdString(error).contains(reasonMentions), error.c_str());
        QVERIFY2(error.find('\n') == std::string::npos, error.c_str());
    }

    // Colours are written #RRGGBB; the ColorRef read back holds 0xBBGGRR, so #ff0000 reads as
    // 0x0000ff. In 15 and 16 bits the channels lose precision and are scaled back: a 5-bit value
    // of 23 becomes 23 * 255 / 31 = 189.2, read as 0xbd, as in light grey's red and blue, and its
    // 6-bit green 47 gives 190.2, read as 0xbe.
    void pixelAtConvertsTheRootVisual_data() {
        QTest::addColumn<int>("depth");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<uint>("expected");
        QTest::newRow("24 black") << 24 << "#000000" << 0x000000u;
        QTest::newRow("24 white") << 24 << "#ffffff" << 0xffffffu;
        QTest::newRow("24 red") << 24 << "#ff0000" << 0x0000ffu;
        QTest::newRow("24 green") << 24 << "#00ff00" << 0x00ff00u;
        QTest::newRow("24 blue") << 24 << "#0000ff" << 0xff0000u;
        QTest::newRow("24 mixed") << 24 << "#123456" << 0x563412u;
        QTest::newRow("24 sky blue") << 24 << "#a6caf0" << 0xf0caa6u;
        // 5-6-5 channels, scaled back to the full 0..255 range.
        QTest::newRow("16 white") << 16 << "#ffffff" << 0xffffffu;
        QTest::newRow("16 red") << 16 << "#ff0000" << 0x0000ffu;
        QTest::newRow("16 blue") << 16 << "#0000ff" << 0xff0000u;
        QTest::newRow("16 dark grey") << 16 << "#404040" << 0x424142u;
        QTest::newRow("16 light grey") << 16 << "#c0c0c0" << 0xbdbebdu;
        QTest::newRow("15 white") << 15 << "#ffffff" << 0xffffffu;
        QTest::newRow("15 dark grey") << 15 << "#404040" << 0x424242u;
        // 10-bit channels.
        QTest::newRow("30 white") << 30 << "#ffffff" << 0xffffffu;
        QTest::newRow("30 mixed") << 30 << "#123456" << 0x563412u;
        // A palette visual carries no colour in its pixels.
        QTest::newRow("8 pseudo colour") << 8 << "#ff0000" << CLR_INVALID;
    }
    // xsetroot fills the root of the server of that depth; a fresh platform then reads the centre
    // of its 640 x 480 root.
    void pixelAtConvertsTheRootVisual() {
        QFETCH(int, depth);
        QFETCH(QString, colour);
        QFETCH(uint, expected);
        XvfbServer *xvfb = server(depth);
        QVERIFY(xvfb);
        QCOMPARE(xvfb->run("xsetroot", {"-solid", colour}), 0);
        const auto platform = connectTo(*xvfb);
        QVERIFY(platform);
        QCOMPARE(platform->pixelAt({320, 240}), ColorRef(expected));
    }

    // #123456 reads back as 0x563412, so the corners show the last readable pixels and each point
    // one past an edge is invalid. 65536 + 10 = 65546 would become 10 if cut to 16 bits, a point
    // on the root.
    void pixelAtOutsideTheRootIsInvalid_data() {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<uint>("expected");
        QTest::newRow("top-left corner") << QPoint(0, 0) << 0x563412u;
        QTest::newRow("bottom-right corner") << QPoint(639, 479) << 0x563412u;
        QTest::newRow("left of the root") << QPoint(-1, 0) << CLR_INVALID;
        QTest::newRow("above the root") << QPoint(0, -1) << CLR_INVALID;
        QTest::newRow("right of the root") << QPoint(640, 0) << CLR_INVALID;
        QTest::newRow("below the root") << QPoint(0, 480) << CLR_INVALID;
        // Would land inside if cut to X's 16-bit coordinates.
        QTest::newRow("x beyond 16 bits") << QPoint(65536 + 10, 10) << CLR_INVALID;
        QTest::newRow("y beyond 16 bits") << QPoint(10, 65536 + 10) << CLR_INVALID;
        QTest::newRow("far off") << QPoint(INT_MIN, INT_MAX) << CLR_INVALID;
    }
    void pixelAtOutsideTheRootIsInvalid() {
        QFETCH(QPoint, point);
        QFETCH(uint, expected);
        QCOMPARE(m_server.run("xsetroot", {"-solid", "#123456"}), 0);
        const auto platform = connectTo(m_server);
        QVERIFY(platform);
        QCOMPARE(platform->pixelAt({point.x(), point.y()}), ColorRef(expected));
    }

    // The 173 x 109 rectangle hangs off each edge and corner by different amounts; (639, 0) and
    // (0, 479) leave a single column or row inside, and the "just off" rows end at the edge
    // itself, so nothing is inside.
    void copyScreenClipsToTheRoot_data() {
        QTest::addColumn<QPoint>("topLeft");
        // The magnifier's odd size, so that no row or column lines up by chance.
        const QSize size(173, 109);
        QTest::newRow("inside") << QPoint(200, 150);
        QTest::newRow("across the left edge") << QPoint(-50, 150);
        QTest::newRow("across the top edge") << QPoint(200, -40);
        QTest::newRow("across the right edge") << QPoint(640 - 60, 150);
        QTest::newRow("across the bottom edge") << QPoint(200, 480 - 30);
        QTest::newRow("across the top-left corner") << QPoint(-86, -54);
        QTest::newRow("across the bottom-right corner") << QPoint(640 - 86, 480 - 54);
        QTest::newRow("one column inside on the right") << QPoint(639, 0);
        QTest::newRow("one row inside at the bottom") << QPoint(0, 479);
        QTest::newRow("just off the left") << QPoint(-size.width(), 0);
        QTest::newRow("just off the bottom") << QPoint(0, 480);
        QTest::newRow("far off") << QPoint(INT_MAX - 10, INT_MIN + 10);
    }
    void copyScreenClipsToTheRoot() {
        QFETCH(QPoint, topLeft);
        const int width = 173;
        const int height = 109;
        XClient painter(m_server.display());
        QVERIFY(painter.ok());
        painter.paintPattern();
        const auto platform = connectTo(m_server);
        QVERIFY(platform);

        constexpr std::uint32_t sentinel = 0x5a5a5a5au;
        std::vector<std::uint32_t> dest(std::size_t(width) * height, sentinel);
        // Right and bottom are added in 64 bits, so the far-off row's INT_MAX - 10 + 173 is not an
        // overflowing int addition.
        const ScreenRect src{topLeft.x(), topLeft.y(), int(qint64(topLeft.x()) + width),
                             int(qint64(topLeft.y()) + height)};
        const bool copied = platform->copyScreen(src, dest.data(), width, height);

        // Pixels over the root must hold the pattern with alpha 0xff, every other one the
        // sentinel, and copyScreen must return true exactly when some pixel was on the root.
        bool anyInside = false;
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                const qint64 x = qint64(topLeft.x()) + column;
                const qint64 y = qint64(topLeft.y()) + row;
                const bool inside = x >= 0 && x < 640 && y >= 0 && y < 480;
                anyInside = anyInside || inside;
                const std::uint32_t expected = inside ? 0xff000000u | patternPixel(int(x), int(y)) : sentinel;
                if (dest[std::size_t(row) * width + column] != expected)
                    QFAIL(qPrintable(QString("pixel %1,%2 of the copy is %3, expected %4")
                                         .arg(column)
                                         .arg(row)
                                         .arg(dest[std::size_t(row) * width + column], 8, 16, QChar('0'))
                                         .arg(expected, 8, 16, QChar('0'))));
            }
        }
        QCOMPARE(copied, anyInside);
    }

    // Xephyr, nested in the shared Xvfb, is used because its screen can be resized. A second
    // client waits until the root reports 320 x 240 and then paints the pattern at that size.
    void copyScreenFollowsARootResize() {
        XvfbServer resizable;
        QVERIFY2(resizable.startResizable(m_server, 640, 480), qPrintable(resizable.errorString()));
        XClient painter(resizable.display());
        QVERIFY(painter.ok());
        const auto platform = connectTo(resizable);
        QVERIFY(platform);

        platform->cursorPos(); // a round trip: the platform now watches the root
        QVERIFY(resizable.resize(320, 240));
        const auto rootSize = [&] {
            XcbPtr<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(
                painter.connection(), xcb_get_geometry(painter.connection(), painter.root()), nullptr));
            return geometry ? QSize(geometry->width, geometry->height) : QSize();
        };
        QVERIFY(QTest::qWaitFor([&] { return rootSize() == QSize(320, 240); }, 5000));
        painter.paintPattern();

        // Xephyr may pass through other sizes on the way, and refuse reads
        // for a moment once there.
        constexpr std::uint32_t sentinel = 0x5a5a5a5au;
        std::vector<std::uint32_t> dest(20 * 20, sentinel);
        // Retried with events processed until the platform has taken in the new size: pixels just
        // right of and below 320 x 240 must be invalid, and a 20 x 20 copy across the new corner
        // must succeed.
        QVERIFY(processUntil(
            *platform,
            [&] {
                return platform->pixelAt({320, 239}) == CLR_INVALID &&
                       platform->pixelAt({319, 240}) == CLR_INVALID &&
                       platform->copyScreen({310, 230, 330, 250}, dest.data(), 20, 20);
            },
            5000));
        // Only the top-left 10 x 10 of that copy, x 310..319 and y 230..239, lies on the root;
        // index 9 * 20 + 9 is its last pixel, and the pixels right of it and below it keep the
        // sentinel.
        QCOMPARE(dest[0], 0xff000000u | patternPixel(310, 230));
        QCOMPARE(dest[9 * 20 + 9], 0xff000000u | patternPixel(319, 239));
        QCOMPARE(dest[9 * 20 + 10], sentinel);
        QCOMPARE(dest[10 * 20 + 9], sentinel);
    }

    // Another client's made-up ConfigureNotify (SendEvent) is no resize.
    void madeUpRootResizeIsIgnored() {
        XClient painter(m_server.display());
        QVERIFY(painter.ok());
        painter.paintPattern();
        const auto platform = connectTo(m_server);
        QVERIFY(platform);

        platform->cursorPos(); // a round trip: the platform now watches the root
        // A 1 x 1 root, if believed, would make the copy at (400, 300) fail. In the pixelAt check
        // below, the expected value swaps the pattern's red and blue bytes into ColorRef order.
        painter.announceRootSize(1, 1);
        // The platform reads the event with the reply that follows it.
        QCOMPARE(platform->pixelAt({0, 0}), patternPixel(0, 0) >> 16 | (patternPixel(0, 0) & 0xff00) |
                                                (patternPixel(0, 0) & 0xff) << 16);
        platform->processEvents();
        constexpr std::uint32_t sentinel = 0x5a5a5a5au;
        std::vector<std::uint32_t> dest(2 * 2, sentinel);
        QVERIFY(platform->copyScreen({400, 300, 402, 302}, dest.data(), 2, 2));
        QCOMPARE(dest[3], 0xff000000u | patternPixel(401, 301));
    }

    void screenBitsPerPixelIsTheRootDepth_data() {
        QTest::addColumn<int>("depth");
        for (const int depth : {8, 15, 16, 24, 30})
            QTest::addRow("%d", depth) << depth;
    }
    // The root's depth on servers started at 8, 15, 16, 24 and 30 bits must be reported as it is.
    void screenBitsPerPixelIsTheRootDepth() {
        QFETCH(int, depth);
        XvfbServer *xvfb = server(depth);
        QVERIFY(xvfb);
        const auto platform = connectTo(*xvfb);
        QVERIFY(platform);
        QCOMPARE(platform->screenBitsPerPixel(), depth);
    }

    // Xvfb's -cc sets the default visual class by its protocol number: 0 StaticGray, 4 TrueColor,
    // 5 DirectColor. Only TrueColor at 15 bits or more may draw; a refusal must name depth and
    // class.
    void canDrawWindowsOnlyInTrueColourOf15BitsOrMore_data() {
        QTest::addColumn<int>("depth");
        QTest::addColumn<QStringList>("serverArguments");
        QTest::addColumn<QString>("refusal"); // empty: drawable
        QTest::newRow("24 TrueColor") << 24 << QStringList() << QString();
        QTest::newRow("30 TrueColor") << 30 << QStringList() << QString();
        QTest::newRow("16 TrueColor") << 16 << QStringList() << QString();
        QTest::newRow("15 TrueColor") << 15 << QStringList() << QString();
        QTest::newRow("8 PseudoColor") << 8 << QStringList() << "8-bit PseudoColor";
        QTest::newRow("8 TrueColor") << 8 << QStringList{"-cc", "4"} << "8-bit TrueColor";
        QTest::newRow("24 DirectColor") << 24 << QStringList{"-cc", "5"} << "24-bit DirectColor";
        QTest::newRow("8 StaticGray") << 8 << QStringList{"-cc", "0"} << "8-bit StaticGray";
    }
    // Rows with server arguments start a server owned here; the rest reuse the cached one for that
    // depth. For drawable rows `refusal` is empty, which every string contains, so only the
    // one-line check applies to the reason.
    void canDrawWindowsOnlyInTrueColourOf15BitsOrMore() {
        QFETCH(int, depth);
        QFETCH(QStringList, serverArguments);
        QFETCH(QString, refusal);
        XvfbServer own;
        XvfbServer *xvfb = &own;
        if (serverArguments.isEmpty())
            xvfb = server(depth);
        else
            QVERIFY2(own.start(depth, 640, 480, serverArguments), qPrintable(own.errorString()));
        QVERIFY(xvfb);
        const auto platform = connectTo(*xvfb);
        QVERIFY(platform);
        std::string reason;
        QCOMPARE(platform->canDrawWindows(reason), refusal.isEmpty());
        QVERIFY2(QString::fromStdString(reason).contains(refusal), reason.c_str());
        QVERIFY2(reason.find('\n') == std::string::npos, reason.c_str());
    }

    // Both windows belong to another client. The unwatched one is destroyed first, and a last
    // processEvents drains what is left, so reacting to any DestroyNotify would raise the count
    // above 1.
    void destroyedWatchedWindowRequestsTheEnd() {
        XClient other(m_server.display());
        QVERIFY(other.ok());
        const xcb_window_t watched = other.createWindow();
        const xcb_window_t unwatched = other.createWindow();
        // The windows must exist on the server before the platform is told to watch one.
        other.sync();
        const auto platform = connectTo(m_server);
        QVERIFY(platform);
        int requests = 0;
        platform->watchEndRequests(watched, [&] { ++requests; });
        platform->cursorPos(); // a round trip: the watch is in place

        other.destroyWindow(unwatched);
        other.destroyWindow(watched);
        QVERIFY(processUntil(
            *platform, [&] { return requests > 0; }, 2000));
        // Both DestroyNotify events had arrived by then: only the watched one counts.
        platform->processEvents();
        QCOMPARE(requests, 1);
    }

    void terminationSignalRequestsTheEnd_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<bool>("ignoredBefore");
        QTest::newRow("SIGTERM") << SIGTERM << false;
        QTest::newRow("SIGINT") << SIGINT << false;
        QTest::newRow("SIGHUP") << SIGHUP << false;
        // As under nohup: the user asked for the signal to pass the program by.
        QTest::newRow("SIGHUP ignored at start") << SIGHUP << true;
    }
    void terminationSignalRequestsTheEnd() {
        QFETCH(int, signalNumber);
        QFETCH(bool, ignoredBefore);
        // Set before the platform is created, so the platform finds this disposition in place; the
        // guard restores the runner's own afterwards.
        const auto previous = std::signal(signalNumber, ignoredBefore ? SIG_IGN : SIG_DFL);
        const auto restore = qScopeGuard([&] { std::signal(signalNumber, previous); });
        {
            const auto platform = connectTo(m_server);
            QVERIFY(platform);
            int requests = 0;
            platform->watchEndRequests(0, [&] { ++requests; });

            platform->cursorPos(); // a round trip: every earlier reply has been read
            platform->processEvents();
            pollfd descriptor{platform->eventSource().descriptor, POLLIN, 0};
            // The descriptor must be quiet first, so the wake-up below can come only from the
            // signal.
            QCOMPARE(poll(&descriptor, 1, 0), 0);
            QCOMPARE(std::raise(signalNumber), 0);
            // The event loop wakes for it.
            if (!ignoredBefore)
                QCOMPARE(poll(&descriptor, 1, 2000), 1);
            platform->processEvents();
            // An ignored SIGHUP must stay ignored: no request and no wake-up.
            QCOMPARE(requests, ignoredBefore ? 0 : 1);
            // Handled: nothing stays behind to wake the loop again.
            QCOMPARE(poll(&descriptor, 1, 0), 0);
        }
        // The platform gone, the signal's old disposition is back.
        struct sigaction now = {};
        // With the platform destroyed, the handler must again be the one set at the top: SIG_DFL,
        // or SIG_IGN in the nohup row.
        QCOMPARE(sigaction(signalNumber, nullptr, &now), 0);
        QVERIFY(now.sa_handler == (ignoredBefore ? SIG_IGN : SIG_DFL));
    }

    // "-extension RANDR" starts Xvfb without RandR, and the mode must then be all zeros.
    void displayModeIsTheScreenMode_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QStringList>("serverArguments");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("640 x 480") << QSize(640, 480) << QStringList() << QSize(640, 480);
        QTest::newRow("1024 x 768") << QSize(1024, 768) << QStringList() << QSize(1024, 768);
        QTest::newRow("without RandR")
            << QSize(640, 480) << QStringList{"-extension", "RANDR"} << QSize(0, 0);
    }
    void displayModeIsTheScreenMode() {
        QFETCH(QSize, screen);
        QFETCH(QStringList, serverArguments);
        QFETCH(QSize, expected);
        XvfbServer xvfb;
        QVERIFY2(xvfb.start(24, screen.width(), screen.height(), serverArguments),
                 qPrintable(xvfb.errorString()));
        const auto platform = connectTo(xvfb);
        QVERIFY(platform);
        const DisplayMode mode = platform->displayMode();
        QCOMPARE(QSize(int(mode.width), int(mode.height)), expected);
        QCOMPARE(mode.frequency, 0u); // Xvfb's modes carry no dot clock
    }

    // Hertz is dotClock / (hTotal * vTotal), rounded to the nearest: 25,175,000 / (800 * 525) =
    // 59.94 gives 60, and 586,584,000 / (2720 * 1497) = 144.06 gives 144. Interlace counts fields,
    // doubling 74,250,000 / (2200 * 1125) = 30 to 60; double scan halves 12,587,500 / (400 * 449)
    // = 70.09 to 35. A zero clock or zero totals give 0.
    void refreshRateOfAModeLine_data() {
        QTest::addColumn<uint>("dotClock");
        QTest::addColumn<int>("hTotal");
        QTest::addColumn<int>("vTotal");
        QTest::addColumn<uint>("flags");
        QTest::addColumn<uint>("hertz");
        const uint interlace = 16;
        const uint doubleScan = 32;
        QTest::newRow("VGA 59.94 Hz rounds up") << 25175000u << 800 << 525 << 0u << 60u;
        QTest::newRow("1080p60") << 148500000u << 2200 << 1125 << 0u << 60u;
        QTest::newRow("1080p50") << 148500000u << 2640 << 1125 << 0u << 50u;
        QTest::newRow("1440p144") << 586584000u << 2720 << 1497 << 0u << 144u;
        QTest::newRow("1080i60 counts fields") << 74250000u << 2200 << 1125 << interlace << 60u;
        QTest::newRow("320x200 double scan") << 12587500u << 400 << 449 << doubleScan << 35u;
        QTest::newRow("75.4 Hz rounds down") << 75400000u << 1000 << 1000 << 0u << 75u;
        QTest::newRow("no dot clock") << 0u << 800 << 525 << 0u << 0u;
        QTest::newRow("no totals") << 25175000u << 0 << 0 << 0u << 0u;
    }
    void refreshRateOfAModeLine() {
        QFETCH(uint, dotClock);
        QFETCH(int, hTotal);
        QFETCH(int, vTotal);
        QFETCH(uint, flags);
        QFETCH(uint, hertz);
        // The totals are cut to 16 bits, the width of RandR's mode fields.
        QCOMPARE(refreshRateHz(dotClock, std::uint16_t(hTotal), std::uint16_t(vTotal), flags), hertz);
    }

    void cursorPosIsInRootCoordinates_data() {
        QTest::addColumn<QPoint>("position");
        QTest::newRow("origin") << QPoint(0, 0);
        QTest::newRow("inside") << QPoint(123, 45);
        QTest::newRow("bottom-right corner") << QPoint(639, 479);
    }
    // run() waits for xdotool to end, so the pointer is in place before cursorPos asks.
    void cursorPosIsInRootCoordinates() {
        QFETCH(QPoint, position);
        const auto platform = connectTo(m_server);
        QVERIFY(platform);
        QCOMPARE(m_server.run("xdotool",
                              {"mousemove", QString::number(position.x()), QString::number(position.y())}),
                 0);
        const std::optional<ScreenPoint> cursor = platform->cursorPos();
        QVERIFY(cursor);
        QCOMPARE(QPoint(cursor->x, cursor->y), position);
    }

    void rawMotionCallsTheCallback() {
        const auto platform = connectTo(m_server);
        QVERIFY(platform);
        int moves = 0;
        QVERIFY(platform->watchPointerMotion([&] { ++moves; }));
        QVERIFY(!processUntil(
            *platform, [&] { return moves > 0; }, 200)); // a resting pointer wakes nothing
        // After that quiet period, a relative move of 5, 5 must reach the callback within 3 s.
        QCOMPARE(m_server.run("xdotool", {"mousemove_relative", "5", "5"}), 0);
        QVERIFY(processUntil(
            *platform, [&] { return moves > 0; }, 3000));
    }

    // Atoms belong to the server, so two connections interning "Hotkey1" get the same nonzero
    // value, and "Hotkey2" gets another.
    void hotkeyAtomIsSharedByClients() {
        const auto first = connectTo(m_server);
        const auto second = connectTo(m_server);
        QVERIFY(first && second);
        const std::uint32_t atom = first->hotkeyAtom("Hotkey1");
        QVERIFY(atom != 0);
        QCOMPARE(second->hotkeyAtom("Hotkey1"), atom);
        QVERIFY(second->hotkeyAtom("Hotkey2") != atom);
    }

    // Lock rows switch Num Lock or Caps Lock on before the press, and the hot key must fire
    // anyway; extra Shift or Alt, or another letter, must not fire it.
    void hotkeyPress_data() {
        QTest::addColumn<QStringList>("lockKeys");
        QTest::addColumn<QStringList>("press");
        QTest::addColumn<int>("expectedCalls");
        const QStringList ctrlA{"key", "ctrl+a"};
        QTest::newRow("Ctrl+A") << QStringList() << ctrlA << 1;
        QTest::newRow("Ctrl+A with Num Lock on") << QStringList{"Num_Lock"} << ctrlA << 1;
        QTest::newRow("Ctrl+A with Caps Lock on") << QStringList{"Caps_Lock"} << ctrlA << 1;
        QTest::newRow("Ctrl+A with Num Lock and Caps Lock on")
            << QStringList{"Num_Lock", "Caps_Lock"} << ctrlA << 1;
        QTest::newRow("each press calls")
            << QStringList() << QStringList{"key", "--repeat", "3", "ctrl+a"} << 3;
        QTest::newRow("A alone") << QStringList() << QStringList{"key", "a"} << 0;
        QTest::newRow("Ctrl+Shift+A") << QStringList() << QStringList{"key", "ctrl+shift+a"} << 0;
        QTest::newRow("Ctrl+Alt+A") << QStringList() << QStringList{"key", "ctrl+alt+a"} << 0;
        QTest::newRow("Ctrl+B") << QStringList() << QStringList{"key", "ctrl+b"} << 0;
    }
    // Locks are switched by pressing them, and the guard presses them again so later tests start
    // with them off. The first processUntil's result is not checked: with 0 expected it is done at
    // once, and the count is compared afterwards anyway.
    void hotkeyPress() {
        QFETCH(QStringList, lockKeys);
        QFETCH(QStringList, press);
        QFETCH(int, expectedCalls);
        const auto platform = connectTo(m_server);
        QVERIFY(platform);
        HotkeyWatch hotkey;
        QVERIFY(hotkey.registerOn(*platform));

        for (const QString &lock : lockKeys)
            QCOMPARE(m_server.run("xdotool", {"key", lock}), 0);
        const auto unlock = qScopeGuard([&] {
            for (const QString &lock : lockKeys)
                m_server.run("xdotool", {"key", lock});
        });
        QCOMPARE(m_server.run("xdotool", press), 0);

        processUntil(
            *platform, [&] { return int(hotkey.calls.size()) >= expectedCalls; }, 2000);
        processUntil(
            *platform, [] { return false; }, 300); // room for calls too many
        QCOMPARE(int(hotkey.calls.size()), expectedCalls);
        for (const std::uint32_t id : hotkey.calls)
            QCOMPARE(id, hotkey.id);
    }

    // Both connections ask for Ctrl+A. The second must be refused while the first holds it, and be
    // granted once the first unregisters, after which only the second's callback runs.
    void hotkeyHeldByAnotherClientIsRefused() {
        const auto first = connectTo(m_server);
        const auto second = connectTo(m_server);
        QVERIFY(first && second);
        HotkeyWatch firstKey;
        HotkeyWatch secondKey;
        QVERIFY(firstKey.registerOn(*first));
        QVERIFY(!secondKey.registerOn(*second));

        // The refused client must not have taken the grabs it had already got away.
        QCOMPARE(m_server.run("xdotool", {"key", "ctrl+a"}), 0);
        QVERIFY(processUntil(
            *first, [&] { return firstKey.calls.size() == 1; }, 2000));
        // Processes the second platform's events, so a grab it had kept would have delivered its
        // call by now.
        second->processEvents();
        QVERIFY(secondKey.calls.empty());

        first->unregisterHotkey(firstKey.id);
        QVERIFY(secondKey.registerOn(*second));
        QCOMPARE(m_server.run("xdotool", {"key", "ctrl+a"}), 0);
        QVERIFY(processUntil(
            *second, [&] { return secondKey.calls.size() == 1; }, 2000));
        first->processEvents();
        QCOMPARE(firstKey.calls.size(), std::size_t(1));
    }

    void refusedHotkeyLeavesNoGrabBehind() {
        // Another client holds every key with Ctrl + Num Lock (Mod2), so only
        // part of the lock combinations can be grabbed.
        XClient other(m_server.display());
        QVERIFY(other.ok());
        // xcb_request_check sends the grab and waits for the server's verdict, so the grab is in
        // place before the platform tries.
        xcb_generic_error_t *error = xcb_request_check(
            other.connection(),
            xcb_grab_key_checked(other.connection(), 0, other.root(), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_2,
                                 XCB_GRAB_ANY, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        QVERIFY(!error);

        const auto refused = connectTo(m_server);
        QVERIFY(refused);
        HotkeyWatch refusedKey;
        QVERIFY(!refusedKey.registerOn(*refused));

        xcb_ungrab_key(other.connection(), XCB_GRAB_ANY, other.root(), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_2);
        other.sync();
        // While `refused` still exists, `later` can register only if the refused attempt let go of
        // every grab it had made.
        const auto later = connectTo(m_server);
        QVERIFY(later);
        HotkeyWatch laterKey;
        QVERIFY(laterKey.registerOn(*later));
    }

    // After the swap, a sits on keycode 56 and b on 38; the platform must move its grab with the
    // mapping, so Ctrl+A fires once and Ctrl+B, on the old keycode, does not. The guard swaps them
    // back for later tests.
    void hotkeyFollowsAKeyboardRemap() {
        const auto platform = connectTo(m_server);
        QVERIFY(platform);
        HotkeyWatch hotkey;
        QVERIFY(hotkey.registerOn(*platform));

        // Xvfb's keymap has a on keycode 38 and b on 56; swap them.
        QCOMPARE(m_server.run("xmodmap", {"-e", "keycode 38 = b B", "-e", "keycode 56 = a A"}), 0);
        const auto restore = qScopeGuard([&] {
            m_server.run("xmodmap", {"-e", "keycode 38 = a A", "-e", "keycode 56 = b B"});
        });
        processUntil(
            *platform, [] { return false; }, 300); // takes in the mapping change

        QCOMPARE(m_server.run("xdotool", {"key", "ctrl+a"}), 0);
        QVERIFY(processUntil(
            *platform, [&] { return hotkey.calls.size() == 1; }, 2000));
        QCOMPARE(m_server.run("xdotool", {"key", "ctrl+b"}), 0);
        processUntil(
            *platform, [] { return false; }, 300);
        QCOMPARE(hotkey.calls.size(), std::size_t(1));
    }

    // STRING is Latin-1 with '?' for what it lacks; TEXT is Latin-1 when the text fits and UTF-8
    // otherwise. A null `expected` marks a target that must be refused.
    void clipboardOffersPlainTextOnly_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("expected"); // null: refused
        const QString green = QStringLiteral("Rot: 0 / Grün: 128");
        const QString euro = QStringLiteral("5 €");
        QTest::newRow("UTF8_STRING") << green << "UTF8_STRING" << green.toUtf8();
        QTest::newRow("text/plain;charset=utf-8") << green << "text/plain;charset=utf-8" << green.toUtf8();
        QTest::newRow("text/plain") << green << "text/plain" << green.toUtf8();
        QTest::newRow("STRING is Latin-1") << green << "STRING" << green.toLatin1();
        QTest::newRow("TEXT as Latin-1") << green << "TEXT" << green.toLatin1();
        QTest::newRow("STRING marks what Latin-1 lacks") << euro << "STRING" << QByteArray("5 ?");
        QTest::newRow("TEXT as UTF-8 where Latin-1 falls short") << euro << "TEXT" << euro.toUtf8();
        QTest::newRow("no HTML") << green << "text/html" << QByteArray();
        QTest::newRow("no Markdown") << green << "text/markdown" << QByteArray();
        QTest::newRow("no ODF") << green << "application/vnd.oasis.opendocument.text" << QByteArray();
    }
    void clipboardOffersPlainTextOnly() {
        QFETCH(QString, text);
        QFETCH(QString, target);
        QFETCH(QByteArray, expected);
        const auto platform = connectTo(m_server);
        QVERIFY(platform);
        QVERIFY(platform->setClipboardText(text.toStdString()));
        const std::optional<QByteArray> got = clipboardAs(*platform, m_server.display(), target);
        // A null expected array means refused; an empty but non-null one would mean an empty
        // answer.
        QCOMPARE(got.has_value(), !expected.isNull());
        if (got)
            QCOMPARE(*got, expected);
    }

    void clipboardNamesItsTargets() {
        const auto platform = connectTo(m_server);
        QVERIFY(platform);
        QVERIFY(platform->setClipboardText("#123456"));
        const std::optional<QByteArray> targets = clipboardAs(*platform, m_server.display(), "TARGETS");
        QVERIFY(targets);
        // xclip prints the target names one per line; sorted, they must be exactly these eight.
        QStringList names = QString::fromLatin1(*targets).split('\n', Qt::SkipEmptyParts);
        names.sort();
        QCOMPARE(names, (QStringList{"MULTIPLE", "STRING", "TARGETS", "TEXT", "TIMESTAMP", "UTF8_STRING",
                                     "text/plain", "text/plain;charset=utf-8"}));
    }

    // Setting twice while owning serves the newest text. After another client takes CLIPBOARD with
    // a fresh time, the platform processes the loss and must be able to claim the clipboard again.
    void clipboardIsServedUntilAnotherProgramTakesItBack() {
        const auto platform = connectTo(m_server);
        QVERIFY(platform);
        QVERIFY(platform->setClipboardText("first"));
        QVERIFY(platform->setClipboardText("second")); // replaces, still ours
        QCOMPARE(clipboardAs(*platform, m_server.display(), "UTF8_STRING"), QByteArray("second"));
        QCOMPARE(clipboardAs(*platform, m_server.display(), "UTF8_STRING"), QByteArray("second"));

        XClient other(m_server.display());
        QVERIFY(other.ok());
        const xcb_window_t window = other.createWindow();
        QVERIFY(other.takeSelection(window, other.atom("CLIPBOARD")));
        processUntil(
            *platform, [] { return false; }, 200); // takes in the loss
        QVERIFY(platform->setClipboardText("third"));
        QCOMPARE(clipboardAs(*platform, m_server.display(), "UTF8_STRING"), QByteArray("third"));
    }

    // A MULTIPLE request of a requestor's usual size has every pair answered:
    // converted, or its property set to None. One with more pairs than any
    // requestor asks for is refused as a whole, and nothing is converted.
    void multipleAnswersEveryPairOrNone_data() {
        QTest::addColumn<int>("pairCount");
        QTest::addColumn<bool>("answered");
        QTest::newRow("200 pairs") << 200 << true;
        QTest::newRow("256 pairs, the most answered") << 256 << true;
        QTest::newRow("257 pairs") << 257 << false;
        QTest::newRow("200,000 pairs") << 200000 << false;
    }
    // Every third pair (i % 3 == 2) asks for text/html, which is not offered, the others for
    // UTF8_STRING. The pair list is stored on the requestor's window as ATOM_PAIR in 32-bit format
    // and named in the request, so the answer comes back in the same property.
    void multipleAnswersEveryPairOrNone() {
        QFETCH(int, pairCount);
        QFETCH(bool, answered);
        const auto platform = connectTo(m_server);
        QVERIFY(platform);
        QVERIFY(platform->setClipboardText("#123456"));
        XClient requestor(m_server.display());
        QVERIFY(requestor.ok());
        xcb_connection_t *c = requestor.connection();
        const xcb_window_t window = requestor.createWindow();
        const xcb_atom_t utf8 = requestor.atom("UTF8_STRING");
        const xcb_atom_t html = requestor.atom("text/html");
        const xcb_atom_t pairsProperty = requestor.atom("TEST_PAIRS");
        // Distinct properties for the pairs that are looked at, the same ones over again beyond.
        constexpr int kDistinctProperties = 300;
        std::vector<xcb_atom_t> properties;
        for (int i = 0; i < std::min(pairCount, kDistinctProperties); ++i)
            properties.push_back(requestor.atom(qPrintable(QString("TEST_PROPERTY_%1").arg(i))));
        std::vector<xcb_atom_t> pairs;
        for (int i = 0; i < pairCount; ++i) {
            pairs.push_back(i % 3 == 2 ? html : utf8);
            pairs.push_back(properties[std::size_t(i % kDistinctProperties)]);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, pairsProperty, requestor.atom("ATOM_PAIR"), 32,
                            std::uint32_t(pairs.size()), pairs.data());
        xcb_convert_selection(c, window, requestor.atom("CLIPBOARD"), requestor.atom("MULTIPLE"),
                              pairsProperty, XCB_CURRENT_TIME);
        xcb_flush(c);

        std::optional<xcb_selection_notify_event_t> notify;
        QVERIFY(processUntil(
            *platform,
            [&] {
                // Each round drains the requestor's queue and keeps the SelectionNotify: its
                // property is the pair list when answered and None when refused.
                while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(c)})
                    if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY)
                        notify = *reinterpret_cast<xcb_selection_notify_event_t *>(event.get());
                return notify.has_value();
            },
            5000));
        QCOMPARE(notify->property, answered ? pairsProperty : xcb_atom_t(XCB_ATOM_NONE));

        const auto property = [&](xcb_atom_t name, std::uint32_t units) {
            return XcbPtr<xcb_get_property_reply_t>(xcb_get_property_reply(
                c, xcb_get_property(c, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, units), nullptr));
        };
        // Either way the pair list must still be whole: 2 atoms per pair at 4 bytes each, 200
        // pairs giving 1600 bytes.
        const auto answer = property(pairsProperty, std::uint32_t(2 * pairCount));
        QVERIFY(answer);
        QCOMPARE(xcb_get_property_value_length(answer.get()), int(sizeof(xcb_atom_t)) * 2 * pairCount);
        const auto *returnedPairs = static_cast<const xcb_atom_t *>(xcb_get_property_value(answer.get()));
        // A pair's property holds "#123456" only when the whole request was answered and the pair
        // asked for UTF8_STRING; otherwise reading it gives no bytes. In an answered list each
        // target stays and refused pairs have their property replaced by None.
        for (int i = 0; i < std::min(pairCount, kDistinctProperties); ++i) {
            const bool converted = answered && pairs[2 * i] == utf8;
            const auto text = property(pairs[2 * i + 1], 64);
            QVERIFY(text);
            QCOMPARE(QByteArray(static_cast<const char *>(xcb_get_property_value(text.get())),
                                xcb_get_property_value_length(text.get())),
                     QByteArray(converted ? "#123456" : ""));
            if (!answered)
                continue;
            QCOMPARE(returnedPairs[2 * i], pairs[2 * i]);
            QCOMPARE(returnedPairs[2 * i + 1], converted ? pairs[2 * i + 1] : xcb_atom_t(XCB_ATOM_NONE));
        }
    }

    // Another program takes the clipboard with a fresh time just before Ctrl+A:
    // the copy made for the key press must still win, every time.
    void hotkeyCopyWinsOverAnEarlierClaim() {
        // Each round the other client takes CLIPBOARD with a fresh server time, then Ctrl+A makes
        // the callback claim it back; the claim must succeed and xclip must read "copied", ten
        // rounds in a row.
        const auto platform = connectTo(m_server);
        QVERIFY(platform);
        std::vector<bool> claims;
        const std::uint32_t id = platform->hotkeyAtom("Hotkey1");
        QVERIFY(platform->registerHotkey(id, ModControl, 'A', [&](std::uint32_t) {
            claims.push_back(platform->setClipboardText("copied"));
        }));
        XClient other(m_server.display());
        QVERIFY(other.ok());
        const xcb_window_t window = other.createWindow();
        const xcb_atom_t clipboard = other.atom("CLIPBOARD");
        for (int round = 1; round <= 10; ++round) {
            QVERIFY(other.takeSelection(window, clipboard));
            QCOMPARE(m_server.run("xdotool", {"key", "ctrl+a"}), 0);
            QVERIFY(processUntil(
                *platform, [&] { return int(claims.size()) == round; }, 5000));
            QVERIFY2(claims.back(), qPrintable(QString("round %1").arg(round)));
            QCOMPARE(clipboardAs(*platform, m_server.display(), "UTF8_STRING"), QByteArray("copied"));
        }
    }

    // At exit a clipboard manager may keep the text; one that does not answer
    // must not hold the program up.
    void exitHandsTheClipboardToAManager_data() {
        QTest::addColumn<bool>("answers");
        QTest::newRow("manager saves the text") << true;
        QTest::newRow("manager never answers") << false;
    }
    // The manager is declared first, so it outlives the platform. Resetting the platform inside
    // the timer is the exit being measured: under 3 s even with a silent manager, and the manager
    // holds the UTF-8 text only when it answers.
    void exitHandsTheClipboardToAManager() {
        QFETCH(bool, answers);
        FakeClipboardManager manager(m_server.display(), answers);
        QVERIFY(manager.ok());
        auto platform = connectTo(m_server);
        QVERIFY(platform);
        QVERIFY(platform->setClipboardText("Grün"));
        QElapsedTimer exit;
        exit.start();
        platform.reset();
        const qint64 exitMs = exit.elapsed();
        QVERIFY2(exitMs < 3000, qPrintable(QString("exit took %1 ms").arg(exitMs)));
        QCOMPARE(manager.finish(), answers ? QStringLiteral("Grün").toUtf8() : QByteArray());
    }

    // Where the hot key's letter sits in each group; without one, its US place.
    void keycodeOfVirtualKeyFollowsTheGroup_data() {
        // Keys are compared by XKB name, which names a physical position: on fr the letter a sits
        // at AD01 and q at AC01, the other way round from us; a group with no Latin letter, as ru,
        // falls back to the US position; group 2 of two layouts wraps to the first.
        QTest::addColumn<QString>("layouts");
        QTest::addColumn<int>("group");
        QTest::addColumn<char>("virtualKey");
        QTest::addColumn<QString>("keyName");
        QTest::newRow("us: A") << "us" << 0 << 'A' << "AC01";
        QTest::newRow("us,fr first group: A") << "us,fr" << 0 << 'A' << "AC01";
        QTest::newRow("us,fr second group: A is where Q was") << "us,fr" << 1 << 'A' << "AD01";
        QTest::newRow("us,fr second group: Q is where A was") << "us,fr" << 1 << 'Q' << "AC01";
        QTest::newRow("fr: 1 is shifted") << "fr" << 0 << '1' << "AE01";
        QTest::newRow("de: Z") << "de" << 0 << 'Z' << "AD06";
        QTest::newRow("us,ru second group has no Latin a") << "us,ru" << 1 << 'A' << "AC01";
        QTest::newRow("us,ru second group has no Latin m") << "us,ru" << 1 << 'M' << "AB07";
        QTest::newRow("ru,us second group") << "ru,us" << 1 << 'A' << "AC01";
        QTest::newRow("us,gr second group: 0") << "us,gr" << 1 << '0' << "AE10";
        QTest::newRow("group beyond the layouts wraps") << "us,fr" << 2 << 'A' << "AC01";
    }
    // The keymap is built from evdev rules, model pc105 and the layouts with no variant or
    // options, without any X server; the keycode found is turned back into its key name.
    void keycodeOfVirtualKeyFollowsTheGroup() {
        QFETCH(QString, layouts);
        QFETCH(int, group);
        QFETCH(char, virtualKey);
        QFETCH(QString, keyName);
        xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        QVERIFY(context);
        const auto freeContext = qScopeGuard([&] { xkb_context_unref(context); });
        const QByteArray layout = layouts.toLatin1();
        const xkb_rule_names names{"evdev", "pc105", layout.constData(), "", ""};
        xkb_keymap *keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        QVERIFY(keymap);
        const auto freeKeymap = qScopeGuard([&] { xkb_keymap_unref(keymap); });
        const xkb_keycode_t key =
            keycodeOfVirtualKey(keymap, xkb_layout_index_t(group), unsigned(virtualKey));
        QVERIFY(key != 0);
        QCOMPARE(QString::fromLatin1(xkb_keymap_key_get_name(keymap, key)), keyName);
    }

    // Screens :N.0 and :N.1 side by side: the second starts where the first ends.
    void secondScreenLiesRightOfTheFirst() {
        // Screen 1, 320 x 240 at 16 bits, sits right of screen 0, so its coordinates are offset by
        // 640. The seam copy spans x 638..641 and y 239..240; row 240 exists only on screen 0, so
        // its right half keeps the sentinel. Copies come out as 0xAARRGGBB while pixelAt gives
        // 0xBBGGRR.
        XvfbServer twoScreens;
        QVERIFY2(twoScreens.start(24, 640, 480, {"-screen", "1", "320x240x16"}),
                 qPrintable(twoScreens.errorString()));
        const auto platform = connectTo(twoScreens);
        QVERIFY(platform);
        const QString second = twoScreens.display() + ".1";
        // xsetroot is given -display explicitly, as the second call has to reach screen 1.
        QCOMPARE(QProcess::execute("xsetroot", {"-display", twoScreens.display(), "-solid", "#123456"}), 0);
        QCOMPARE(QProcess::execute("xsetroot", {"-display", second, "-solid", "#ff0000"}), 0);

        QCOMPARE(twoScreens.run("xdotool", {"mousemove", "--screen", "1", "10", "20"}), 0);
        QCOMPARE(platform->cursorPos(), (ScreenPoint{640 + 10, 20}));
        QCOMPARE(twoScreens.run("xdotool", {"mousemove", "--screen", "0", "10", "20"}), 0);
        QCOMPARE(platform->cursorPos(), (ScreenPoint{10, 20}));

        QCOMPARE(platform->pixelAt({639, 0}), ColorRef(0x563412));
        QCOMPARE(platform->pixelAt({640, 0}),
                 ColorRef(0x0000ff)); // the 16-bit screen, read in its own format
        QCOMPARE(platform->pixelAt({640 + 319, 239}), ColorRef(0x0000ff));
        QCOMPARE(platform->pixelAt({640 + 320, 0}), CLR_INVALID);
        QCOMPARE(platform->pixelAt({640, 240}), CLR_INVALID); // below the shorter screen

        // A copy across the seam takes each part from its own screen.
        constexpr std::uint32_t sentinel = 0x5a5a5a5au;
        std::vector<std::uint32_t> dest(4 * 2, sentinel);
        QVERIFY(platform->copyScreen({638, 239, 642, 241}, dest.data(), 4, 2));
        const std::vector<std::uint32_t> expected{0xff123456u, 0xff123456u, 0xffff0000u, 0xffff0000u,
                                                  0xff123456u, 0xff123456u, sentinel,    sentinel};
        QCOMPARE(dest, expected);
    }

    // Ctrl+A must fire with the pointer on screen 1 and then on screen 0, each within 3 s, so the
    // hot key has to be in effect on both roots.
    void hotkeyWorksOnEveryScreen() {
        XvfbServer twoScreens;
        QVERIFY2(twoScreens.start(24, 640, 480, {"-screen", "1", "320x240x24"}),
                 qPrintable(twoScreens.errorString()));
        const auto platform = connectTo(twoScreens);
        QVERIFY(platform);
        HotkeyWatch hotkey;
        QVERIFY(hotkey.registerOn(*platform));
        for (const char *screen : {"1", "0"}) {
            QCOMPARE(twoScreens.run("xdotool", {"mousemove", "--screen", screen, "10", "10"}), 0);
            const std::size_t before = hotkey.calls.size();
            QCOMPARE(twoScreens.run("xdotool", {"key", "ctrl+a"}), 0);
            QVERIFY2(processUntil(
                         *platform, [&] { return hotkey.calls.size() == before + 1; }, 3000),
                     screen);
        }
    }

    // The third URL holds shell syntax; had it passed through a shell, the $(...) part would
    // create a file in the current folder, which the test looks for.
    void openUrlPassesTheUrlAsIs_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("web address") << "https://pipetto.example/";
        QTest::newRow("mail address") << "mailto:kontakt@pipetto.example";
        QTest::newRow("shell characters") << "https://x.example/?a=1&b=$(touch pwned);c|d 'e' \"f\"";
    }
    // The fake xdg-open writes its argument count and arguments to a temporary file and renames
    // it, so the record appears whole and the wait cannot read it half-written; "1" then the URL
    // means one argument, passed unchanged. The child must also have been reaped, leaving no
    // zombie.
    void openUrlPassesTheUrlAsIs() {
        QFETCH(QString, url);
        // A stand-in for xdg-open that writes down its arguments.
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        const QString record = bin.filePath("arguments");
        QFile script(bin.filePath("xdg-open"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QString("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
                         .arg(record)
                         .toUtf8());
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray savedPath = qgetenv("PATH");
        const auto restore = qScopeGuard([&] { qputenv("PATH", savedPath); });
        // The fake's folder goes in front of the saved PATH, so the script still finds mv.
        qputenv("PATH", QFile::encodeName(bin.path()) + ":" + savedPath);

        const auto platform = connectTo(m_server);
        QVERIFY(platform);
        QVERIFY(platform->openUrl(url.toStdString()));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 5000);
        QFile arguments(record);
        QVERIFY(arguments.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(arguments.readAll()), "1\n" + url + "\n");
        QVERIFY(!QFile::exists(QDir::current().filePath("pwned")));
        QTRY_VERIFY2_WITH_TIMEOUT(childrenNamed("xdg-open") == 0, "xdg-open was left as a zombie", 5000);
    }

    void openUrlFailsWithoutAHandler() {
        QTemporaryDir emptyBin;
        QVERIFY(emptyBin.isValid());
        const QByteArray savedPath = qgetenv("PATH");
        const auto restore = qScopeGuard([&] { qputenv("PATH", savedPath); });
        // PATH holds only an empty folder, so no xdg-open can be found.
        qputenv("PATH", QFile::encodeName(emptyBin.path()));
        const auto platform = connectTo(m_server);
        QVERIFY(platform);
        QVERIFY(!platform->openUrl("https://pipetto.example/"));
    }

    // After the server stops, one processEvents must notice it and report no event source, so an
    // event loop can stop watching; every later call must then fail quietly, returning invalid or
    // zero values, refusing to register, and leaving the copy's buffer untouched.
    void lostConnectionIsHarmless() {
        XvfbServer doomed;
        QVERIFY2(doomed.start(), qPrintable(doomed.errorString()));
        const auto platform = connectTo(doomed);
        QVERIFY(platform);
        HotkeyWatch hotkey;
        QVERIFY(hotkey.registerOn(*platform));
        QVERIFY(platform->watchPointerMotion([] {}));
        QCOMPARE(platform->eventSource().kind, EventSource::Kind::Descriptor);
        QVERIFY(platform->eventSource().descriptor >= 0);

        doomed.stop();
        platform->processEvents();
        QCOMPARE(platform->eventSource().kind, EventSource::Kind::None);
        platform->processEvents();
        QCOMPARE(platform->pixelAt({10, 10}), CLR_INVALID);
        std::uint32_t untouched = 0x5a5a5a5au;
        QVERIFY(!platform->copyScreen({0, 0, 1, 1}, &untouched, 1, 1));
        QCOMPARE(untouched, 0x5a5a5a5au);
        const DisplayMode mode = platform->displayMode();
        QCOMPARE(mode.width + mode.height + mode.frequency, 0u);
        QCOMPARE(platform->hotkeyAtom("Hotkey2"), 0u);
        QVERIFY(!platform->registerHotkey(hotkey.id + 1, ModControl, 'B', [](std::uint32_t) {}));
        platform->unregisterHotkey(hotkey.id);
        QCOMPARE(platform->cursorPos(), ScreenPoint{});
    }

private:
    // Children of this process with that command name, zombies included.
    static int childrenNamed(const QString &name) {
        // Scans /proc/<pid>/stat for every process. The command name lies between the first '('
        // and the last ')', as it may hold spaces or parentheses itself; after ") " come the state
        // and then the parent pid, rest[1]. Processes gone before their file opens are skipped.
        int count = 0;
        const QString self = QString::number(getpid());
        for (const QString &pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat("/proc/" + pid + "/stat");
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // pid (comm) state ppid ...
            const QString line = QString::fromUtf8(stat.readAll());
            const int open = line.indexOf('(');
            const int close = line.lastIndexOf(')');
            const QStringList rest = line.mid(close + 2).split(' ');
            if (open >= 0 && close > open && rest.size() > 1 && rest[1] == self &&
                line.mid(open + 1, close - open - 1) == name)
                ++count;
        }
        return count;
    }
};

QTEST_GUILESS_MAIN(X11PlatformTest)
#include "tst_x11platform.moc"
