#include "WaylandPlatform.h"

#include "PipeWireCapture.h"
#include "RestoreToken.h"
#include "ScreenCastPortal.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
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

// A compositor answers a client's first round trip at once; a socket that
// takes connections and says nothing within this is no compositor.
constexpr int kCompositorReplyMs = 1000;

// Whether a Wayland compositor listens at `path` and answers a round trip
// (wl_display.sync) within kCompositorReplyMs.
bool compositorAnswers(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto answers = [&] {
        if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            // A compositor too busy to take the connection now is still there.
            return errno == EAGAIN;
        // The wire format in the host's byte order: object, size << 16 | opcode, arguments.
        constexpr std::uint32_t kDisplay = 1;
        constexpr std::uint32_t kCallback = 2;
        constexpr std::uint32_t kSyncOpcode = 0;
        constexpr std::uint32_t kSyncSize = 12;
        const std::uint32_t sync[] = {kDisplay, kSyncSize << 16 | kSyncOpcode, kCallback};
        static_assert(sizeof sync == kSyncSize);
        if (send(fd, sync, sizeof sync, MSG_NOSIGNAL) != ssize_t(sizeof sync))
            return false;
        pollfd readable{fd, POLLIN, 0};
        int ready;
        while ((ready = poll(&readable, 1, kCompositorReplyMs)) < 0 && errno == EINTR) {
        }
        // The callback's done event, or the display's answer to a request it did not like.
        std::uint32_t header[2] = {};
        if (ready <= 0 || recv(fd, header, sizeof header, 0) != ssize_t(sizeof header))
            return false;
        const std::uint32_t size = header[1] >> 16;
        return (header[0] == kDisplay || header[0] == kCallback) && size >= sizeof header && size % 4 == 0;
    }();
    close(fd);
    return answers;
}

// Long enough for the portal and the compositor to report every sign of why
// a capture ended; short enough to come back before the user wonders.
constexpr int kSettleMs = 1000;
// A stream with no picture after this long waits for something that is not there.
constexpr int kStallMs = 5000;
// A stored grant answers in well under this, also on a busy machine; a
// dialog stays up longer.
constexpr int kDialogDelayMs = 1000;
// Casting again after a technical end: 1, 2, 4, 8 s, then every 15 s.
constexpr int kFirstRetryMs = 1000;
constexpr int kLongestRetryMs = 15000;

// The monitors as the desktop lays them out, seen through Xwayland.
std::vector<ScreenRect> monitorLayout() {
    std::vector<ScreenRect> layout;
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QRect area = screen->geometry();
        layout.push_back({area.left(), area.top(), area.left() + area.width(), area.top() + area.height()});
    }
    return layout;
}

void say(const std::string &line) {
    std::fprintf(stderr, "pipetto: %s\n", line.c_str());
}

QTimer *singleShot(QObject *context, int ms, std::function<void()> run) {
    auto *timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->setInterval(ms);
    QObject::connect(timer, &QTimer::timeout, context, std::move(run));
    return timer;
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
    // Both run on Qt's event loop and bus connection: end them while those still exist.
    m_context = std::make_unique<QObject>();
    QObject::connect(QGuiApplication::instance(), &QCoreApplication::aboutToQuit, m_context.get(), [this] {
        m_settle->stop();
        m_retry->stop();
        m_stalled->stop();
        stopCapture();
    });
    m_settle = singleShot(m_context.get(), kSettleMs, [this] { decideAfterEnd(); });
    m_retry = singleShot(m_context.get(), kFirstRetryMs, [this] { cast(Token::Stored); });
    m_stalled = singleShot(m_context.get(), kStallMs, [this] { checkStreaming(); });
    m_dialogDelay = singleShot(m_context.get(), kDialogDelayMs, [this] { setAsking(true); });

    m_tokenPath = restoreTokenPath();
    if (!m_tokenPath.empty()) {
        std::string problem;
        m_token = readRestoreToken(m_tokenPath, problem).value_or(std::string());
        if (!problem.empty())
            say(problem);
    }
    cast(Token::Stored);
}

void WaylandPlatform::cast(Token token) {
    stopCapture();
    if (token == Token::None)
        m_token.clear();
    ScreenCastPortal::Handlers handlers;
    handlers.started = [this](int fd, std::vector<MonitorStream> streams) { onStarted(fd, streams); };
    handlers.tokenReceived = [this](const std::string &token) {
        m_token = token;
        if (std::string error; !m_tokenPath.empty() && !writeRestoreToken(m_tokenPath, token, error))
            say("the screen-cast permission is not kept: " + error);
    };
    handlers.tokenRefused = [this](const std::string &reason) {
        m_token.clear();
        std::string error;
        if (!forgetRestoreToken(m_tokenPath, error))
            say(error);
        say("the desktop refused the screen-cast permission in " + m_tokenPath + " (" + reason +
            "); asking again");
    };
    handlers.asking = [this](bool asking) {
        // Without a stored grant the dialog comes at once.
        if (asking && m_token.empty())
            setAsking(true);
        else if (asking)
            m_dialogDelay->start();
        else
            setAsking(false);
    };
    handlers.failed = [this, generation = ++m_generation](const std::string &reason, bool refused) {
        // Not from inside the portal, which this ends.
        QTimer::singleShot(0, m_context.get(), [this, generation, reason, refused] {
            if (generation != m_generation)
                return;
            // Casting again after a technical end fails while the cause lasts;
            // a "no" is final.
            if (m_attempt > 0 && !refused) {
                ++m_attempt;
                retry(std::string());
            } else {
                fail(reason);
            }
        });
    };
    handlers.closed = [this] { onEnded({"the desktop ended the screen capture", {false, false, true}}); };
    m_portal = std::make_unique<ScreenCastPortal>(std::move(handlers));
    m_portal->start(m_token, m_window ? QStringLiteral("x11:%1").arg(m_window, 0, 16) : QString());
}

void WaylandPlatform::onStarted(int fd, const std::vector<MonitorStream> &streams) {
    m_modeAtStart = m_x11->displayMode();
    m_layoutAtStart = monitorLayout();
    m_capture = std::make_unique<PipeWireCapture>(
        PipeWireCapture::Handlers{[this] {
                                      if (m_onMotion)
                                          m_onMotion();
                                  },
                                  [this] {
                                      m_attempt = 0;
                                      m_stalled->stop();
                                      if (m_streamingSaid)
                                          say("the screen-cast stream has started");
                                      m_streamingSaid = false;
                                  },
                                  [this](const std::string &reason, bool pipewireLost) {
                                      onEnded({reason, pipewireLost, false});
                                  }});
    if (std::string error; !m_capture->connect(fd, streams, error)) {
        onEnded({error, true, false});
        return;
    }
    m_stalled->start();
}

void WaylandPlatform::checkStreaming() {
    if (!m_capture || m_capture->streaming())
        return;
    if (!m_streamingSaid)
        say("the screen-cast stream has not started after " + std::to_string(kStallMs / 1000) +
            " s (is the PipeWire session manager running?); trying again");
    m_streamingSaid = true;
    ++m_attempt;
    retry(std::string());
}

// A capture ended. Its signs (PipeWire gone, the session closed, a stream
// gone) come one by one; they are gathered for a moment before deciding.
void WaylandPlatform::onEnded(Ending ending) {
    if (m_failed)
        return;
    if (!m_settle->isActive()) {
        m_ending = ending;
        m_settle->start();
        m_stalled->stop();
        return;
    }
    m_ending.signs.pipewireLost = m_ending.signs.pipewireLost || ending.signs.pipewireLost;
    m_ending.signs.sessionClosed = m_ending.signs.sessionClosed || ending.signs.sessionClosed;
}

void WaylandPlatform::decideAfterEnd() {
    const DisplayMode mode = m_x11->displayMode();
    m_ending.signs.screenChanged = mode.width != m_modeAtStart.width || mode.height != m_modeAtStart.height ||
                                   mode.frequency != m_modeAtStart.frequency ||
                                   monitorLayout() != m_layoutAtStart;
    switch (afterEnd(m_ending.signs)) {
    case AfterEnd::CastAgain:
        ++m_attempt;
        retry(m_ending.reason + "; capturing again");
        break;
    case AfterEnd::StayEnded:
        fail(m_ending.reason);
        break;
    case AfterEnd::AskAgain:
        say(m_ending.reason + "; asking for permission again");
        // Asking can fail while the desktop's portal backend starts again: try again then.
        ++m_attempt;
        cast(Token::None);
        break;
    }
}

void WaylandPlatform::retry(const std::string &line) {
    stopCapture();
    if (!line.empty())
        say(line);
    const int attempt = std::max(m_attempt, 1);
    m_retry->start(std::min(kFirstRetryMs << std::min(attempt - 1, 4), kLongestRetryMs));
}

void WaylandPlatform::setAsking(bool asking) {
    m_dialogDelay->stop();
    if (asking == m_askingShown)
        return;
    m_askingShown = asking;
    if (m_onAsking)
        m_onAsking(asking);
}

void WaylandPlatform::fail(const std::string &reason) {
    if (m_failed)
        return;
    m_failed = true;
    stopCapture();
    setAsking(false);
    say(reason + "; colours cannot be read");
}

std::optional<ScreenPoint> WaylandPlatform::cursorPos() {
    startCapture();
    if (m_failed || !m_capture)
        return std::nullopt;
    return m_capture->cursorPos();
}

std::optional<ScreenPoint> WaylandPlatform::windowOrigin(std::uintptr_t window) {
    const std::optional<ScreenPoint> origin = m_x11->windowOrigin(window);
    if (!origin || !m_capture)
        return origin;
    const std::optional<PhysicalPoint> physical = m_capture->toPhysical(*origin);
    return physical ? physical->point : *origin;
}

double WaylandPlatform::windowScale(std::uintptr_t window) {
    const std::optional<ScreenPoint> origin = m_x11->windowOrigin(window);
    const std::optional<PhysicalPoint> physical =
        origin && m_capture ? m_capture->toPhysical(*origin) : std::optional<PhysicalPoint>();
    return physical ? physical->scale : 1;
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

void WaylandPlatform::watchPermissionDialog(std::uintptr_t window,
                                            std::function<void(bool asking)> onAsking) {
    m_window = window;
    m_onAsking = std::move(onAsking);
}

} // namespace platform::wayland
