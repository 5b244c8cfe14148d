#include "ColorPickerTimer.h"

ColorPickerTimer::ColorPickerTimer(platform::Platform &platform, int intervalMs, QObject *parent)
    : QObject(parent), m_platform(platform) {
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &ColorPickerTimer::OnTimer);
    m_timer.start();
}

platform::ColorRef ColorPickerTimer::ColorUnderCursor() { return m_platform.pixelAt(m_platform.cursorPos()); }
