/*
 * Computes, without PipeWire, what capture needs from stream buffers and from the monitor layout.
 * It decides whether a buffer holds a whole picture, where the pointer and layout points lie in
 * physical pixels, and what colours a frame shows. Frames are read in place through FrameView.
 * shownArea clips the monitor's area to the picture's size, and pixelBytes turns a screen point
 * into a byte address, so it must only get points inside shownArea.
 */
#include "ScreenCastFrame.h"

#include <algorithm>
#include <cmath>

namespace platform::wayland {

namespace {

// The part of the screen the frame's pixels cover.
ScreenRect shownArea(const FrameView &frame) {
    // A frame without pixels shows nothing; the empty rectangle makes pixelAt and copyFrom refuse
    // every point.
    if (!frame.pixels)
        return {};
    return {frame.area.left, frame.area.top, std::min(frame.area.right, frame.area.left + frame.width),
            std::min(frame.area.bottom, frame.area.top + frame.height)};
}

const std::uint8_t *pixelBytes(const FrameView &frame, int screenX, int screenY) {
    return frame.pixels + std::ptrdiff_t(screenY - frame.area.top) * frame.stride +
           std::ptrdiff_t(screenX - frame.area.left) * 4;
}

} // namespace

int wholePictureStride(const ChunkInfo &chunk, std::size_t mappedSize, int width, int height) {
    if (chunk.corrupted || width <= 0 || height <= 0)
        return 0;
    // Example: width 100, height 10 and stride 0 give 400-byte rows and need 400*9+400 = 4000
    // bytes from the offset. The sums are done in long long so that they cannot wrap int.
    const long long rowBytes = 4LL * width;
    const long long stride = chunk.stride ? chunk.stride : rowBytes;
    if (stride < rowBytes)
        return 0;
    const long long needed = stride * (height - 1) + rowBytes;
    // The offset is compared before the subtraction, so mappedSize - offset never wraps below
    // zero.
    if (chunk.size < needed || chunk.offset > mappedSize || mappedSize - chunk.offset < std::size_t(needed))
        return 0;
    return int(stride);
}

ScreenPoint cursorOnScreen(const ScreenRect &area, int streamX, int streamY) {
    return {area.left + streamX, area.top + streamY};
}

namespace {

// Physical pixels per layout pixel: a picture 2560 wide for a layout 1280 wide gives 2.0. An
// unknown or zero width on either side gives 1.
double scaleOf(const MonitorLayout &monitor) {
    const int width = monitor.layout.right - monitor.layout.left;
    return width > 0 && monitor.pictureWidth > 0 ? double(monitor.pictureWidth) / width : 1.0;
}

int scaled(int value, double scale) {
    return int(std::lround(value * scale));
}

} // namespace

AfterEnd afterEnd(const CaptureEnding &ending) {
    // The technical causes are tested first, so a closed session that came with PipeWire's loss or
    // a screen change still casts again.
    if (ending.pipewireLost || ending.screenChanged)
        return AfterEnd::CastAgain;
    return ending.sessionClosed ? AfterEnd::StayEnded : AfterEnd::AskAgain;
}

std::vector<ScreenRect> physicalAreas(const std::vector<MonitorLayout> &monitors) {
    // largest starts at 1, so a layout already in physical pixels keeps its positions.
    double largest = 1;
    for (const MonitorLayout &monitor : monitors)
        largest = std::max(largest, scaleOf(monitor));
    std::vector<ScreenRect> areas;
    for (const MonitorLayout &monitor : monitors) {
        // Positions are scaled by the largest factor, while sizes are the picture's own. Monitors
        // at layout x 0 and 1280, the first 2560 pixels wide at 2.0, put the second at 2560, right
        // after the first.
        const int left = scaled(monitor.layout.left, largest);
        const int top = scaled(monitor.layout.top, largest);
        const int width =
            monitor.pictureWidth > 0 ? monitor.pictureWidth : monitor.layout.right - monitor.layout.left;
        const int height =
            monitor.pictureHeight > 0 ? monitor.pictureHeight : monitor.layout.bottom - monitor.layout.top;
        areas.push_back({left, top, left + width, top + height});
    }
    return areas;
}

std::optional<PhysicalPoint> toPhysical(const std::vector<MonitorLayout> &monitors, ScreenPoint layoutPoint) {
    const std::vector<ScreenRect> areas = physicalAreas(monitors);
    // The first monitor whose layout holds the point is used. The offset inside it is scaled by
    // that monitor's own factor, not by the largest.
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const ScreenRect &layout = monitors[i].layout;
        if (!layout.contains(layoutPoint))
            continue;
        const double scale = scaleOf(monitors[i]);
        return PhysicalPoint{{areas[i].left + scaled(layoutPoint.x - layout.left, scale),
                              areas[i].top + scaled(layoutPoint.y - layout.top, scale)},
                             scale};
    }
    return std::nullopt;
}

ColorRef pixelAt(const FrameView &frame, ScreenPoint p) {
    if (!shownArea(frame).contains(p))
        return CLR_INVALID;
    const std::uint8_t *bgr = pixelBytes(frame, p.x, p.y);
    // The bytes are blue, green, red, while ColorRef keeps red in its lowest byte, so the order is
    // reversed.
    return ColorRef(bgr[2]) | ColorRef(bgr[1]) << 8 | ColorRef(bgr[0]) << 16;
}

bool copyFrom(const FrameView &frame, ScreenRect src, std::uint32_t *dest, int width, int height) {
    if (!dest)
        return false;
    const ScreenRect area = copyArea(src, width, height, shownArea(frame));
    if (area.isEmpty())
        return false;
    for (int y = area.top; y < area.bottom; ++y) {
        const std::uint8_t *in = pixelBytes(frame, area.left, y);
        // dest is addressed from src's top-left with width pixels per row; only the rectangle
        // copyArea returned is written.
        std::uint32_t *out = dest + std::ptrdiff_t(y - src.top) * width + (area.left - src.left);
        for (int x = area.left; x < area.right; ++x, in += 4)
            *out++ = 0xff000000u | std::uint32_t(in[2]) << 16 | std::uint32_t(in[1]) << 8 | in[0];
    }
    return true;
}

} // namespace platform::wayland
