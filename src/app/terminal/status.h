// The plain-text status of a game and of the launcher itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/writer.h"
#include "launcher/engine/launcher.h"

namespace tessaron::app {

// The launcher's record of its own builds, as far as `status` shows it.
struct LauncherStatus {
  std::uint64_t kept = 0;
  std::vector<std::uint64_t> bad;
};

void printLauncherStatus(Writer& out, std::uint64_t build, const LauncherStatus& self);
int printStatus(launcher::Launcher& l, const std::string& game, Writer& out, Writer& err);
int listGames(const Scope& scope, launcher::Launcher& l, Writer& out, Writer& err);

}  // namespace tessaron::app
