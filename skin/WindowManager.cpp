#include "WindowManager.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#endif

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>
#endif

namespace WindowManager {

namespace {

// The helper of type T that a window (or the application) has, if any. Not
// findChild(), which tells our helpers (classes without a meta-object of
// their own) apart from nothing.
template <typename T> T *helperOf(const QObject *owner) {
    for (QObject *child : owner->children())
        if (auto *helper = dynamic_cast<T *>(child))
            return helper;
    return nullptr;
}

} // namespace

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

std::vector<xcb_atom_t> atomsOf(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 64), nullptr));
    if (!reply || reply->format != 32)
        return {};
    const auto *begin = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    return {begin, begin + xcb_get_property_value_length(reply.get()) / 4};
}

std::optional<std::uint32_t> cardinalOf(xcb_connection_t *connection, xcb_window_t window,
                                        xcb_atom_t property) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
}

// The client window in `window` or below it: the one the window manager
// marked managed (WM_STATE), or none.
xcb_window_t clientIn(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t wmState, int depth = 3) {
    Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, wmState, XCB_ATOM_ANY, 0, 0), nullptr));
    if (state && state->type != XCB_ATOM_NONE)
        return window;
    if (depth == 0)
        return XCB_WINDOW_NONE;
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!tree)
        return XCB_WINDOW_NONE;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        if (const xcb_window_t client = clientIn(connection, children[i], wmState, depth - 1))
            return client;
    return XCB_WINDOW_NONE;
}

int borderOf(xcb_connection_t *connection, xcb_window_t window) {
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    return geometry ? geometry->border_width : 0;
}

QRect outerRect(xcb_connection_t *connection, xcb_window_t window) {
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    if (!geometry)
        return {};
    const int border = 2 * geometry->border_width;
    return {geometry->x, geometry->y, geometry->width + border, geometry->height + border};
}

// An X event of `type` about `window` itself, from a native event filter.
template <typename Event>
const Event *eventAbout(const QWindow *window, std::uint8_t type, const QByteArray &eventType,
                        void *message) {
    if (eventType != "xcb_generic_event_t" || !window->handle())
        return nullptr;
    const auto *event = static_cast<const Event *>(message);
    if ((event->response_type & 0x7f) != type || event->window != xcb_window_t(window->winId()))
        return nullptr;
    return event;
}

// Whether the modal window shown now keeps `window` from input, as Qt has it
// for an application-modal window: every window but the modal one, those it
// owns, and popups.
bool isBlocked(const QWindow *window) {
    const QWindow *modal = QGuiApplication::modalWindow();
    return modal && window != modal && !modal->isAncestorOf(window, QWindow::IncludeTransients) &&
           window->type() != Qt::Popup && window->type() != Qt::ToolTip;
}

// Our window with this X id, if any.
const QWindow *windowWithId(xcb_window_t id) {
    const QWindowList windows = QGuiApplication::allWindows();
    const auto found = std::find_if(windows.begin(), windows.end(), [id](const QWindow *window) {
        return window->handle() && xcb_window_t(window->winId()) == id;
    });
    return found == windows.end() ? nullptr : *found;
}

// See ignoreFocusOfBlockedWindows(). Input to a blocked window is dropped
// anyway; the modal window keeps what the window manager last gave it.
class BlockedFocusFilter : public QObject, public QAbstractNativeEventFilter {
public:
    explicit BlockedFocusFilter(QObject *parent) : QObject(parent) {
        qGuiApp->installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override {
        if (eventType != "xcb_generic_event_t")
            return false;
        const std::uint8_t type = static_cast<const xcb_generic_event_t *>(message)->response_type & 0x7f;
        if (type != XCB_FOCUS_IN && type != XCB_FOCUS_OUT)
            return false;
        // FocusOut has the same layout.
        const QWindow *window = windowWithId(static_cast<const xcb_focus_in_event_t *>(message)->event);
        return window && isBlocked(window);
    }
};

// See watchCloseRequests().
class CloseRequests : public QObject, public QAbstractNativeEventFilter {
public:
    explicit CloseRequests(QWindow *window)
        : QObject(window), m_window(window), m_protocols(atom(connectionOf(window), "WM_PROTOCOLS")),
          m_deleteWindow(atom(connectionOf(window), "WM_DELETE_WINDOW")) {
        qGuiApp->installNativeEventFilter(this);
    }

    void setHandler(std::function<void()> onClose) { m_onClose = std::move(onClose); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override {
        const auto *request =
            eventAbout<xcb_client_message_event_t>(m_window, XCB_CLIENT_MESSAGE, eventType, message);
        if (!request || request->type != m_protocols || request->format != 32 ||
            request->data.data32[0] != m_deleteWindow)
            return false;
        // A copy: the handler may replace itself.
        const auto onClose = m_onClose;
        onClose();
        return true;
    }

private:
    QWindow *m_window;
    xcb_atom_t m_protocols;
    xcb_atom_t m_deleteWindow;
    std::function<void()> m_onClose;
};

// Raises a window kept on top when another program's ordinary window covers
// it (see keepAbove).
class CoverWatch : public QObject, public QAbstractNativeEventFilter {
public:
    explicit CoverWatch(QWindow *window) : QObject(window), m_window(window) {
        qGuiApp->installNativeEventFilter(this);
        m_check.setSingleShot(true);
        connect(&m_check, &QTimer::timeout, this, &CoverWatch::raiseIfCovered);
    }

    // Asks the server for visibility changes of the window, besides what Qt
    // asks for; needed again whenever the native window is made anew.
    void watch() {
        xcb_connection_t *connection = connectionOf(m_window);
        const auto id = xcb_window_t(m_window->winId());
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr));
        if (!attributes)
            return;
        const std::uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
        xcb_change_window_attributes(connection, id, XCB_CW_EVENT_MASK, &mask);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override {
        const auto *visibility =
            eventAbout<xcb_visibility_notify_event_t>(m_window, XCB_VISIBILITY_NOTIFY, eventType, message);
        if (visibility && visibility->state != XCB_VISIBILITY_UNOBSCURED)
            m_check.start(0); // once the window manager has done its stacking
        return false;
    }

private:
    void raiseIfCovered() {
        xcb_connection_t *connection = connectionOf(m_window);
        if (!connection || !m_window->isVisible())
            return;
        const auto own = xcb_window_t(m_window->winId());
        const xcb_window_t root = rootOf(connection, own);
        // Our top-level window: the frame the window manager put around ours, or ours.
        xcb_window_t top = own;
        for (;;) {
            Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(connection, xcb_query_tree(connection, top), nullptr));
            if (!tree)
                return;
            if (tree->parent == root || tree->parent == XCB_WINDOW_NONE)
                break;
            top = tree->parent;
        }
        Reply<xcb_query_tree_reply_t> stacking(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
        if (!stacking)
            return;
        const xcb_window_t *begin = xcb_query_tree_children(stacking.get());
        const xcb_window_t *end = begin + xcb_query_tree_children_length(stacking.get());
        const xcb_window_t *ours = std::find(begin, end, top);
        if (ours == end)
            return;
        const QRect area = outerRect(connection, top);
        const bool covered = std::any_of(
            ours + 1, end, [&](xcb_window_t above) { return coversUnduly(connection, above, area); });
        if (!covered)
            return;
        const std::uint32_t stackMode = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(connection, own, XCB_CONFIG_WINDOW_STACK_MODE, &stackMode);
        xcb_flush(connection);
    }

    // Whether `above`, stacked above our window, covers `area` where the
    // window manager should have kept it beneath.
    static bool coversUnduly(xcb_connection_t *connection, xcb_window_t above, const QRect &area) {
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, above), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            return false;
        if (!outerRect(connection, above).intersects(area))
            return false;
        // Not by whether it is override-redirect: menus and tooltips are, and
        // so are evilwm's frames. What counts is a managed window in it.
        const xcb_window_t client = clientIn(connection, above, atom(connection, "WM_STATE"));
        if (client == XCB_WINDOW_NONE)
            return false; // menus, tooltips, the window manager's own (panels, pagers, pop-ups)
        if (cardinalOf(connection, client, atom(connection, "_NET_WM_PID")) == std::uint32_t(getpid()))
            return false; // our modal windows belong above
        for (const xcb_atom_t state : atomsOf(connection, client, atom(connection, "_NET_WM_STATE")))
            if (state == atom(connection, "_NET_WM_STATE_ABOVE") ||
                state == atom(connection, "_NET_WM_STATE_FULLSCREEN"))
                return false;
        for (const xcb_atom_t type : atomsOf(connection, client, atom(connection, "_NET_WM_WINDOW_TYPE")))
            if (type == atom(connection, "_NET_WM_WINDOW_TYPE_DOCK") ||
                type == atom(connection, "_NET_WM_WINDOW_TYPE_NOTIFICATION"))
                return false;
        return true;
    }

    QWindow *m_window;
    QTimer m_check;
};

// Asks the window manager for a window's place, one request at a time.
// fvwm3 merges the requests it has not yet handled into one, with the place
// of the oldest: a drag under load ended at an earlier step. So while a
// request is unanswered, only the newest place is kept, and asked for once
// the answer (a ConfigureNotify made after the request) is in. Where the
// last answer puts the window at a place asked for before, the newest is
// asked for once more.
class PlaceRequests : public QObject, public QAbstractNativeEventFilter {
public:
    explicit PlaceRequests(QWindow *window) : QObject(window), m_window(window) {
        qGuiApp->installNativeEventFilter(this);
        m_holding.setSingleShot(true);
        // A window manager that does not answer holds up nothing for long.
        m_holding.setInterval(kAnswerMs);
        connect(&m_holding, &QTimer::timeout, this, [this] {
            if (m_pending)
                send();
        });
    }

    bool isPlacing() const { return m_holding.isActive() || m_pending; }

    // A size asked for with a place goes out with it, or with a newer place
    // that waits in its stead.
    void ask(QPoint origin, std::optional<QSize> size = std::nullopt) {
        m_newest = origin;
        if (size)
            m_size = size;
        if (m_holding.isActive()) {
            m_pending = true;
            return;
        }
        if (!m_unanswered) {
            m_asked.clear();
            m_askedAgain = false;
        }
        send();
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override {
        if (!m_unanswered)
            return false;
        const auto *configure =
            eventAbout<xcb_configure_notify_event_t>(m_window, XCB_CONFIGURE_NOTIFY, eventType, message);
        // Made after the server had passed our request on: the answer to it,
        // as the previous one was answered before it went out.
        if (configure &&
            std::int32_t(static_cast<const xcb_generic_event_t *>(message)->full_sequence - m_sequence) >= 0)
            answered();
        return false;
    }

private:
    static constexpr int kAnswerMs = 250;
    static constexpr std::size_t kAskedKept = 16;

    void send() {
        xcb_connection_t *connection = connectionOf(m_window);
        if (!connection)
            return;
        const QScreen *screen = m_window->screen();
        const QPoint screenOrigin = screen->geometry().topLeft();
        const QPoint native = screenOrigin + ((m_newest - screenOrigin) * screen->devicePixelRatio());
        // A position asked for is that of the window's border, which window
        // managers that frame nothing (bspwm, xmonad) draw as the X border.
        const auto id = xcb_window_t(m_window->winId());
        const int border = borderOf(connection, id);
        std::uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
        std::vector<std::uint32_t> values{std::uint32_t(native.x() - border), std::uint32_t(native.y() - border)};
        if (m_size) {
            const QSize nativeSize = *m_size * screen->devicePixelRatio();
            mask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
            values.push_back(std::uint32_t(nativeSize.width()));
            values.push_back(std::uint32_t(nativeSize.height()));
            m_size.reset();
        }
        m_sequence = xcb_configure_window(connection, id, mask, values.data()).sequence;
        xcb_flush(connection);
        if (m_asked.size() == kAskedKept)
            m_asked.erase(m_asked.begin());
        m_asked.push_back(m_newest);
        m_pending = false;
        m_unanswered = true;
        m_holding.start();
    }

    void answered() {
        m_unanswered = false;
        m_holding.stop();
        if (!m_pending && !m_askedAgain && m_window->isVisible()) {
            const std::optional<QPoint> at = clientOrigin(m_window);
            m_pending =
                at && *at != m_newest && std::find(m_asked.begin(), m_asked.end(), *at) != m_asked.end();
            m_askedAgain = m_pending;
        }
        if (m_pending)
            send();
    }

    QWindow *m_window;
    QTimer m_holding; // running while later requests wait for the answer
    std::uint32_t m_sequence = 0;
    bool m_unanswered = false;
    QPoint m_newest;
    std::optional<QSize> m_size;
    bool m_pending = false;
    // The latest places asked for since the window manager last had answered all.
    std::vector<QPoint> m_asked;
    bool m_askedAgain = false;
};

// Calls back when the window manager changes the window's _NET_WM_STATE
// (see watchStates). Qt asks for property changes of its windows already.
class StateWatch : public QObject, public QAbstractNativeEventFilter {
public:
    StateWatch(QWindow *window, std::function<void()> changed)
        : QObject(window), m_window(window), m_changed(std::move(changed)) {
        qGuiApp->installNativeEventFilter(this);
        m_call.setSingleShot(true);
        connect(&m_call, &QTimer::timeout, this, [this] { m_changed(); });
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override {
        const auto *property =
            eventAbout<xcb_property_notify_event_t>(m_window, XCB_PROPERTY_NOTIFY, eventType, message);
        if (property && property->atom == stateAtom())
            m_call.start(0); // once Qt has taken in what it knows of the change
        return false;
    }

private:
    xcb_atom_t stateAtom() {
        if (m_state == XCB_ATOM_NONE)
            m_state = atom(connectionOf(m_window), "_NET_WM_STATE");
        return m_state;
    }

    QWindow *m_window;
    std::function<void()> m_changed;
    QTimer m_call;
    xcb_atom_t m_state = XCB_ATOM_NONE;
};

} // namespace

void keepAbove(QWindow *window) {
    if (!connectionOf(window))
        return;
    auto *watch = helperOf<CoverWatch>(window);
    if (!watch)
        watch = new CoverWatch(window);
    watch->watch();
}

std::optional<QPoint> clientOrigin(const QWindow *window) {
    const std::optional<QRect> geometry = clientGeometry(window);
    return geometry ? std::optional(geometry->topLeft()) : std::nullopt;
}

std::optional<QRect> clientGeometry(const QWindow *window) {
    xcb_connection_t *connection = connectionOf(window);
    if (!connection)
        return std::nullopt;
    const auto id = xcb_window_t(window->winId());
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr));
    if (!geometry)
        return std::nullopt;
    Reply<xcb_translate_coordinates_reply_t> reply(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, id, geometry->root, 0, 0), nullptr));
    if (!reply)
        return std::nullopt;
    // Qt keeps each screen's top-left in physical pixels and scales from there.
    const QScreen *screen = window->screen();
    const qreal ratio = screen->devicePixelRatio();
    const QPoint screenOrigin = screen->geometry().topLeft();
    const QPointF native(reply->dst_x, reply->dst_y);
    return QRect(screenOrigin + ((native - screenOrigin) / ratio).toPoint(),
                 (QSizeF(geometry->width, geometry->height) / ratio).toSize());
}

bool hasBorder(const QWindow *window) {
    xcb_connection_t *connection = connectionOf(window);
    return connection && borderOf(connection, xcb_window_t(window->winId())) > 0;
}

bool isStretched(const QWindow *window) {
    xcb_connection_t *connection = connectionOf(window);
    if (!connection)
        return false;
    const std::vector<xcb_atom_t> states =
        atomsOf(connection, xcb_window_t(window->winId()), atom(connection, "_NET_WM_STATE"));
    return std::any_of(states.begin(), states.end(), [&](xcb_atom_t state) {
        return state == atom(connection, "_NET_WM_STATE_FULLSCREEN") ||
               state == atom(connection, "_NET_WM_STATE_MAXIMIZED_VERT") ||
               state == atom(connection, "_NET_WM_STATE_MAXIMIZED_HORZ");
    });
}

bool requestPosition(QWindow *window, QPoint origin) {
    if (!connectionOf(window))
        return false;
    auto *requests = helperOf<PlaceRequests>(window);
    if (!requests)
        requests = new PlaceRequests(window);
    requests->ask(origin);
    return true;
}

bool requestGeometry(QWindow *window, const QRect &geometry) {
    if (!connectionOf(window))
        return false;
    auto *requests = helperOf<PlaceRequests>(window);
    if (!requests)
        requests = new PlaceRequests(window);
    requests->ask(geometry.topLeft(), geometry.size());
    return true;
}

void watchStates(QWindow *window, std::function<void()> changed) {
    if (connectionOf(window) && !helperOf<StateWatch>(window))
        new StateWatch(window, std::move(changed));
}

bool isPlacing(const QWindow *window) {
    const auto *requests = window ? helperOf<PlaceRequests>(window) : nullptr;
    return requests && requests->isPlacing();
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

void ignoreFocusOfBlockedWindows() {
    if (!qGuiApp->nativeInterface<QNativeInterface::QX11Application>() ||
        helperOf<BlockedFocusFilter>(qGuiApp))
        return;
    new BlockedFocusFilter(qGuiApp);
}

void watchCloseRequests(QWindow *window, std::function<void()> onClose) {
    if (!connectionOf(window))
        return;
    auto *requests = helperOf<CloseRequests>(window);
    if (!requests)
        requests = new CloseRequests(window);
    requests->setHandler(std::move(onClose));
}

#else

std::optional<QPoint> clientOrigin(const QWindow *) {
    return std::nullopt;
}

std::optional<QRect> clientGeometry(const QWindow *) {
    return std::nullopt;
}

bool hasBorder(const QWindow *) {
    return false;
}

bool isStretched(const QWindow *) {
    return false;
}

bool requestPosition(QWindow *, QPoint) {
    return false;
}

bool requestGeometry(QWindow *, const QRect &) {
    return false;
}

void watchStates(QWindow *, std::function<void()>) {}

bool isPlacing(const QWindow *) {
    return false;
}

void setFunctions(QWindow *, bool) {}

void keepOffTaskbar(QWindow *) {}

void keepAbove(QWindow *) {}

void ignoreFocusOfBlockedWindows() {}

#if defined(Q_OS_WIN)

namespace {

// See watchCloseRequests(). WM_CLOSE comes from the window menu, the
// taskbar, task managers and taskkill, which sends it to every top-level
// window of the program at once.
class CloseRequests : public QObject, public QAbstractNativeEventFilter {
public:
    explicit CloseRequests(QWindow *window) : QObject(window), m_window(window) {
        qGuiApp->installNativeEventFilter(this);
    }

    void setHandler(std::function<void()> onClose) { m_onClose = std::move(onClose); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override {
        const auto *msg = static_cast<const MSG *>(message);
        if (eventType != "windows_generic_MSG" || msg->message != WM_CLOSE || !m_window->handle() ||
            msg->hwnd != reinterpret_cast<HWND>(m_window->winId()))
            return false;
        // Posted messages come here from the event loop, with no result to give.
        if (result)
            *result = 0;
        // A copy: the handler may replace itself.
        const auto onClose = m_onClose;
        onClose();
        return true;
    }

private:
    QWindow *m_window;
    std::function<void()> m_onClose;
};

} // namespace

void watchCloseRequests(QWindow *window, std::function<void()> onClose) {
    auto *requests = helperOf<CloseRequests>(window);
    if (!requests)
        requests = new CloseRequests(window);
    requests->setHandler(std::move(onClose));
}

#else

void watchCloseRequests(QWindow *, std::function<void()>) {}

#endif

#endif

} // namespace WindowManager
