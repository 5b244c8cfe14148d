// Planted by the tests under the name of a library the program links, in the
// folder the program is started from, as an attacker would. The loader must
// never take it; if it does, its constructor leaves the file named by
// PIPETTO_PLANTED_MARK.
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void leaveMark() {
    if (const char *path = std::getenv("PIPETTO_PLANTED_MARK")) {
        const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
    }
}

} // namespace
