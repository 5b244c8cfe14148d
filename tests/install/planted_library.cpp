// Planted by the tests under the name of a library the program loads, in the
// folder the program is started from, as an attacker would. The loader must
// never take it; if it does, its constructor (on Windows, run when the DLL is
// attached) leaves the file named by PIPETTO_PLANTED_MARK.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void leaveMark() {
    if (const char *path = std::getenv("PIPETTO_PLANTED_MARK")) {
        if (std::FILE *mark = std::fopen(path, "w"))
            std::fclose(mark);
    }
}

} // namespace
