#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>

class QMouseEvent;
class QWidget;

// Mouse moves delivered the classic way: each move goes to the innermost
// visible, enabled control under the cursor (or, while a button is held, to
// the control where it was pressed), and only that control's handler runs;
// a control without a handler does nothing. Qt instead tracks moves only
// when asked and hands unhandled moves on to the parent.
class MouseMoveRouter : public QObject {
    Q_OBJECT
public:
    // Routes the moves over `window` and every control inside it.
    explicit MouseMoveRouter(QWidget *window);

    // The OnMouseMove handler of `control` (the window itself included).
    void setHandler(QWidget *control, std::function<void()> handler);

    // The control that a move at `globalPos` goes to.
    QWidget *receiverAt(QPoint globalPos) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void track(QWidget *widget);
    // The control that `event`, delivered to `widget`, goes to.
    QWidget *receiverAt(const QWidget *widget, const QMouseEvent *event) const;
    QWidget *receiverAtWindowPos(QPoint pos) const;

    QWidget *m_window;
    QHash<QWidget *, std::function<void()>> m_handlers;
    QPointer<QWidget> m_pressed;
};
