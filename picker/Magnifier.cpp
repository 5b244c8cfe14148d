/*
 * Draws the magnifier from a screen capture and an arrow glyph read from text maps. LoadGlyphMap
 * turns a resource's rows of letters into an RGB32 image. DrawMagnifier refills the caller's
 * capture around the cursor. It then maps each view pixel back to a capture pixel by floor
 * division, so zoom z gives z by z blocks around the middle, and blends the glyph in by mask AND
 * and colour XOR.
 */
#include "Magnifier.h"

#include <QFile>

namespace {

constexpr QRgb kRgbBits = 0x00FFFFFF;

// Rounds toward minus infinity: FloorDiv(-3, 2) is -2 where -3 / 2 is -1. With z 2 and w 173,
// zoomLeft is 86 - 173 = -87, so view x 0 reads capture column 43.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

QRgb GlyphColor(char cell) {
    switch (cell) {
    case 'Y':
        return qRgb(255, 255, 0);
    case 'W':
        return qRgb(255, 255, 255);
    default:
        return qRgb(0, 0, 0);
    }
}

} // namespace

QImage LoadGlyphMap(const QString &resource) {
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> rows;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QByteArray row = line.trimmed();
        if (!row.isEmpty() && !row.startsWith('#'))
            rows.append(row);
    }
    if (rows.isEmpty())
        return {};
    // The width comes from the first row; shorter rows are padded black through 'K', and longer
    // ones are cut.
    QImage glyph(int(rows.first().size()), int(rows.size()), QImage::Format_RGB32);
    for (int y = 0; y < glyph.height(); ++y)
        for (int x = 0; x < glyph.width(); ++x)
            glyph.setPixel(x, y, GlyphColor(x < rows[y].size() ? rows[y][x] : 'K'));
    return glyph;
}

void DrawMagnifier(platform::Platform &platform, const MagnifierPass &pass, QImage &capture, QImage &view,
                   const QImage &cursorImage, const QImage &cursorMask) {
    const int w = capture.width();
    const int h = capture.height();
    const int z = pass.zoom;

    capture.fill(Qt::white);
    // With the cursor over the magnifier's own frame, or an empty capture, nothing is copied and
    // the picture stays white.
    if (!pass.magnifierRect.contains(pass.cursor) && w > 0 && h > 0) {
        const platform::ScreenRect captureRect{pass.cursor.x - w / 2, pass.cursor.y - h / 2, pass.cursor.x + w / 2,
                                               pass.cursor.y + h / 2};
        platform.copyScreen(captureRect, reinterpret_cast<std::uint32_t *>(capture.bits()), w, h);
    }

    // Enlarge around the middle: every captured pixel becomes a z x z square.
    const int zoomLeft = w / 2 - (w * z) / 2;
    const int zoomTop = h / 2 - (h * z) / 2;
    for (int y = 0; y < view.height() && y < h; ++y) {
        const QRgb *source = reinterpret_cast<const QRgb *>(capture.constScanLine(FloorDiv(y - zoomTop, z)));
        QRgb *target = reinterpret_cast<QRgb *>(view.scanLine(y));
        for (int x = 0; x < view.width() && x < w; ++x)
            target[x] = source[FloorDiv(x - zoomLeft, z)];
    }

    // The arrow: AND the mask, then XOR the colour part.
    const int tipX = w / 2;
    const int tipY = h / 2;
    for (int gy = 0; gy < cursorMask.height() && tipY + gy < view.height(); ++gy) {
        QRgb *target = reinterpret_cast<QRgb *>(view.scanLine(tipY + gy));
        for (int gx = 0; gx < cursorMask.width() && tipX + gx < view.width(); ++gx) {
            QRgb &pixel = target[tipX + gx];
            // A black mask pixel clears the screen pixel so the XOR sets the glyph colour; a white
            // one keeps it for the XOR to leave or invert. The alpha bits are forced to opaque.
            pixel = ((pixel & cursorMask.pixel(gx, gy)) ^ (cursorImage.pixel(gx, gy) & kRgbBits)) | ~kRgbBits;
        }
    }
}
