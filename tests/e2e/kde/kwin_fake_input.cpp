// Moves KWin's pointer and presses its buttons, as a mouse would, through
// KWin's fake-input protocol (granted only to programs a .desktop file names).
// Reads one command a line on standard input and answers each with "ok" once
// KWin has handled it:
//
//     move X Y        the pointer to (X, Y) of the desktop
//     click [BUTTON]  press and release, an evdev code, BTN_LEFT by default

#include "fake-input-client-protocol.h"

#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint32_t kButtonLeft = 0x110;
constexpr std::uint32_t kAbsoluteMotionSince = 3;

struct Globals {
    org_kde_kwin_fake_input *input = nullptr;
    std::uint32_t version = 0;
};

void announced(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
               std::uint32_t version) {
    auto &globals = *static_cast<Globals *>(data);
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
        globals.version = version < kAbsoluteMotionSince ? version : kAbsoluteMotionSince;
        globals.input = static_cast<org_kde_kwin_fake_input *>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, globals.version));
    }
}

void withdrawn(void *, wl_registry *, std::uint32_t) {}

const wl_registry_listener kRegistryListener{announced, withdrawn};

} // namespace

int main() {
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "kwin_fake_input: no Wayland display\n");
        return 1;
    }
    Globals globals;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    wl_display_roundtrip(display);
    if (!globals.input || globals.version < kAbsoluteMotionSince) {
        std::fprintf(stderr, "kwin_fake_input: KWin does not grant fake input (version %u)\n",
                     globals.version);
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(globals.input, "kwin_fake_input", "test session");
    std::printf("ready\n");
    std::fflush(stdout);
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        double x = 0, y = 0;
        unsigned button = kButtonLeft;
        if (std::sscanf(line, "move %lf %lf", &x, &y) == 2) {
            org_kde_kwin_fake_input_pointer_motion_absolute(globals.input, wl_fixed_from_double(x),
                                                            wl_fixed_from_double(y));
        } else if (std::sscanf(line, "click %u", &button) == 1 || std::strcmp(line, "click\n") == 0) {
            org_kde_kwin_fake_input_button(globals.input, button, WL_POINTER_BUTTON_STATE_PRESSED);
            org_kde_kwin_fake_input_button(globals.input, button, WL_POINTER_BUTTON_STATE_RELEASED);
        } else {
            std::fprintf(stderr, "kwin_fake_input: unknown command %s", line);
            return 2;
        }
        if (wl_display_roundtrip(display) < 0)
            break;
        std::printf("ok\n");
        std::fflush(stdout);
    }
    const int error = wl_display_get_error(display);
    wl_display_disconnect(display);
    return error == 0 ? 0 : 1;
}
