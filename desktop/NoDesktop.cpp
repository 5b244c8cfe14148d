#include "Desktop.h"

#include <cstdio>
#include <cstdlib>

namespace desktop {

int RequestCopyFromRunningProgram(int, char *[]) {
    std::fprintf(stderr, "pipetto: --copy is not needed here: Ctrl+A works in every program\n");
    return EXIT_FAILURE;
}

std::unique_ptr<Integration> Integrate(std::uintptr_t, Hooks) {
    return nullptr;
}

} // namespace desktop
