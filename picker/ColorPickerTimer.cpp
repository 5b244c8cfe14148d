#include "ColorPickerTimer.h"

ColorPickerTimer::ColorPickerTimer(platform::Platform &platform, int intervalMs, QObject *parent)
    : QObject(parent), m_platform(platform) {
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &ColorPickerTimer::OnTimer);
    m_timer.start();
}

platform::ColorRef ColorPickerTimer::ColorUnderCursor() {
    // Where the pointer is not known, no other pixel stands in for it.
    const std::optional<platform::ScreenPoint> cursor = m_platform.cursorPos();
    return cursor ? m_platform.pixelAt(*cursor) : platform::CLR_INVALID;
}
