#pragma once

// The Windows backend: the screen's device context for pixels, a message-only
// window of its own for the hot key and raw mouse input.

#include "Platform.h"

#include <windows.h>

#include <map>
#include <vector>

namespace platform {

class Win32Platform final : public Platform {
public:
    // Takes over `window`, a message-only window whose procedure forwards here.
    explicit Win32Platform(HWND window);
    ~Win32Platform() override;
    Win32Platform(const Win32Platform &) = delete;
    Win32Platform &operator=(const Win32Platform &) = delete;

    std::optional<ScreenPoint> cursorPos() override;
    std::optional<ScreenPoint> windowOrigin(std::uintptr_t window) override;
    ColorRef pixelAt(ScreenPoint p) override;
    bool copyScreen(ScreenRect src, std::uint32_t *dest, int width, int height) override;
    int screenBitsPerPixel() override;
    DisplayMode displayMode() override;
    bool canDrawWindows(std::string &reason) override;

    EventSource eventSource() const override;
    void processEvents() override {}
    bool watchPointerMotion(std::function<void()> onMotion) override;

    std::uint32_t hotkeyAtom(const std::string &name) override;
    bool registerHotkey(std::uint32_t id, unsigned modifiers, unsigned virtualKey,
                        std::function<void(std::uint32_t id)> onPressed) override;
    void unregisterHotkey(std::uint32_t id) override;

    bool setClipboardText(const std::string &utf8) override;

    ColorRef systemColor(int index) override;

    bool openUrl(const std::string &url) override;

    void watchEndRequests(std::uintptr_t window, std::function<void()> onEndRequested) override;

    // Handles a message to the backend's window; false when it is not ours.
    bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam);

private:
    // A 32-bit top-down DIB section the screen is copied into.
    struct CaptureBitmap {
        HDC dc = nullptr;
        HBITMAP bitmap = nullptr;
        HGDIOBJ previous = nullptr;
        std::uint32_t *bits = nullptr;
        int width = 0;
        int height = 0;
    };

    bool prepareCapture(HDC screen, int width, int height);
    void releaseCapture();
    void handleRawInput(HRAWINPUT input);

    HWND m_window;
    CaptureBitmap m_capture;
    std::function<void()> m_onMotion;
    std::function<void()> m_onEndRequested;
    std::map<std::uint32_t, std::function<void(std::uint32_t)>> m_hotkeys;
    std::vector<ATOM> m_atoms;
    std::vector<BYTE> m_rawInput;
};

} // namespace platform
