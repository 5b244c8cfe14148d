/*
 * Draws a skinned caption bar and its buttons, and moves the window when the bar is dragged. The
 * bar always makes a system-menu button, enabled only with the SystemMenu flag, and a close
 * button. It makes roll-up and minimise buttons only when their flags are set, and wires each
 * button to the SkinForm. resizeEvent lines the buttons up from the right, and paintEvent fits the
 * bold title between the icon button and the leftmost right-hand button. A left press records
 * where the drag started, and later moves place the client through SkinForm::placeClient until the
 * left button is released.
 */
#include "SkinCaptionBar.h"

#include "SkinData.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace {

// The bar's text and the button glyphs both follow the window's active state, so they dim
// together.
QColor glyphColor(const QWidget *widget, const SkinData *skin) {
    return widget->isActiveWindow() ? skin->captionTextColor() : skin->captionInactiveTextColor();
}

} // namespace

SkinCaptionButton::SkinCaptionButton(Glyph glyph, const SkinData *skin, QWidget *parent)
    : QAbstractButton(parent), m_glyph(glyph), m_skin(skin) {
    setFocusPolicy(Qt::NoFocus);
    resize(skin->buttonSize(), skin->buttonSize());
}

void SkinCaptionButton::setGlyph(Glyph glyph) {
    m_glyph = glyph;
    update();
}

// The hover background depends on underMouse(), so entering and leaving must repaint.
void SkinCaptionButton::enterEvent(QEnterEvent *event) {
    QAbstractButton::enterEvent(event);
    update();
}

void SkinCaptionButton::leaveEvent(QEvent *event) {
    QAbstractButton::leaveEvent(event);
    update();
}

void SkinCaptionButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // A disabled button, such as the system-menu button without the SystemMenu flag, never lights
    // up. A press shows the pressed colour in place of the hover colour, and Close has its own
    // hover colour.
    if (isEnabled() && (isDown() || underMouse())) {
        const QColor hover = m_glyph == Close ? m_skin->closeHoverColor() : m_skin->buttonHoverColor();
        painter.fillRect(rect(), isDown() ? m_skin->buttonPressedColor() : hover);
    }

    if (m_glyph == WindowIcon) {
        // The icon is asked for at 16 x 16 logical pixels and centred. In a 20 x 20 button,
        // rect().center() is (9, 9) and the icon's centre is (7, 7), so the icon is drawn from (2,
        // 2).
        const QPixmap icon = window()->windowIcon().pixmap(QSize(16, 16), devicePixelRatio());
        const QSize iconSize = icon.deviceIndependentSize().toSize();
        painter.drawPixmap(
            QRect(QPoint(), iconSize).translated(rect().center() - QRect(QPoint(), iconSize).center()), icon);
        return;
    }

    // The glyphs are drawn into an 8 x 8 box in the middle of the button.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(glyphColor(this, m_skin), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // In a 20 x 16 button the box runs from (6, 4) to (14, 12).
    const QRectF box(QPointF(width() / 2.0 - 4, height() / 2.0 - 4), QSizeF(8, 8));
    switch (m_glyph) {
    case Close:
        painter.drawLine(box.topLeft(), box.bottomRight());
        painter.drawLine(box.topRight(), box.bottomLeft());
        break;
    case Minimize:
        painter.drawLine(QPointF(box.left(), box.bottom()), box.bottomRight());
        break;
    case RollUp: {
        // The chevron's tip is 2 from the box's top and its ends are 6 from it, so it points up;
        // RollDown swaps these heights.
        const QPointF chevron[] = {
            {box.left(), box.top() + 6}, {box.center().x(), box.top() + 2}, {box.right(), box.top() + 6}};
        painter.drawPolyline(chevron, 3);
        break;
    }
    case RollDown: {
        const QPointF chevron[] = {
            {box.left(), box.top() + 2}, {box.center().x(), box.top() + 6}, {box.right(), box.top() + 2}};
        painter.drawPolyline(chevron, 3);
        break;
    }
    case WindowIcon:
        break;
    }
}

SkinCaptionBar::SkinCaptionBar(SkinForm *form, SkinForm::BorderIcons icons)
    : QWidget(form), m_form(form), m_skin(form->skinData()) {
    // The system-menu and close buttons always exist, so resizeEvent and paintEvent use them
    // without a null check.
    m_systemMenuButton = new SkinCaptionButton(SkinCaptionButton::WindowIcon, m_skin, this);
    m_systemMenuButton->setObjectName(QStringLiteral("systemMenuButton"));
    m_systemMenuButton->setEnabled(icons.testFlag(SkinForm::SystemMenu));
    connect(m_systemMenuButton, &QAbstractButton::clicked, this, &SkinCaptionBar::popUpSystemMenu);

    if (icons.testFlag(SkinForm::RollUp)) {
        m_rollUpButton = new SkinCaptionButton(SkinCaptionButton::RollUp, m_skin, this);
        m_rollUpButton->setObjectName(QStringLiteral("rollUpButton"));
        connect(m_rollUpButton, &QAbstractButton::clicked, form, &SkinForm::toggleRollUp);
    }
    if (icons.testFlag(SkinForm::Minimize)) {
        m_minimizeButton = new SkinCaptionButton(SkinCaptionButton::Minimize, m_skin, this);
        m_minimizeButton->setObjectName(QStringLiteral("minimizeButton"));
        connect(m_minimizeButton, &QAbstractButton::clicked, form, &QWidget::showMinimized);
    }
    m_closeButton = new SkinCaptionButton(SkinCaptionButton::Close, m_skin, this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    connect(m_closeButton, &QAbstractButton::clicked, form, &SkinForm::Close);
}

void SkinCaptionBar::setRolledUp(bool rolledUp) {
    // A bar made without the RollUp flag has no button to change.
    if (m_rollUpButton)
        m_rollUpButton->setGlyph(rolledUp ? SkinCaptionButton::RollDown : SkinCaptionButton::RollUp);
}

void SkinCaptionBar::resizeEvent(QResizeEvent *) {
    const int size = m_skin->buttonSize();
    // The buttons are centred vertically: a caption 20 high with 16-pixel buttons gives top 2.
    const int top = (height() - size) / 2;
    m_systemMenuButton->move(m_skin->buttonMargin(), top);
    int left = width() - m_skin->buttonMargin() - size;
    // Close sits rightmost, then minimise, then roll-up, and an absent button leaves no gap. With
    // width 200, margin 2, size 16 and spacing 2, the buttons land at x 182, 164 and 146.
    for (SkinCaptionButton *button : {m_closeButton, m_minimizeButton, m_rollUpButton}) {
        if (!button)
            continue;
        button->move(left, top);
        left -= size + m_skin->buttonSpacing();
    }
}

void SkinCaptionBar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const bool active = isActiveWindow();
    painter.fillRect(rect(), active ? m_skin->captionColor() : m_skin->captionInactiveColor());

    const int spacing = m_skin->buttonMargin() + 2;
    // Roll-up is checked last, so `right` ends at the leftmost right-hand button that exists.
    int right = m_closeButton->x();
    for (const QWidget *button : {m_minimizeButton, m_rollUpButton})
        if (button)
            right = button->x();
    // Continuing the example, with the icon button at x 2 and a spacing of 4, the text runs from x
    // 22 to x 141.
    QRect textRect(QPoint(m_systemMenuButton->geometry().right() + 1 + spacing, 0),
                   QPoint(right - spacing - 1, height() - 1));

    QFont captionFont = font();
    captionFont.setBold(true);
    painter.setFont(captionFont);
    painter.setPen(glyphColor(this, m_skin));
    const QString caption =
        QFontMetrics(captionFont).elidedText(window()->windowTitle(), Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, caption);
}

void SkinCaptionBar::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The window follows the mouse by itself, as with no window manager at all:
    // a move handed to the window manager starts from where Qt last saw the
    // pointer, which a quick drag has already left, and the window lands short.
    // Both points come from the event, not from Qt's idea of the window's place,
    // and both are the client's: a window manager's frame around it, which
    // QWidget::move() would place, is no part of the drag.
    m_dragging = true;
    m_dragStart = event->globalPosition().toPoint();
    // The pointer's global position minus its position in the window is the client's top-left on
    // screen. A press at global (500, 300) that lands at (40, 10) in the window gives an origin of
    // (460, 290). A move to (510, 305) then places the client at (470, 295).
    m_dragOrigin = m_dragStart - mapTo(window(), event->position().toPoint());
}

void SkinCaptionBar::mouseMoveEvent(QMouseEvent *event) {
    if (m_dragging)
        m_form->placeClient(m_dragOrigin + event->globalPosition().toPoint() - m_dragStart);
}

void SkinCaptionBar::mouseReleaseEvent(QMouseEvent *event) {
    // Only the left button started the drag, so only its release ends it.
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
}

void SkinCaptionBar::popUpSystemMenu() {
    // Until a menu is set, clicking the icon does nothing. The menu opens under the icon button's
    // left edge, at the bottom of the bar.
    if (m_systemMenu)
        m_systemMenu->popup(mapToGlobal(QPoint(m_systemMenuButton->x(), height())));
}
