#include "SkinTrackBar.h"

#include <QMouseEvent>
#include <QStyleOptionSlider>

SkinTrackBar::SkinTrackBar(QWidget *parent) : QSlider(Qt::Horizontal, parent) {
    setRange(MinValue, MaxValue);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractSlider::valueChanged, this, &SkinTrackBar::OnChange);
}

QRect SkinTrackBar::thumbRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

void SkinTrackBar::mousePressEvent(QMouseEvent *event) {
    // Only a left press on the thumb starts a drag; the slider's own paging
    // and jumping on track presses stay off.
    if (event->button() == Qt::LeftButton && thumbRect().contains(event->position().toPoint()))
        QSlider::mousePressEvent(event);
    else
        event->accept();
}

void SkinTrackBar::keyPressEvent(QKeyEvent *event) {
    event->ignore();
}

void SkinTrackBar::wheelEvent(QWheelEvent *event) {
    event->ignore();
}
