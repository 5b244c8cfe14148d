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

MouseMoveRouter::MouseMoveRouter(QWidget *window) : QObject(window), m_window(window) { track(window); }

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
    if (m_pressed)
        return m_pressed;
    QWidget *receiver = m_window->childAt(m_window->mapFromGlobal(globalPos));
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
            m_pressed = receiverAt(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton)
            m_pressed = nullptr;
        break;
    case QEvent::MouseMove: {
        // Qt offers the same move to every ancestor in turn; only the
        // receiver's own handler runs.
        QWidget *widget = ControlOf(static_cast<QWidget *>(watched));
        if (widget != receiverAt(static_cast<QMouseEvent *>(event)->globalPosition().toPoint()))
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
