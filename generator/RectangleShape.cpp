/*
 * Paints a black-outlined filled rectangle, shrunk one pixel so the outline stays inside, and
 * repaints only on real colour changes.
 */
#include "RectangleShape.h"

#include <QPainter>

void RectangleShape::setBrushColor(const QColor &color) {
    if (color == m_brushColor)
        return;
    m_brushColor = color;
    update();
}

void RectangleShape::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.setBrush(m_brushColor);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
