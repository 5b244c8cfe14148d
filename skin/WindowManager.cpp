#include "WindowManager.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#endif

namespace WindowManager {

#if QT_CONFIG(xcb)

namespace {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_connection_t *connectionOf(const QWindow *window) {
    if (!window || !window->handle())
        return nullptr;
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t *connection, std::string_view name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t rootOf(xcb_connection_t *connection, xcb_window_t window) {
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    return geometry ? geometry->root : xcb_window_t(XCB_WINDOW_NONE);
}

} // namespace

std::optional<QPoint> clientOrigin(const QWindow *window) {
    xcb_connection_t *connection = connectionOf(window);
    if (!connection)
        return std::nullopt;
    const auto id = xcb_window_t(window->winId());
    const xcb_window_t root = rootOf(connection, id);
    Reply<xcb_translate_coordinates_reply_t> reply(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, id, root, 0, 0), nullptr));
    if (!reply)
        return std::nullopt;
    // Qt keeps each screen's top-left in physical pixels and scales from there.
    const QScreen *screen = window->screen();
    const QPoint screenOrigin = screen->geometry().topLeft();
    const QPointF native(reply->dst_x, reply->dst_y);
    return screenOrigin + ((native - screenOrigin) / screen->devicePixelRatio()).toPoint();
}

void setFunctions(QWindow *window, bool minimize) {
    xcb_connection_t *connection = connectionOf(window);
    if (!connection)
        return;
    // The Motif hints, as window managers read them: flags, functions,
    // decorations, input mode, status.
    enum : std::uint32_t { HasFunctions = 1, HasDecorations = 2 };
    enum : std::uint32_t { Move = 4, Minimize = 8, Close = 32 };
    const std::uint32_t hints[5] = {HasFunctions | HasDecorations, Move | Close | (minimize ? Minimize : 0u),
                                    0, 0, 0};
    const xcb_atom_t motif = atom(connection, "_MOTIF_WM_HINTS");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), motif, motif, 32, 5,
                        hints);
}

void keepOffTaskbar(QWindow *window) {
    xcb_connection_t *connection = connectionOf(window);
    if (!connection)
        return;
    // Qt adds its own states to these when it maps the window.
    const xcb_atom_t states[2] = {atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                  atom(connection, "_NET_WM_STATE_SKIP_PAGER")};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()),
                        atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 2, states);
}

#else

std::optional<QPoint> clientOrigin(const QWindow *) {
    return std::nullopt;
}

void setFunctions(QWindow *, bool) {}

void keepOffTaskbar(QWindow *) {}

#endif

} // namespace WindowManager
