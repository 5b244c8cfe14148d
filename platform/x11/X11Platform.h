#pragma once

// The X11 backend: its own xcb connection, reading the root windows, each of
// which spans the monitors of its screen in physical pixels. Several screens
// lie side by side in the platform's coordinates: the program's own screen at
// the origin, the others to its right in their numbering.

#include "Platform.h"

#include <xcb/xcb.h>

#include <cstdlib>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class TerminationSignals;
class XkbKeyboard;

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
// xcb hands out replies and events allocated with malloc.
template <typename T> using XcbPtr = std::unique_ptr<T, FreeDeleter>;
using XcbPtrEvent = XcbPtr<xcb_generic_event_t>;

// Refresh rate in whole hertz (rounded) of a RandR mode line; 0 when the line
// carries no timing, as virtual servers' modes often do. `modeFlags` uses
// RandR's bits (interlace, double scan).
std::uint32_t refreshRateHz(std::uint32_t dotClock, std::uint16_t hTotal, std::uint16_t vTotal,
                            std::uint32_t modeFlags);

// The X11 backend for `display` (nullptr: $DISPLAY), as createPlatform describes.
std::unique_ptr<Platform> createX11Platform(const char *display, std::string &error);

class X11Platform final : public Platform {
public:
    // Takes over `connection`; `ownScreen` is the number of the program's screen.
    X11Platform(xcb_connection_t *connection, int ownScreen);
    ~X11Platform() override;
    X11Platform(const X11Platform &) = delete;
    X11Platform &operator=(const X11Platform &) = delete;

    std::optional<ScreenPoint> cursorPos() override;
    std::optional<ScreenPoint> windowOrigin(std::uintptr_t window) override;
    ColorRef pixelAt(ScreenPoint p) override;
    bool copyScreen(ScreenRect src, std::uint32_t *dest, int width, int height) override;
    int screenBitsPerPixel() override;
    DisplayMode displayMode() override;
    bool canDrawWindows(std::string &reason) override;

    EventSource eventSource() const override;
    void processEvents() override;
    bool watchPointerMotion(std::function<void()> onMotion) override;

    std::uint32_t hotkeyAtom(const std::string &name) override;
    bool registerHotkey(std::uint32_t id, unsigned modifiers, unsigned virtualKey,
                        std::function<void(std::uint32_t id)> onPressed) override;
    void unregisterHotkey(std::uint32_t id) override;

    bool setClipboardText(const std::string &utf8) override;

    bool openUrl(const std::string &url) override;

    void watchEndRequests(std::uintptr_t window, std::function<void()> onEndRequested) override;
    bool displayLost() const override;

private:
    // Where one colour channel sits in a pixel value.
    struct Channel {
        std::uint32_t mask = 0;
        int shift = 0;
        int bits = 0;
        explicit Channel(std::uint32_t channelMask = 0);
        std::uint32_t to8Bit(std::uint32_t pixel) const;
    };

    // The layout of the root window's pixels in a ZPixmap image.
    struct PixelFormat {
        int bytesPerPixel = 0; // 0: pixels cannot be converted
        int scanlinePad = 32;
        bool msbFirst = false;
        Channel red, green, blue;
        std::uint32_t read(const std::uint8_t *bytes) const;
        int bytesPerLine(int width) const;
    };

    struct Hotkey {
        std::uint16_t modifiers = 0; // X modifier mask
        unsigned virtualKey = 0;
        std::function<void(std::uint32_t)> onPressed;
        xcb_keycode_t keycode = 0;  // the grabbed key; 0 while not grabbed
        std::uint16_t lockMask = 0; // lock modifiers grabbed in every combination
    };

    // What the clipboard offers, and since when.
    struct ClipboardContent {
        std::string utf8;
        xcb_timestamp_t since = 0;
    };

    struct Atoms {
        xcb_atom_t clipboard, targets, timestamp, multiple, atomPair, utf8String, text, textPlainUtf8,
            textPlain, clipboardManager, saveTargets, pipettoTime;
    };

    // One X screen and where it lies in platform coordinates.
    struct Screen {
        xcb_window_t root = 0;
        int depth = 0;
        std::uint8_t visualClass = 0; // of the root window
        int left = 0;
        int width = 0;
        int height = 0;
        PixelFormat format;
        bool contains(long long x, long long y) const {
            return x >= left && x < left + width && y >= 0 && y < height;
        }
    };

    static PixelFormat pixelFormatOf(const xcb_setup_t &setup, const xcb_screen_t &screen);
    const Screen &ownScreen() const { return m_screens.front(); }
    void layOutScreens();
    bool copyFromScreen(const Screen &screen, ScreenRect src, std::uint32_t *dest, int width, int height);
    bool grab(Hotkey &hotkey);
    void ungrab(Hotkey &hotkey);
    void regrabHotkeys();
    void handleKeyPress(const xcb_key_press_event_t &event);
    void dispatch(const xcb_generic_event_t &event, bool &moved, bool &remapped, bool &endRequested);

    // Waits up to `timeoutMs` for an event that `match` accepts, serving the
    // clipboard meanwhile and keeping every other event for processEvents().
    XcbPtrEvent waitForEvent(const std::function<bool(const xcb_generic_event_t &)> &match, int timeoutMs);
    bool ensureClipboardWindow();
    xcb_timestamp_t serverTime();
    void serveSelectionRequest(const xcb_selection_request_event_t &request);
    bool convertClipboard(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property);
    void handOverClipboard();

    xcb_connection_t *m_connection;
    // Watches the connection and the termination signals together, so that
    // the event loop needs a single descriptor.
    int m_epoll = -1;
    std::vector<Screen> m_screens;   // the program's own first
    std::uint8_t m_xinputOpcode = 0; // 0 until raw motion is selected
    std::function<void()> m_onMotion;
    std::unique_ptr<XkbKeyboard> m_keyboard; // made for the first hot key
    std::map<std::uint32_t, Hotkey> m_hotkeys;
    // The time of the key press whose hot key is being handled; 0 otherwise.
    xcb_timestamp_t m_pressTime = 0;

    std::optional<Atoms> m_atoms;
    xcb_window_t m_clipboardWindow = 0;
    std::optional<ClipboardContent> m_clipboard;
    std::deque<XcbPtrEvent> m_pending; // read while waiting for a reply event

    TerminationSignals *m_terminationSignals = nullptr; // the process's, or else our own
    std::unique_ptr<TerminationSignals> m_ownTerminationSignals;
    xcb_window_t m_watchedWindow = 0;
    std::function<void()> m_onEndRequested;
    bool m_lossReported = false; // the end was asked for the lost connection
};

} // namespace platform
