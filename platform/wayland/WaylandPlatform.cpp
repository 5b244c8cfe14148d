#include "WaylandPlatform.h"

#include "PipeWireCapture.h"
#include "RestoreToken.h"
#include "ScreenCastPortal.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::wayland {

namespace {

// The compositor's socket as a Wayland client finds it: WAYLAND_DISPLAY
// ("wayland-0" when unset) in XDG_RUNTIME_DIR, unless it is a path itself.
std::string compositorSocket(const char *display) {
    const std::string name = display && *display ? display : "wayland-0";
    if (name.front() == '/')
        return name;
    const char *runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    return runtimeDir && *runtimeDir ? std::string(runtimeDir) + "/" + name : std::string();
}

bool compositorAnswers(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Without blocking: a compositor too busy to take the connection now is still there.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answers =
        connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 || errno == EAGAIN;
    close(fd);
    return answers;
}

} // namespace

bool isWaylandSession() {
    // Left over from an earlier session, the variables may name a compositor
    // that is gone; the X server is all there is then. Decided once, said once.
    static const bool wayland = [] {
        const char *display = std::getenv("WAYLAND_DISPLAY");
        const char *session = std::getenv("XDG_SESSION_TYPE");
        const bool named = display && *display;
        if (!named && !(session && std::strcmp(session, "wayland") == 0))
            return false;
        const std::string socket = compositorSocket(display);
        if (compositorAnswers(socket))
            return true;
        const std::string claim = named ? std::string("WAYLAND_DISPLAY is \"") + display + "\""
                                        : std::string("XDG_SESSION_TYPE is \"wayland\"");
        std::fprintf(
            stderr, "pipetto: %s, but no Wayland compositor answers%s; the screen is read through X11\n",
            claim.c_str(), socket.empty() ? " (XDG_RUNTIME_DIR is not set)" : (" at " + socket).c_str());
        return false;
    }();
    return wayland;
}

WaylandPlatform::WaylandPlatform(std::unique_ptr<Platform> x11) : m_x11(std::move(x11)) {}

WaylandPlatform::~WaylandPlatform() {
    stopCapture();
}

// The capture goes before the portal session that feeds it.
void WaylandPlatform::stopCapture() {
    m_capture.reset();
    m_portal.reset();
}

void WaylandPlatform::startCapture() {
    if (m_asked)
        return;
    m_asked = true;
    const std::string tokenPath = restoreTokenPath();
    ScreenCastPortal::Handlers handlers;
    handlers.started = [this](int fd, std::vector<MonitorStream> streams) {
        m_capture = std::make_unique<PipeWireCapture>(PipeWireCapture::Handlers{
            [this] {
                if (m_onMotion)
                    m_onMotion();
            },
            [this](const std::string &reason) { fail(reason); }});
        if (std::string error; !m_capture->connect(fd, streams, error))
            fail(error);
    };
    handlers.tokenReceived = [tokenPath](const std::string &token) {
        if (std::string error; !tokenPath.empty() && !writeRestoreToken(tokenPath, token, error))
            std::fprintf(stderr, "pipetto: the screen-cast permission is not kept: %s\n", error.c_str());
    };
    handlers.failed = [this](const std::string &reason) { fail(reason); };
    m_portal = std::make_unique<ScreenCastPortal>(std::move(handlers));
    // Both run on Qt's event loop and bus connection: end them while those still exist.
    m_quitWatch = std::make_unique<QObject>();
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, m_quitWatch.get(),
                     [this] { stopCapture(); });
    m_portal->start(tokenPath.empty() ? std::string() : readRestoreToken(tokenPath).value_or(std::string()));
}

void WaylandPlatform::fail(const std::string &reason) {
    if (m_failed)
        return;
    m_failed = true;
    std::fprintf(stderr, "pipetto: %s; colours cannot be read\n", reason.c_str());
}

std::optional<ScreenPoint> WaylandPlatform::cursorPos() {
    startCapture();
    if (m_failed || !m_capture)
        return std::nullopt;
    return m_capture->cursorPos();
}

ColorRef WaylandPlatform::pixelAt(ScreenPoint p) {
    return m_failed || !m_capture ? CLR_INVALID : m_capture->pixelAt(p);
}

bool WaylandPlatform::copyScreen(ScreenRect src, std::uint32_t *dest, int width, int height) {
    return !m_failed && m_capture && m_capture->copyScreen(src, dest, width, height);
}

bool WaylandPlatform::watchPointerMotion(std::function<void()> onMotion) {
    m_onMotion = std::move(onMotion);
    startCapture();
    return true;
}

} // namespace platform::wayland
