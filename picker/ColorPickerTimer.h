#pragma once

#include "Platform.h"

#include <QObject>
#include <QTimer>

// A timer on the UI thread that also reads the colour under the mouse cursor.
class ColorPickerTimer : public QObject {
    Q_OBJECT
public:
    ColorPickerTimer(platform::Platform &platform, int intervalMs, QObject *parent);

    // The colour of the screen pixel under the cursor (0x00BBGGRR), or
    // CLR_INVALID when it cannot be read.
    platform::ColorRef ColorUnderCursor();

signals:
    void OnTimer();

private:
    platform::Platform &m_platform;
    QTimer m_timer;
};
