#include "RestoreToken.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::wayland {

namespace {

std::string reason(const std::string &what, const std::string &path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Creates each missing folder of `path` with `mode`.
bool makeFolders(const std::string &path, mode_t mode, std::string &error) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
            error = reason("cannot create", folder);
            return false;
        }
        if (slash == std::string::npos)
            return true;
    }
}

bool writeAll(int fd, const std::string &text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno != EINTR)
            return false;
        if (written > 0)
            done += std::size_t(written);
    }
    return true;
}

} // namespace

std::string restoreTokenPath() {
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/pipetto/screencast-token";
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/state/pipetto/screencast-token";
    return {};
}

std::optional<std::string> readRestoreToken(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    // Tokens are short; anything longer is not one of ours.
    char buffer[256];
    const ssize_t size = read(fd, buffer, sizeof buffer);
    close(fd);
    if (size <= 0 || size == ssize_t(sizeof buffer))
        return std::nullopt;
    return std::string(buffer, std::size_t(size));
}

bool writeRestoreToken(const std::string &path, const std::string &token, std::string &error) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        error = "no folder for the screen-cast permission";
        return false;
    }
    const std::string folder = path.substr(0, slash);
    // Missing folders are made private, as the XDG base directories ask; our
    // own is made private even when it was there before.
    if (!makeFolders(folder, 0700, error))
        return false;
    if (chmod(folder.c_str(), 0700) != 0) {
        error = reason("cannot restrict", folder);
        return false;
    }
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC); // mode 0600
    if (fd < 0) {
        error = reason("cannot create a file in", folder);
        return false;
    }
    const bool written = writeAll(fd, token) && fsync(fd) == 0;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        error = reason("cannot write", path);
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    close(fd);
    return true;
}

} // namespace platform::wayland
