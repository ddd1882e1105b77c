/*
 * Loads and saves the launcher's window options as one JSON file, and works out where Godot keeps
 * a game's logs on each system. Loading never fails: a missing or unreadable file gives default
 * options, and a bad value is corrected or cleared by itself while the others stay. Saving leaves
 * out switches that are off and values such as a queue of 1 or a zoom of 100. The clock time and
 * language checks decide what loading keeps, and the language check also guards saving.
 */
#include "launcher/engine/window_options.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "common/json.h"
#include "launcher/release/patterns.h"
#include "platform/files.h"

namespace tessaron::launcher {

WindowOptions LoadWindowOptions(const std::string& folder) {
  WindowOptions o;
  auto data = platform::readFile(platform::joinPath(folder, "window-options.json"));
  if (!data) return o;
  // Returns a fresh object, not `o`, so nothing a failed read may have filled in gets out.
  if (!json::read(*data, o)) return WindowOptions{};
  // A limit of -5 becomes 0 and the next line leaves it there, while 500 is raised to 1024.
  if (o.DownloadLimit < 0) o.DownloadLimit = 0;
  if (o.DownloadLimit > 0 && o.DownloadLimit < 1024) o.DownloadLimit = 1024;  // the lowest limit the flag takes
  o.QueueMax = std::clamp(o.QueueMax, 1, 3);
  // Empty is allowed and stays. The two times are checked separately, so a bad one is cleared
  // without losing the other.
  if (!o.UpdateFrom.empty() && !clockTime(o.UpdateFrom)) o.UpdateFrom.clear();
  if (!o.UpdateUntil.empty() && !clockTime(o.UpdateUntil)) o.UpdateUntil.clear();
  std::erase_if(o.ManualGames, [](const std::string& id) { return !isGameID(id); });
  if (!languageTag(o.Language)) o.Language.clear();
  if (std::find(std::begin(kZoomSteps), std::end(kZoomSteps), o.Zoom) == std::end(kZoomSteps)) o.Zoom = 100;
  return o;
}

// Checks the shape only: parts of one to eight letters or digits, joined by single hyphens, 35
// characters at most. "pt-BR" passes; "-en", "en--US" and "en-" don't.
bool languageTag(std::string_view tag) {
  if (tag.empty() || tag.size() > 35) return false;
  std::size_t part = 0;
  for (char c : tag) {
    if (c == '-') {
      if (part == 0) return false;
      // `part` counts the characters since the last hyphen, so zero at a hyphen or at the end
      // means an empty part.
      part = 0;
    } else if (std::isalnum(static_cast<unsigned char>(c)) && ++part <= 8) {
      continue;
    } else {
      return false;
    }
  }
  return part > 0;
}

bool WindowOptions::updatesByItself(const std::string& game) const {
  return autoUpdate() != "never" && std::find(ManualGames.begin(), ManualGames.end(), game) == ManualGames.end();
}

// Gives minutes since midnight, 0 to 1439: "07:30" is 7 * 60 + 30 = 450, while "7:30" and "24:00"
// give nothing. Midnight is a valid 0, so test whether there is a value, not whether it is zero.
std::optional<int> clockTime(std::string_view hhmm) {
  if (hhmm.size() != 5 || hhmm[2] != ':') return std::nullopt;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(hhmm[0]) || !digit(hhmm[1]) || !digit(hhmm[3]) || !digit(hhmm[4])) return std::nullopt;
  int h = (hhmm[0] - '0') * 10 + (hhmm[1] - '0'), m = (hhmm[3] - '0') * 10 + (hhmm[4] - '0');
  if (h > 23 || m > 59) return std::nullopt;
  return h * 60 + m;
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
  // Clamped here too, since the options needn't have come from loading: 7 is written as 3, and 0
  // as 1.
  if (options.QueueMax != 1) members.push_back("\"queue_max\":" + std::to_string(std::clamp(options.QueueMax, 1, 3)));
  if (options.ResumeOff) members.push_back("\"resume_off\":true");
  // Text goes through the JSON library for its quotes and escapes; the numbers and switches need
  // none.
  auto quoted = [](const std::string& s) { return nlohmann::json(s).dump(); };
  if (options.autoUpdate() != "open") members.push_back("\"auto_update\":" + quoted(options.autoUpdate()));
  if (!options.UpdateFrom.empty()) members.push_back("\"update_from\":" + quoted(options.UpdateFrom));
  if (!options.UpdateUntil.empty()) members.push_back("\"update_until\":" + quoted(options.UpdateUntil));
  if (!options.ManualGames.empty()) members.push_back("\"manual_games\":" + nlohmann::json(options.ManualGames).dump());
  if (options.PlayPauseOff) members.push_back("\"play_pause_off\":true");
  if (options.NotificationsOff) members.push_back("\"notifications_off\":true");
  if (options.StartWithComputer) members.push_back("\"start_with_computer\":true");
  // An empty language fails the check as well, so it writes no member.
  if (languageTag(options.Language)) members.push_back("\"language\":" + quoted(options.Language));
  if (options.Zoom != 100) members.push_back("\"zoom\":" + std::to_string(options.Zoom));
  // With no members this still writes "{}", which replaces the choices saved earlier.
  std::string text = "{";
  for (std::size_t i = 0; i < members.size(); ++i) text += (i ? "," : "") + members[i];
  text += "}\n";
  if (auto r = platform::makeDirs(folder, 0755); !r) return r;
  return platform::writeFileAtomic(platform::joinPath(folder, "window-options.json"), text, 0644);
}

// Returns an empty string when the variables it needs are unset or empty, which `env` treats
// alike.
std::string GameLogFolder(std::string_view system, const EnvReader& getenv, const std::string& name) {
  auto env = [&](const char* n) { return getenv(n).value_or(""); };
  if (system == "windows") {
    // Trailing backslashes are dropped so that joining doesn't double them; a value of nothing but
    // backslashes ends up empty too.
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
  // Every other system name comes here. XDG_DATA_HOME wins when set, and HOME is read only without
  // it: "/home/a" leads to "/home/a/.local/share".
  std::string base = env("XDG_DATA_HOME");
  if (base.empty()) {
    std::string home = env("HOME");
    if (home.empty()) return {};
    base = platform::joinPath(home, ".local/share");
  }
  return platform::joinPath(base, "godot/app_userdata/" + name + "/logs");
}

}  // namespace tessaron::launcher
