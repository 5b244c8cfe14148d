#pragma once

#include <QPoint>
#include <QRect>

#include <functional>
#include <optional>

class QWindow;

// What the skinned frame tells the X11 window manager beyond what Qt says for
// it, and what it asks of it, through Qt's own connection so that it comes in
// order with Qt's requests. Where the windows are no X11 windows (Windows,
// the offscreen platform of the tests) every call does nothing or answers
// nothing, but for close requests, which Windows has too.
namespace WindowManager {

// Where the display has the top-left of the window itself (inside any frame
// the window manager put around it) now, in Qt's coordinates. Qt's own idea
// lags behind the window manager, and some window managers never tell it.
std::optional<QPoint> clientOrigin(const QWindow *window);

// The window's place and size together, as the display has them now (Qt's
// idea of the size lags behind as that of the place does).
std::optional<QRect> clientGeometry(const QWindow *window);

// Whether the window manager draws an X border around the window itself
// rather than a frame around it (bspwm, xmonad). requestPosition() allows for
// that border.
bool hasBorder(const QWindow *window);

// Whether the window manager holds the window fullscreen or maximised now, as
// the display has it. Qt learns of such a state only after the move that
// comes with it.
bool isStretched(const QWindow *window);

// Asks for the window itself (not a frame around it) at `origin`, in Qt's
// coordinates, also where Qt believes it there already and would ask nothing.
// Requests follow each other only as the window manager answers them; in
// between, the newest place waits. False where there is no X11 window
// manager to ask.
bool requestPosition(QWindow *window, QPoint origin);

// As requestPosition(), for the window's place and size in one request.
bool requestGeometry(QWindow *window, const QRect &geometry);

// Calls `changed` (from the event loop) whenever the window manager changes
// the window's states (_NET_WM_STATE). Qt tells only of the states it knows,
// and only where they differ from those it asked for.
void watchStates(QWindow *window, std::function<void()> changed);

// Whether a place asked for with requestPosition() is still unanswered (for
// a short while at most): until it is, where the window is tells nothing of
// the request.
bool isPlacing(const QWindow *window);

// The functions the window manager offers for the window, beside the
// decorations Qt already leaves out: move and close, minimise where asked;
// no resize and no maximise, as the window has a fixed size.
void setFunctions(QWindow *window, bool minimize);

// Keeps the window off taskbars and pagers. Call before the window is shown.
void keepOffTaskbar(QWindow *window);

// For a window that stays on top: where the window manager does not keep it
// above other windows (no EWMH, or "above" announced but not honoured), raises
// it whenever an ordinary window of another program covers it. Other windows
// kept on top and fullscreen windows may cover it: those the window manager
// put there by its rules, which are not fought.
void keepAbove(QWindow *window);

// Keeps the focus changes of windows that a modal window blocks from Qt,
// which answers each of them with a request to activate the modal window. A
// window manager that answers that request by focusing the blocked owner
// first (matchbox, where the owner has no decorations) would keep both at it
// for good. Once for the application, before a modal window is shown.
void ignoreFocusOfBlockedWindows();

// Calls `onClose` when the window manager asks to close the window
// (WM_DELETE_WINDOW, as its menu or a taskbar sends it; on Windows WM_CLOSE),
// also while a modal window blocks it, where Qt drops the request. A later
// call replaces `onClose`.
void watchCloseRequests(QWindow *window, std::function<void()> onClose);

} // namespace WindowManager
