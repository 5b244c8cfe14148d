#pragma once

#include "Notation.h"

#include <QColor>

// A plain RGB colour split into its channels (red in the lowest byte; the top
// byte is ignored) and joined again.
struct ColorChannels {
    int red = 0;
    int green = 0;
    int blue = 0;
};

inline ColorChannels SplitColor(TColor color) {
    return {color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF};
}

inline TColor JoinColor(int red, int green, int blue) {
    return red + 256 * green + 65536 * blue;
}

inline QColor RgbToQColor(TColor color) {
    const ColorChannels c = SplitColor(color);
    return QColor(c.red, c.green, c.blue);
}

inline TColor QColorToRgb(const QColor &color) {
    return JoinColor(color.red(), color.green(), color.blue());
}
