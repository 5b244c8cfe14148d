/*
 * Keeps one TColor and paints it as a bevelled swatch, resolving system colour references at each
 * paint; setColor repaints only on a change.
 */
#include "ColorPanel.h"

#include "SystemColors.h"

#include <QPainter>
#include <qdrawutil.h>

ColorPanel::ColorPanel(TColor color, SystemColorLookup systemColors, QWidget *parent)
    : QFrame(parent), m_color(color), m_systemColors(std::move(systemColors)) {}

void ColorPanel::setColor(TColor color) {
    // An unchanged reading, as the timer brings every tick, schedules no repaint.
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void ColorPanel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const QRect outer = rect();
    const QRect inner = outer.adjusted(1, 1, -1, -1);
    // The fill sits two pixels in, inside both one-pixel bevels.
    painter.fillRect(inner.adjusted(1, 1, -1, -1), ToQColor(m_color, m_systemColors));
    const QPalette &pal = palette();
    // Raised outer bevel, lowered inner bevel.
    qDrawShadePanel(&painter, outer, pal, false, 1);
    qDrawShadePanel(&painter, inner, pal, true, 1);
}
