#include "Platform.h"

#include "wayland/WaylandPlatform.h"
#include "x11/X11Platform.h"

namespace platform {

std::unique_ptr<Platform> createPlatform(const char *display, std::string &error) {
    std::unique_ptr<Platform> x11 = createX11Platform(display, error);
    // An X display named by the caller is read through X11 alone.
    if (x11 && !display && wayland::isWaylandSession())
        return std::make_unique<wayland::WaylandPlatform>(std::move(x11));
    return x11;
}

} // namespace platform
