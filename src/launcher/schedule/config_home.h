// Where the desktop keeps a user's own settings files (XDG's config home).
#pragma once

#include <string>

namespace tessaron::launcher {

// `given` when it isn't empty (tests name their own), else $XDG_CONFIG_HOME
// when it is an absolute path, else ~/.config.
std::string configHome(const std::string& given);

}  // namespace tessaron::launcher
