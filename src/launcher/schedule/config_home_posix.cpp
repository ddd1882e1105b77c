/*
 * Picks the folder from the first source that fits and never fails: with no home folder known, it
 * answers .config under the root.
 */
#include "launcher/schedule/config_home.h"
#include "platform/files.h"
#include "platform/system.h"

namespace tessaron::launcher {

std::string configHome(const std::string& given) {
  if (!given.empty()) return given;
  auto xdg = platform::getEnv("XDG_CONFIG_HOME");
  if (xdg && !xdg->empty() && xdg->front() == '/') return *xdg;
  auto home = platform::homeDir();
  return platform::joinPath(home ? *home : std::string("/"), ".config");
}

}  // namespace tessaron::launcher
