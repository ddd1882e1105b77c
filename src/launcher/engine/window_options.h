// The player's two window choices, kept beside the install, and where the
// game writes its own logs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tessaron::launcher {

struct WindowOptions {
  bool VerboseLog = false;
  bool UsageDataOff = false;
  // Package downloads' speed limit in bytes per second; 0 (or absent) for
  // none. Launchers that don't know the field skip it.
  std::int64_t DownloadLimit = 0;
  // "Keep my playtime" switched off: no playtime is kept, and what was is forgotten.
  bool PlaytimeOff = false;

  template <class F>
  void fields(F&& f) {
    f("verbose_log", VerboseLog);
    f("usage_data_off", UsageDataOff);
    f("download_limit", DownloadLimit);
    f("playtime_off", PlaytimeOff);
  }
};

// The arguments that start the first game with a fuller log.
inline const std::vector<std::string> VerboseLogArgs = {"--", "--verbose-log"};

WindowOptions LoadWindowOptions(const std::string& folder);
Status SaveWindowOptions(const std::string& folder, const WindowOptions& options);

using EnvReader = std::function<std::optional<std::string>(const std::string&)>;

// The game engine's log folder for a project, or empty when it can't be found.
std::string GameLogFolder(std::string_view system, const EnvReader& getenv, const std::string& name);

}  // namespace tessaron::launcher
