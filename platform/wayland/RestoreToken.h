#pragma once

// The screen-cast permission's restore token. It lets the program capture the
// screen without asking again, so it is kept like a password: a folder only
// the user may enter, a file only the user may read, replaced in one step.

#include <optional>
#include <string>

namespace platform::wayland {

// $XDG_STATE_HOME/pipetto/screencast-token, or ~/.local/state/pipetto/...
// when XDG_STATE_HOME is unset or relative; empty when neither is known.
std::string restoreTokenPath();

// The stored token; nothing when there is none or it cannot be read.
std::optional<std::string> readRestoreToken(const std::string &path);

// Stores the token at `path`, creating its folder (0700) as needed; the file
// is 0600 and replaced atomically. Returns false with a one-line reason.
bool writeRestoreToken(const std::string &path, const std::string &token, std::string &error);

} // namespace platform::wayland
