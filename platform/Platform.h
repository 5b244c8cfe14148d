#pragma once

// Operating-system services the windows need, in plain C++ so that each
// backend (X11 now, Win32 later, a scriptable fake for tests) stays free of Qt.
// Coordinates are physical pixels of the whole virtual screen (all monitors),
// the origin at the top-left of the primary arrangement; they may be negative.
// Where a display has several separate screens (X11 screens :N.0, :N.1, ...),
// the program's own screen is at the origin and the others follow to its
// right in their numbering, each with its top at 0.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// 0x00BBGGRR, red in the lowest byte.
using ColorRef = std::uint32_t;
inline constexpr ColorRef CLR_INVALID = 0xFFFFFFFFu;

struct ScreenPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const ScreenPoint &, const ScreenPoint &) = default;
};

// right and bottom are exclusive.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool contains(ScreenPoint p) const { return left <= p.x && p.x < right && top <= p.y && p.y < bottom; }
    bool isEmpty() const { return left >= right || top >= bottom; }
    friend bool operator==(const ScreenRect &, const ScreenRect &) = default;
};

// The part of `src` that copyScreen fills in a width x height destination when
// the screen (or a monitor) covers `screen`; empty when nothing is covered.
inline ScreenRect copyArea(ScreenRect src, int width, int height, ScreenRect screen) {
    // 64-bit so that no rectangle, however far off, can overflow.
    const long long right =
        std::min({(long long)src.right, (long long)src.left + width, (long long)screen.right});
    const long long bottom =
        std::min({(long long)src.bottom, (long long)src.top + height, (long long)screen.bottom});
    const ScreenRect area{std::max(src.left, screen.left), std::max(src.top, screen.top), int(right),
                          int(bottom)};
    return width > 0 && height > 0 && !area.isEmpty() ? area : ScreenRect{};
}

// The current mode of the primary monitor; all zero when it cannot be read.
struct DisplayMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frequency = 0; // whole hertz; 0 and 1 mean the hardware's default
};

// Where a backend's events come from.
struct EventSource {
    enum class Kind {
        None,           // nothing to watch, which includes a lost connection
        Descriptor,     // `descriptor` becomes readable when there is work
        ThreadMessages, // messages to windows of the creating thread, which
                        // any message loop of that thread dispatches
    };
    Kind kind = Kind::None;
    int descriptor = -1;
};

// Modifier bits of a global hot key.
enum HotkeyModifier : unsigned { ModControl = 2 };

class Platform {
public:
    virtual ~Platform() = default;

    // --- screen ---
    // The pointer's hot spot; nothing while the system does not tell where it
    // is (X11 always tells: (0, 0) when the query fails).
    virtual std::optional<ScreenPoint> cursorPos() = 0;
    // Where the system has the top-left pixel of a top-level window (its native
    // id), or nothing when it cannot tell (the caller then goes by the
    // toolkit's idea, which can lag behind the window manager's moves).
    virtual std::optional<ScreenPoint> windowOrigin(std::uintptr_t /*window*/) { return std::nullopt; }
    // How many screen pixels one pixel of the window's own covers: 1 unless
    // the desktop scales the window up (an X11 window on a scaled monitor of
    // a Wayland desktop that lays monitors out in logical pixels).
    virtual double windowScale(std::uintptr_t /*window*/) { return 1; }
    // Colour of one screen pixel, or CLR_INVALID when it cannot be read.
    virtual ColorRef pixelAt(ScreenPoint p) = 0;
    // Copies the screen rectangle `src` into `dest` (width x height pixels,
    // rows of `width`, each pixel 0xffRRGGBB) with src's top-left at (0, 0).
    // Parts of `src` outside the screen are clipped: their pixels in `dest`
    // keep what the caller put there. Returns false when nothing was copied.
    virtual bool copyScreen(ScreenRect src, std::uint32_t *dest, int width, int height) = 0;
    // Bits per pixel of the screen (X11: the root window's depth).
    virtual int screenBitsPerPixel() = 0;
    virtual DisplayMode displayMode() = 0;
    // Whether the toolkit can draw the program's windows on this screen; when
    // not, a one-line reason in `reason` (X11: a palette or DirectColor screen).
    virtual bool canDrawWindows(std::string &reason) = 0;

    // --- events ---
    // How the caller's event loop learns that events have arrived.
    virtual EventSource eventSource() const = 0;
    // Handles every event already received, calling the callbacks below.
    // Must also be called after other calls, which may queue events on the way.
    // With EventSource::Kind::ThreadMessages the callbacks run while the
    // thread's message loop dispatches, and this has nothing left to do.
    virtual void processEvents() = 0;

    // Calls `onMotion` when the pointer has moved since the last call (not on
    // warps), once however many moves were queued. Returns false when the
    // system cannot report motion; the caller then polls.
    virtual bool watchPointerMotion(std::function<void()> onMotion) = 0;

    // --- global hot key ---
    // An id for a name, the same for every client of the system.
    virtual std::uint32_t hotkeyAtom(const std::string &name) = 0;
    // Grabs modifiers + virtualKey ('A' is 65) for the whole system; `onPressed`
    // receives the id on each press, auto-repeats included. Registering an id
    // again replaces its key. Returns false when another program (or another id
    // of this one) holds the key, or when the key cannot be expressed.
    virtual bool registerHotkey(std::uint32_t id, unsigned modifiers, unsigned virtualKey,
                                std::function<void(std::uint32_t id)> onPressed) = 0;
    virtual void unregisterHotkey(std::uint32_t id) = 0;

    // --- clipboard ---
    // Puts `utf8` on the system clipboard as plain text only, in place of what
    // it held, and keeps offering it until another program takes the
    // clipboard (X11: the backend owns the CLIPBOARD selection and serves
    // UTF8_STRING, STRING, TEXT, text/plain;charset=utf-8 and text/plain).
    // Called from a hot key's onPressed, the claim carries that key press's
    // time, so a claim another program made before the press never wins over
    // it; called elsewhere, it carries the current time. Returns false when
    // the clipboard could not be taken.
    virtual bool setClipboardText(const std::string &utf8) = 0;

    // --- system colours ---
    // The colour the system keeps for a classic system colour index (0 scroll
    // bar ... 30 menu bar), or CLR_INVALID where it keeps none, as X11 does;
    // the caller then derives one from its toolkit.
    virtual ColorRef systemColor(int /*index*/) { return CLR_INVALID; }

    // --- desktop ---
    // Hands the URL to the desktop's handler; false when that fails to start.
    virtual bool openUrl(const std::string &url) = 0;

    // --- the desktop's permission dialog ---
    // Where reading the screen needs the user's leave (Wayland), the desktop
    // asks in a dialog of its own, whose parent is `window` (the native id of
    // the program's main window). `onAsking(true)` comes while that dialog may
    // be up, so that the caller can make way for it; `onAsking(false)` once
    // it has been answered. Backends that never ask ignore this.
    virtual void watchPermissionDialog(std::uintptr_t /*window*/,
                                       std::function<void(bool asking)> /*onAsking*/) {}

    // --- ending from outside ---
    // Calls `onEndRequested` with the other callbacks each time the program is
    // asked from outside to end: by the system (POSIX: SIGTERM, SIGINT and
    // SIGHUP, unless ignored when the program started) or by another program
    // destroying `window`, the native id of the program's main window. From
    // the first call on, these requests no longer end the process by
    // themselves; the caller ends it in order.
    // A lost connection to the display (X11: the server ended, or another
    // client cut the program's connection) also asks to end, once.
    virtual void watchEndRequests(std::uintptr_t window, std::function<void()> onEndRequested) = 0;
    // Whether the connection to the display is gone for good.
    virtual bool displayLost() const { return false; }
};

// From this call on, for the rest of the process, the system's requests to
// end it (POSIX: SIGTERM, SIGINT and SIGHUP, unless ignored) wait for
// watchEndRequests, which reports those that came before too; the program
// makes it its first call, so that it ends in order even while it starts or
// ends.
void holdEndRequests();
// Hands the held requests back to the system, for a program that ends by
// itself: one that came meanwhile takes its usual course now.
void releaseEndRequests();

// From this call on, the process loads libraries by name only from the
// system's folders and its own, never from the folder it was started from or
// another one on a search path (Windows searches the current folder and PATH
// by default). The program makes it one of its first calls, before the
// toolkit loads a plugin. Elsewhere the search path is fixed in the program's
// file at build time, and this does nothing.
void restrictLibrarySearch();

// The toolkit's platform plugin that draws on the display this backend reads
// (X11: "xcb"). The program asks for it whatever the environment says, so
// that its windows appear where it reads the screen and grabs its keys.
const char *toolkitPlatformName();

// Shows a one-line error (UTF-8) that ends the program where its user sees no
// standard error: a message box on Windows, whose window programs have none.
// Elsewhere nothing; returns once the user has seen it.
void showErrorMessage(const std::string &text);

// The backend of this build for the display named by `display` (nullptr: the
// default; on a Wayland session that is the screen-cast backend over the X11
// one of Xwayland). Returns nullptr with a one-line reason in `error` when the
// display cannot be reached.
std::unique_ptr<Platform> createPlatform(const char *display, std::string &error);

} // namespace platform
