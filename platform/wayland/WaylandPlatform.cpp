#include "WaylandPlatform.h"

#include "PipeWireCapture.h"
#include "RestoreToken.h"
#include "ScreenCastPortal.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::wayland {

bool isWaylandSession() {
    const char *display = std::getenv("WAYLAND_DISPLAY");
    const char *session = std::getenv("XDG_SESSION_TYPE");
    return (display && *display) || (session && std::strcmp(session, "wayland") == 0);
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
