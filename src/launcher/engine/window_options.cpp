#include "launcher/engine/window_options.h"

#include "common/json.h"
#include "platform/files.h"

namespace tessaron::launcher {

WindowOptions LoadWindowOptions(const std::string& folder) {
  WindowOptions o;
  auto data = platform::readFile(platform::joinPath(folder, "window-options.json"));
  if (!data) return o;
  if (!json::read(*data, o)) return WindowOptions{};
  if (o.DownloadLimit < 0) o.DownloadLimit = 0;
  if (o.DownloadLimit > 0 && o.DownloadLimit < 1024) o.DownloadLimit = 1024;  // the lowest limit the flag takes
  return o;
}

Status SaveWindowOptions(const std::string& folder, const WindowOptions& options) {
  if (folder.empty())
    return failure(
        Error::said("The launcher has nowhere to save its settings.", Error::make("the launcher has no folder to keep its choices in")));
  std::vector<std::string> members;
  if (options.VerboseLog) members.push_back("\"verbose_log\":true");
  if (options.UsageDataOff) members.push_back("\"usage_data_off\":true");
  if (options.DownloadLimit > 0) members.push_back("\"download_limit\":" + std::to_string(options.DownloadLimit));
  if (options.PlaytimeOff) members.push_back("\"playtime_off\":true");
  std::string text = "{";
  for (std::size_t i = 0; i < members.size(); ++i) text += (i ? "," : "") + members[i];
  text += "}\n";
  if (auto r = platform::makeDirs(folder, 0755); !r) return r;
  return platform::writeFileAtomic(platform::joinPath(folder, "window-options.json"), text, 0644);
}

std::string GameLogFolder(std::string_view system, const EnvReader& getenv, const std::string& name) {
  auto env = [&](const char* n) { return getenv(n).value_or(""); };
  if (system == "windows") {
    std::string appdata = env("APPDATA");
    while (!appdata.empty() && appdata.back() == '\\') appdata.pop_back();
    if (appdata.empty()) return {};
    return appdata + "\\Godot\\app_userdata\\" + name + "\\logs";
  }
  if (system == "darwin") {
    std::string home = env("HOME");
    if (home.empty()) return {};
    return home + "/Library/Application Support/Godot/app_userdata/" + name + "/logs";
  }
  std::string base = env("XDG_DATA_HOME");
  if (base.empty()) {
    std::string home = env("HOME");
    if (home.empty()) return {};
    base = platform::joinPath(home, ".local/share");
  }
  return platform::joinPath(base, "godot/app_userdata/" + name + "/logs");
}

}  // namespace tessaron::launcher
