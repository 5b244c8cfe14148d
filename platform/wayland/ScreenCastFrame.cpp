#include "ScreenCastFrame.h"

namespace platform::wayland {

namespace {

// The part of the screen the frame's pixels cover.
ScreenRect shownArea(const FrameView &frame) {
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
    const long long rowBytes = 4LL * width;
    const long long stride = chunk.stride ? chunk.stride : rowBytes;
    if (stride < rowBytes)
        return 0;
    const long long needed = stride * (height - 1) + rowBytes;
    if (chunk.size < needed || chunk.offset > mappedSize || mappedSize - chunk.offset < std::size_t(needed))
        return 0;
    return int(stride);
}

ScreenPoint cursorOnScreen(const ScreenRect &area, int streamX, int streamY) {
    return {area.left + streamX, area.top + streamY};
}

ColorRef pixelAt(const FrameView &frame, ScreenPoint p) {
    if (!shownArea(frame).contains(p))
        return CLR_INVALID;
    const std::uint8_t *bgr = pixelBytes(frame, p.x, p.y);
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
        std::uint32_t *out = dest + std::ptrdiff_t(y - src.top) * width + (area.left - src.left);
        for (int x = area.left; x < area.right; ++x, in += 4)
            *out++ = 0xff000000u | std::uint32_t(in[2]) << 16 | std::uint32_t(in[1]) << 8 | in[0];
    }
    return true;
}

} // namespace platform::wayland
