#pragma once

// The pure parts of reading the screen from a screen-cast stream: which
// buffers carry a whole picture, where the pointer is on the screen, and
// pixels out of a frame. Free of PipeWire, so that tests can feed them.

#include "Platform.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::wayland {

// One picture of a monitor in 4-byte pixels, blue first (BGRx or BGRA).
// `area` is where the monitor lies on the screen; the picture is read 1:1
// from its top-left, pixels beyond the picture's own size cannot be read.
struct FrameView {
    const std::uint8_t *pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0; // bytes from one row to the next
    ScreenRect area;
};

// What a buffer's data chunk says about the bytes it carries.
struct ChunkInfo {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::int32_t stride = 0;
    bool corrupted = false;
};

// The stride to read the buffer with when it holds a whole width x height
// picture of 4-byte pixels inside its `mappedSize` bytes; 0 when it does not
// (a pointer-only update without pixels, a partial or damaged one). A chunk
// without a stride of its own has rows of width * 4 bytes.
int wholePictureStride(const ChunkInfo &chunk, std::size_t mappedSize, int width, int height);

// The pointer on the screen: the monitor's position plus the position the
// stream reports within its picture.
ScreenPoint cursorOnScreen(const ScreenRect &area, int streamX, int streamY);

// What is known of how a capture that ran came to its end.
struct CaptureEnding {
    bool pipewireLost = false;  // PipeWire went away (restarted, crashed)
    bool screenChanged = false; // a monitor came, went or changed its mode
    bool sessionClosed = false; // the desktop closed the portal session
};
enum class AfterEnd { CastAgain, StayEnded, AskAgain };

// A technical end casts again with the grant; the desktop closing the session
// for no such reason is the user's "stop sharing", which is respected for the
// run; anything else cannot be told apart, and the user is asked again.
AfterEnd afterEnd(const CaptureEnding &ending);

// A monitor as the desktop lays it out (`layout`: in the pixels of Xwayland
// and of the portal) and the size of its stream's pictures, which are always
// the monitor's own pixels; 0 x 0 while the stream's format is not known.
struct MonitorLayout {
    ScreenRect layout;
    int pictureWidth = 0;
    int pictureHeight = 0;
};

// Where each monitor's pictures lie on the screen, in physical pixels. A
// desktop that lays monitors out in their own pixels gives its layout back.
// One that lays them out in logical pixels (fractional scaling: a monitor of
// 2560 pixels at 200 % is 1280 wide) has each scaled up by its own factor,
// from its layout position times the largest factor, so that none overlap.
std::vector<ScreenRect> physicalAreas(const std::vector<MonitorLayout> &monitors);

// A point of the layout (where an X11 window is) in physical pixels, and how
// many physical pixels one pixel of the layout covers there; nothing when no
// monitor shows it.
struct PhysicalPoint {
    ScreenPoint point;
    double scale = 1;
};
std::optional<PhysicalPoint> toPhysical(const std::vector<MonitorLayout> &monitors, ScreenPoint layoutPoint);

// The colour at screen point p, or CLR_INVALID when the frame does not show it.
ColorRef pixelAt(const FrameView &frame, ScreenPoint p);

// Copies what the frame shows of `src` into dest, as Platform::copyScreen does;
// false when it shows none of it.
bool copyFrom(const FrameView &frame, ScreenRect src, std::uint32_t *dest, int width, int height);

} // namespace platform::wayland
