/*
 * Reads, writes and removes the screen-cast restore token by the rules the header states. Each
 * operation first opens the token's folder and then works through that descriptor, so every check
 * and every file operation applies to the same folder. placeOf splits the path into folder and
 * name. Reading and forgetting vet the folder with openOwnFolder; writing creates missing folders,
 * then checks the owner and narrows the folder's mode itself. Descriptor closes what was opened on
 * every early return, and failures come back as one line that reason builds from errno.
 */
#include "RestoreToken.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::wayland {

namespace {

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
std::string reason(const std::string &what, const std::string &path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Owns one descriptor and closes it when it goes out of scope. A negative value, as a failed open
// gives, is kept without being closed. Copying is deleted so that no descriptor is closed twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Creates each missing folder of `path` with `mode`.
bool makeFolders(const std::string &path, mode_t mode, std::string &error) {
    // Tries each prefix that ends before a slash, then the whole path once find returns npos. The
    // search starts past the first character, so a leading slash never gives an empty prefix. For
    // /a/b this tries /a, then /a/b; folders that already exist fail with EEXIST and are passed
    // over.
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

// write may take fewer bytes than asked, so this loops until every byte is out. EINTR retries the
// same remaining span.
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

struct Place {
    std::string folder;
    std::string name;
};

// Splits at the last slash. It gives nothing when there is no slash, when the slash is the first
// character (the root as folder), or when it is the last (no name). /x/tok gives folder /x and
// name tok.
std::optional<Place> placeOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size())
        return std::nullopt;
    return Place{path.substr(0, slash), path.substr(slash + 1)};
}

// The folder itself, not a link to one, the user's, and nobody else may
// change what is in it. -1 with an empty `why` when it is not there.
int openOwnFolder(const std::string &folder, std::string &why) {
    // O_NOFOLLOW makes a final link fail with ELOOP and O_DIRECTORY makes a non-folder fail with
    // ENOTDIR; both are reported as one refusal. ENOENT leaves why empty.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            why = "its folder is a link or no folder";
        else if (errno != ENOENT)
            why = reason("cannot open", folder);
        return -1;
    }
    // The checks run on the opened descriptor, so they describe exactly the folder that the later
    // openat and unlinkat calls use.
    struct stat status {};
    if (fstat(fd, &status) != 0)
        why = reason("cannot examine", folder);
    else if (status.st_uid != geteuid())
        why = "its folder belongs to another user";
    else if (status.st_mode & (S_IWGRP | S_IWOTH))
        why = "other users may change its folder";
    // When a check fails the descriptor is closed here. -1 together with a non-empty why tells the
    // caller the folder was refused rather than missing.
    if (why.empty())
        return fd;
    close(fd);
    return -1;
}

// Printable ASCII without the space. Control characters, spaces and bytes from 0x7f up make the
// content no token.
bool isTokenCharacter(char c) {
    return c > ' ' && c < 0x7f;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

std::string restoreTokenPath() {
    // An environment value counts only when it is an absolute path; otherwise the next source is
    // tried.
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/pipetto/screencast-token";
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/state/pipetto/screencast-token";
    return {};
}

std::optional<std::string> readRestoreToken(const std::string &path, std::string &problem) {
    problem.clear();
    const std::optional<Place> place = placeOf(path);
    // A path with no usable folder reads as no token, and no problem is reported.
    if (!place)
        return std::nullopt;
    std::string why;
    // Every refusal goes through here, so the problem line names the path; it still returns no
    // token.
    const auto ignored = [&](const std::string &what) {
        problem = "the screen-cast permission in " + path + " is not used: " + what;
        return std::nullopt;
    };
    const Descriptor folder(openOwnFolder(place->folder, why));
    // A missing folder is simply no token; a folder that fails its checks is reported.
    if (folder.get() < 0)
        return why.empty() ? std::nullopt : ignored(why);
    // Non-blocking: a FIFO must not hold up the program until someone writes to it.
    const Descriptor file(
        openat(folder.get(), place->name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        return ignored(errno == ELOOP ? "it is a link" : std::strerror(errno));
    }
    struct stat status {};
    if (fstat(file.get(), &status) != 0)
        return ignored(std::strerror(errno));
    // With O_NONBLOCK, opening a FIFO has already returned at once; this check stops a FIFO or a
    // device before read.
    if (!S_ISREG(status.st_mode))
        return ignored("it is not a regular file");
    if (status.st_uid != geteuid())
        return ignored("it belongs to another user");
    // Tokens are short; anything longer is not one of ours.
    char buffer[256];
    // A single read of at most 256 bytes. A read that fills the whole buffer means the file may be
    // longer, and it is refused below.
    const ssize_t size = read(file.get(), buffer, sizeof buffer);
    if (size < 0)
        return ignored(std::strerror(errno));
    std::string_view text(buffer, std::size_t(size));
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    // Example: "abc\n" trims to abc and is returned. A full 256-byte read, white space alone, or a
    // space inside the token is refused.
    if (size == ssize_t(sizeof buffer) || text.empty() ||
        !std::all_of(text.begin(), text.end(), isTokenCharacter))
        return ignored("it holds no token");
    return std::string(text);
}

bool writeRestoreToken(const std::string &path, const std::string &token, std::string &error) {
    const std::optional<Place> place = placeOf(path);
    if (!place) {
        error = "no folder for the screen-cast permission";
        return false;
    }
    // Missing folders are made private, as the XDG base directories ask; our
    // own is made private even when it was there before, unless it is not ours.
    if (!makeFolders(place->folder, 0700, error))
        return false;
    // The folder is opened again after creation. O_NOFOLLOW refuses a link in the last place,
    // fstat checks the owner, and fchmod narrows that same folder to 0700.
    const int folderFd = open(place->folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) {
        error = reason("cannot open", place->folder);
        return false;
    }
    const Descriptor folder(folderFd);
    struct stat status {};
    if (fstat(folder.get(), &status) != 0 || status.st_uid != geteuid()) {
        error = place->folder + " is not the user's own folder";
        return false;
    }
    if (fchmod(folder.get(), 0700) != 0) {
        error = reason("cannot restrict", place->folder);
        return false;
    }
    std::random_device random;
    // The random suffix makes a clash with a leftover unlikely. O_EXCL makes creation fail rather
    // than reuse a file that already exists.
    const std::string temporary = place->name + "." + std::to_string(random());
    const int fd =
        openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = reason("cannot create a file in", place->folder);
        return false;
    }
    // fsync runs before the rename so that the renamed file holds the whole token. renameat then
    // replaces any old token in one step.
    const bool written = writeAll(fd, token) && fsync(fd) == 0;
    close(fd);
    if (!written || renameat(folder.get(), temporary.c_str(), folder.get(), place->name.c_str()) != 0) {
        error = reason("cannot write", path);
        // The temporary file is removed on any failure, so no partial token is left beside the
        // real name.
        unlinkat(folder.get(), temporary.c_str(), 0);
        return false;
    }
    return true;
}

bool forgetRestoreToken(const std::string &path, std::string &error) {
    const std::optional<Place> place = placeOf(path);
    // A path with no folder has nothing to remove.
    if (!place)
        return true;
    std::string why;
    const Descriptor folder(openOwnFolder(place->folder, why));
    // A folder that fails its checks is an error. A missing one gives descriptor -1 with an empty
    // why and counts as removed.
    if (!why.empty()) {
        error = "cannot remove " + path + ": " + why;
        return false;
    }
    // A file that is already gone counts as removed.
    if (folder.get() >= 0 && unlinkat(folder.get(), place->name.c_str(), 0) != 0 && errno != ENOENT) {
        error = reason("cannot remove", path);
        return false;
    }
    return true;
}

} // namespace platform::wayland
