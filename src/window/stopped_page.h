// The page shown in place of the launcher's page while its web process keeps
// ending and its next load waits: what happened, when it loads again, and a
// way to close the window, which has no title bar of the system's.
#pragma once

#include <chrono>
#include <string>

namespace tessaron::window {

std::string stoppedPage(std::chrono::seconds wait);

}  // namespace tessaron::window
