#pragma once

// The screen-cast permission's restore token. It lets the program capture the
// screen without asking again, so it is kept like a password: a folder only
// the user may enter, a file only the user may read, replaced in one step.
// It is trusted only where nobody else could have put it, as ssh trusts its
// keys: a regular file of the user's in a folder of the user's that nobody
// else may write to, reached without following a link.

#include <optional>
#include <string>

namespace platform::wayland {

// $XDG_STATE_HOME/pipetto/screencast-token, or ~/.local/state/pipetto/...
// when XDG_STATE_HOME is unset or relative; empty when neither is known.
std::string restoreTokenPath();

// The stored token without surrounding white space; nothing when there is
// none. A file that is there but not to be trusted, or that holds no token,
// gives nothing and a one-line reason naming it in `problem`. Never waits:
// a FIFO or a device is refused before it is read.
std::optional<std::string> readRestoreToken(const std::string &path, std::string &problem);

// Stores the token at `path`, creating its folder (0700) as needed; the file
// is 0600 and replaced atomically. Returns false with a one-line reason.
bool writeRestoreToken(const std::string &path, const std::string &token, std::string &error);

// Removes a stored token the desktop no longer accepts; false with a reason.
bool forgetRestoreToken(const std::string &path, std::string &error);

} // namespace platform::wayland
