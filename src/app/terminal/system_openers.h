// What the window opens outside itself: a web page in the player's browser
// and a folder in the file browser, each after its check, without waiting.
#pragma once

#include <string>

#include "common/error.h"

namespace tessaron::app {

// Only an http or https address with a host.
Status systemBrowser(const std::string& address);
// Only a folder that exists.
Status systemFolder(const std::string& folder);

}  // namespace tessaron::app
