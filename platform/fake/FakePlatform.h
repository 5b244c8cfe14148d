#pragma once

// A Platform that tests script: cursor, screen content, failures and events are
// set by hand, and every call is recorded.

#include "Platform.h"

#include <map>
#include <optional>
#include <vector>

namespace platform {

class FakePlatform final : public Platform {
public:
    struct Hotkey {
        unsigned modifiers = 0;
        unsigned virtualKey = 0;
    };

    // --- scripting ---
    void setCursorPos(ScreenPoint p) { m_cursor = p; }
    // The system does not tell where the pointer is.
    void setCursorUnknown() { m_cursor.reset(); }
    // What windowOrigin() answers for every window; by default nothing.
    void setWindowOrigin(std::optional<ScreenPoint> origin) { m_windowOrigin = origin; }
    // The screen covers `bounds`; `pixel` gives the colour of each point inside.
    // The default is a black 1024 x 768 screen.
    void setScreen(ScreenRect bounds, std::function<ColorRef(ScreenPoint)> pixel);
    void setPixelReadsFail(bool fail) { m_pixelReadsFail = fail; }
    void setCopiesFail(bool fail) { m_copiesFail = fail; }
    void setScreenBitsPerPixel(int bits) { m_bitsPerPixel = bits; }
    void setDisplayMode(DisplayMode mode) { m_displayMode = mode; }
    void setMotionReportingAvailable(bool available) { m_motionAvailable = available; }
    void setHotkeyTaken(bool taken) { m_hotkeyTaken = taken; }
    void setOpenUrlFails(bool fail) { m_openUrlFails = fail; }

    // Calls the motion callback, if one is being watched.
    void simulateMotion();
    // Calls the callback of hot key `id`, if it is registered.
    void pressHotkey(std::uint32_t id);
    // Calls the end-request callback, if one is being watched.
    void requestEnd();

    // --- records ---
    int pixelReads() const { return m_pixelReads; }
    int cursorReads() const { return m_cursorReads; }
    int copies() const { return m_copies; }
    int bitsPerPixelReads() const { return m_bitsPerPixelReads; }
    int displayModeReads() const { return m_displayModeReads; }
    std::optional<Hotkey> registeredHotkey(std::uint32_t id) const;
    const std::vector<std::string> &openedUrls() const { return m_openedUrls; }
    // The window given to watchEndRequests; 0 before.
    std::uintptr_t endWatchWindow() const { return m_endWatchWindow; }
    // What the last setClipboardText() put there; nothing before the first.
    const std::optional<std::string> &clipboardText() const { return m_clipboardText; }
    int clipboardWrites() const { return m_clipboardWrites; }

    // --- Platform ---
    std::optional<ScreenPoint> cursorPos() override;
    std::optional<ScreenPoint> windowOrigin(std::uintptr_t) override { return m_windowOrigin; }
    ColorRef pixelAt(ScreenPoint p) override;
    bool copyScreen(ScreenRect src, std::uint32_t *dest, int width, int height) override;
    int screenBitsPerPixel() override;
    DisplayMode displayMode() override;
    bool canDrawWindows(std::string &) override { return true; }
    EventSource eventSource() const override { return {}; }
    void processEvents() override {}
    bool watchPointerMotion(std::function<void()> onMotion) override;
    std::uint32_t hotkeyAtom(const std::string &name) override;
    bool registerHotkey(std::uint32_t id, unsigned modifiers, unsigned virtualKey,
                        std::function<void(std::uint32_t id)> onPressed) override;
    void unregisterHotkey(std::uint32_t id) override;
    bool setClipboardText(const std::string &utf8) override;
    bool openUrl(const std::string &url) override;
    void watchEndRequests(std::uintptr_t window, std::function<void()> onEndRequested) override;

private:
    struct RegisteredHotkey {
        Hotkey key;
        std::function<void(std::uint32_t)> onPressed;
    };

    std::optional<ScreenPoint> m_cursor = ScreenPoint{};
    std::optional<ScreenPoint> m_windowOrigin;
    ScreenRect m_screenBounds{0, 0, 1024, 768};
    std::function<ColorRef(ScreenPoint)> m_pixel = [](ScreenPoint) { return ColorRef(0); };
    bool m_pixelReadsFail = false;
    bool m_copiesFail = false;
    int m_bitsPerPixel = 24;
    DisplayMode m_displayMode{1024, 768, 60};
    bool m_motionAvailable = true;
    bool m_hotkeyTaken = false;
    bool m_openUrlFails = false;

    std::function<void()> m_onMotion;
    std::uintptr_t m_endWatchWindow = 0;
    std::function<void()> m_onEndRequested;
    std::map<std::string, std::uint32_t> m_atoms;
    std::map<std::uint32_t, RegisteredHotkey> m_hotkeys;

    int m_pixelReads = 0;
    int m_cursorReads = 0;
    int m_copies = 0;
    int m_bitsPerPixelReads = 0;
    int m_displayModeReads = 0;
    std::vector<std::string> m_openedUrls;
    std::optional<std::string> m_clipboardText;
    int m_clipboardWrites = 0;
};

} // namespace platform
