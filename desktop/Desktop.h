#pragma once

// What the running program offers the desktop beyond its windows. The build
// chooses it as it chooses the platform backend: on Linux the session D-Bus
// (the Copy service that `pipetto --copy` calls, and on Wayland the
// GlobalShortcuts portal); on Windows nothing, as Ctrl+A works everywhere.

#include <cstdint>
#include <functional>
#include <memory>

namespace desktop {

// `pipetto --copy`: asks the running program to copy; the exit status.
int RequestCopyFromRunningProgram(int argc, char *argv[]);

struct Hooks {
    // Copies the current colour text, as the hot key does; false when there was none to copy.
    std::function<bool()> copy;
    // The desktop's own shortcut now serves the hot key (true), or none does (false).
    std::function<void(bool fromDesktop)> hotkeyFromDesktop;
};

// Lives as long as the program offers its services.
class Integration {
public:
    virtual ~Integration() = default;
};

// Offers the services for the program whose main window is `window` (native id).
std::unique_ptr<Integration> Integrate(std::uintptr_t window, Hooks hooks);

} // namespace desktop
