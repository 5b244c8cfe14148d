#include "Desktop.h"
#include "Platform.h"

#include <cstdio>
#include <cstdlib>

namespace desktop {

int RequestCopyFromRunningProgram(int, char *[]) {
    // A window program: the user may see no terminal.
    std::fprintf(stderr, "pipetto: --copy is not needed here: Ctrl+A works in every program\n");
    platform::showErrorMessage("--copy ist hier nicht nötig: Strg+A wirkt in jedem Programm.");
    return EXIT_FAILURE;
}

std::unique_ptr<Integration> Integrate(std::uintptr_t, Hooks) {
    return nullptr;
}

} // namespace desktop
