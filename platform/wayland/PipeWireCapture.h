#pragma once

// The monitors' PipeWire streams, run from Qt's event loop on the calling
// thread (no thread of its own, so no locks). Each stream keeps its newest
// buffer with a whole picture until a newer one arrives, and pixels are read
// straight from it: nothing is copied that is not asked for.

#include "ScreenCastFrame.h"
#include "ScreenCastPortal.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pw_loop;
struct pw_context;
struct pw_core;
class QSocketNotifier;

namespace platform::wayland {

class PipeWireCapture {
public:
    struct Handlers {
        std::function<void()> pointerMoved;
        // The first whole picture arrived.
        std::function<void()> streaming;
        // A stream or the connection ended; one line why, and whether it was
        // PipeWire that went (restarted, crashed). Called once, and again
        // when PipeWire's loss comes to light after the stream's end.
        std::function<void(const std::string &reason, bool pipewireLost)> ended;
    };

    explicit PipeWireCapture(Handlers handlers);
    ~PipeWireCapture();
    PipeWireCapture(const PipeWireCapture &) = delete;
    PipeWireCapture &operator=(const PipeWireCapture &) = delete;

    // Takes over `fd`; false with a reason when PipeWire cannot be reached.
    bool connect(int fd, const std::vector<MonitorStream> &monitors, std::string &error);

    std::optional<ScreenPoint> cursorPos() const { return m_cursor; }
    // Whether a picture has arrived since connect().
    bool streaming() const { return m_streaming; }
    // A point where Xwayland's windows are, in the physical pixels of the
    // pictures; nothing before the streams' formats are known.
    std::optional<PhysicalPoint> toPhysical(ScreenPoint layoutPoint) const;
    ColorRef pixelAt(ScreenPoint p) const;
    bool copyScreen(ScreenRect src, std::uint32_t *dest, int width, int height) const;

    // PipeWire's callbacks; public for the C callback tables only.
    struct Stream;
    void onPointer(ScreenPoint position);
    void onPicture();
    // A stream's picture size is known or changed: where every monitor lies.
    void placeMonitors();
    void onNodeRemoved(std::uint32_t id);
    void onEnded(const std::string &reason, bool pipewireLost);

private:
    std::vector<MonitorLayout> layouts() const;

    Handlers m_handlers;
    pw_loop *m_loop = nullptr;
    pw_context *m_context = nullptr;
    pw_core *m_core = nullptr;
    struct CoreListener;
    std::unique_ptr<CoreListener> m_coreListener;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::vector<std::unique_ptr<Stream>> m_streams;
    std::optional<ScreenPoint> m_cursor;
    bool m_streaming = false;
    bool m_ended = false;
    bool m_pipewireLost = false;
};

} // namespace platform::wayland
