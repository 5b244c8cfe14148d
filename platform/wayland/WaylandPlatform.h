#pragma once

// The backend of a Wayland session. The program's windows run on Xwayland,
// so hot key, clipboard, display mode and links stay with the X11 backend it wraps; but
// X11 sees nothing of Wayland windows, so pixels and the pointer come from
// the desktop's ScreenCast portal instead.

#include "Platform.h"
#include "ScreenCastFrame.h"

#include <memory>
#include <string>
#include <vector>

class QObject;
class QTimer;

namespace platform::wayland {

class ScreenCastPortal;
class PipeWireCapture;
struct MonitorStream;

// WAYLAND_DISPLAY is set or XDG_SESSION_TYPE is "wayland", and a compositor
// answers a round trip on its socket within a second. When the variables
// claim a session that does not answer, says so in one line on stderr, once.
bool isWaylandSession();

class WaylandPlatform final : public Platform {
public:
    explicit WaylandPlatform(std::unique_ptr<Platform> x11);
    ~WaylandPlatform() override;

    // Until the portal has granted the capture and the pointer has first
    // moved, the position is unknown and no pixel can be read.
    std::optional<ScreenPoint> cursorPos() override;
    // Xwayland's windows are placed in the desktop's layout, which may count
    // logical pixels: these answer in the pictures' physical ones.
    std::optional<ScreenPoint> windowOrigin(std::uintptr_t window) override;
    double windowScale(std::uintptr_t window) override;
    ColorRef pixelAt(ScreenPoint p) override;
    bool copyScreen(ScreenRect src, std::uint32_t *dest, int width, int height) override;
    int screenBitsPerPixel() override { return m_x11->screenBitsPerPixel(); }
    DisplayMode displayMode() override { return m_x11->displayMode(); }
    bool canDrawWindows(std::string &reason) override { return m_x11->canDrawWindows(reason); }

    EventSource eventSource() const override { return m_x11->eventSource(); }
    void processEvents() override { m_x11->processEvents(); }
    bool watchPointerMotion(std::function<void()> onMotion) override;

    std::uint32_t hotkeyAtom(const std::string &name) override { return m_x11->hotkeyAtom(name); }
    bool registerHotkey(std::uint32_t id, unsigned modifiers, unsigned virtualKey,
                        std::function<void(std::uint32_t id)> onPressed) override {
        return m_x11->registerHotkey(id, modifiers, virtualKey, std::move(onPressed));
    }
    void unregisterHotkey(std::uint32_t id) override { m_x11->unregisterHotkey(id); }

    bool setClipboardText(const std::string &utf8) override { return m_x11->setClipboardText(utf8); }

    bool openUrl(const std::string &url) override { return m_x11->openUrl(url); }

    void watchPermissionDialog(std::uintptr_t window, std::function<void(bool asking)> onAsking) override;

    void watchEndRequests(std::uintptr_t window, std::function<void()> onEndRequested) override {
        m_x11->watchEndRequests(window, std::move(onEndRequested));
    }
    bool displayLost() const override { return m_x11->displayLost(); }

private:
    enum class Token { Stored, None };
    // How a capture that ran came to its end, as far as can be told.
    struct Ending {
        std::string reason;
        CaptureEnding signs;
    };

    // Asks the portal on first use, when Qt's event loop exists to carry the answers.
    void startCapture();
    void cast(Token token);
    void stopCapture();
    void onStarted(int fd, const std::vector<MonitorStream> &streams);
    void onEnded(Ending ending);
    void decideAfterEnd();
    void retry(const std::string &line);
    void checkStreaming();
    void setAsking(bool asking);
    void fail(const std::string &reason);

    std::unique_ptr<Platform> m_x11;
    std::unique_ptr<ScreenCastPortal> m_portal;
    std::unique_ptr<PipeWireCapture> m_capture;
    std::unique_ptr<QObject> m_context; // Qt's side: timers, the end of the event loop
    QTimer *m_settle = nullptr;         // evidence of how a capture ended gathers
    QTimer *m_retry = nullptr;          // the next attempt after a technical end
    QTimer *m_stalled = nullptr;        // a stream that never starts
    QTimer *m_dialogDelay = nullptr;    // a stored grant usually answers at once
    std::function<void()> m_onMotion;
    std::function<void(bool)> m_onAsking;
    std::uintptr_t m_window = 0;
    std::string m_tokenPath;
    std::string m_token;                     // the newest grant, also when it could not be stored
    DisplayMode m_modeAtStart{};             // the screen as the capture began,
    std::vector<ScreenRect> m_layoutAtStart; // to tell a monitor change after its end
    Ending m_ending;
    int m_attempt = 0;         // of casting again after a technical end
    unsigned m_generation = 0; // of casts: a late answer of an ended one is dropped
    bool m_askingShown = false;
    bool m_streamingSaid = false;
    bool m_asked = false;
    bool m_failed = false;
};

} // namespace platform::wayland
