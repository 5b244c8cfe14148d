#include "MouseMoveRouter.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QChildEvent>
#include <QMouseEvent>
#include <QWidget>

namespace {

// A scrolling control's viewport is part of that control.
QWidget *ControlOf(QWidget *widget) {
    auto *area = qobject_cast<QAbstractScrollArea *>(widget->parentWidget());
    return area && area->viewport() == widget ? area : widget;
}

} // namespace

MouseMoveRouter::MouseMoveRouter(QWidget *window) : QObject(window), m_window(window) {
    track(window);
}

void MouseMoveRouter::track(QWidget *widget) {
    // Moves without a button reach a widget only when it tracks the mouse.
    widget->setMouseTracking(true);
    widget->installEventFilter(this);
    for (QWidget *child : widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        track(child);
}

void MouseMoveRouter::setHandler(QWidget *control, std::function<void()> handler) {
    m_handlers.insert(control, std::move(handler));
}

QWidget *MouseMoveRouter::receiverAt(QPoint globalPos) const {
    return receiverAtWindowPos(m_window->mapFromGlobal(globalPos));
}

QWidget *MouseMoveRouter::receiverAt(const QWidget *widget, const QMouseEvent *event) const {
    // Window coordinates from the event itself: Qt's idea of where the window
    // sits on the screen may be out of date.
    return receiverAtWindowPos(widget->mapTo(m_window, event->position().toPoint()));
}

QWidget *MouseMoveRouter::receiverAtWindowPos(QPoint pos) const {
    if (m_pressed)
        return m_pressed;
    QWidget *receiver = m_window->childAt(pos);
    if (!receiver)
        return m_window;
    receiver = ControlOf(receiver);
    while (receiver != m_window && !receiver->isEnabled())
        receiver = receiver->parentWidget();
    return receiver;
}

bool MouseMoveRouter::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::ChildAdded && static_cast<QWidget *>(watched)->window() != m_window)
        return false; // a popup of the window: not routed
    switch (event->type()) {
    case QEvent::ChildAdded:
        if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
            track(child);
        break;
    case QEvent::MouseButtonPress:
        if (!m_pressed)
            m_pressed = receiverAt(static_cast<QWidget *>(watched), static_cast<QMouseEvent *>(event));
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton)
            m_pressed = nullptr;
        break;
    case QEvent::MouseMove: {
        // A release that went elsewhere (to a popup menu opened by the press)
        // leaves no button held: the pressed control no longer keeps the moves.
        if (static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton)
            m_pressed = nullptr;
        // Qt offers the same move to every ancestor in turn; only the
        // receiver's own handler runs.
        QWidget *widget = ControlOf(static_cast<QWidget *>(watched));
        if (widget != receiverAt(static_cast<QWidget *>(watched), static_cast<QMouseEvent *>(event)))
            break;
        if (const auto handler = m_handlers.constFind(widget); handler != m_handlers.cend())
            (*handler)();
        break;
    }
    default:
        break;
    }
    return false;
}
