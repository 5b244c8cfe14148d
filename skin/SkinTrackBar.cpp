#include "SkinTrackBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

#include <algorithm>

SkinTrackBar::SkinTrackBar(QWidget *parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    // Lets the style sheet paint a background behind the track.
    setAttribute(Qt::WA_StyledBackground);
}

void SkinTrackBar::setValue(int value) {
    value = std::clamp(value, MinValue, MaxValue);
    if (value == m_value)
        return;
    m_value = value;
    update();
    emit OnChange();
}

QRect SkinTrackBar::thumbRect() const {
    const int travel = std::max(0, width() - ThumbWidth);
    const int left = (m_value - MinValue) * travel / (MaxValue - MinValue);
    return {left, 0, ThumbWidth, height()};
}

int SkinTrackBar::valueAtThumbLeft(int thumbLeft) const {
    const int travel = width() - ThumbWidth;
    if (travel <= 0)
        return m_value;
    // Rounded to the nearest step so that every value can be reached.
    const int steps = MaxValue - MinValue;
    return MinValue + (thumbLeft * steps + travel / 2) / travel;
}

void SkinTrackBar::setTrackColor(const QColor &color) {
    m_trackColor = color;
    update();
}

void SkinTrackBar::setThumbColor(const QColor &color) {
    m_thumbColor = color;
    update();
}

void SkinTrackBar::setThumbBorderColor(const QColor &color) {
    m_thumbBorderColor = color;
    update();
}

void SkinTrackBar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);

    const int grooveHeight = 4;
    const QRect groove(ThumbWidth / 2, (height() - grooveHeight) / 2, width() - ThumbWidth, grooveHeight);
    painter.fillRect(groove, m_trackColor);

    const QRect thumb = thumbRect().adjusted(0, 1, -1, -2);
    painter.setPen(m_thumbBorderColor);
    painter.setBrush(m_grabOffset >= 0 ? m_thumbColor.darker(115) : m_thumbColor);
    painter.drawRect(thumb);
}

void SkinTrackBar::mousePressEvent(QMouseEvent *event) {
    const QPoint pos = event->position().toPoint();
    if (event->button() != Qt::LeftButton || !thumbRect().contains(pos))
        return;
    m_grabOffset = pos.x() - thumbRect().left();
    update();
}

void SkinTrackBar::mouseMoveEvent(QMouseEvent *event) {
    if (m_grabOffset < 0)
        return;
    setValue(valueAtThumbLeft(event->position().toPoint().x() - m_grabOffset));
}

void SkinTrackBar::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || m_grabOffset < 0)
        return;
    m_grabOffset = -1;
    update();
}
