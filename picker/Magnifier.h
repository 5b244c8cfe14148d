#pragma once

#include "Platform.h"

#include <QImage>
#include <QString>

// The arrow glyph's colour part or mask, read from a text map in the
// resources: one row per line, K black, Y yellow, W white; '#' starts a comment.
QImage LoadGlyphMap(const QString &resource);

struct MagnifierPass {
    platform::ScreenPoint cursor;
    platform::ScreenRect magnifierRect; // the magnifier's frame on the screen
    int zoom = 2;
};

// Draws one picture of the magnifier into `view` (the paint box's size):
// the screen around the cursor copied into `capture` (white where nothing
// was copied), enlarged `zoom` times around the middle without smoothing,
// and the arrow glyph with its tip on the cursor's pixel.
void DrawMagnifier(platform::Platform &platform, const MagnifierPass &pass, QImage &capture, QImage &view,
                   const QImage &cursorImage, const QImage &cursorMask);
