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
  // Downloads and updates. Each is absent from the file while it is the
  // default, and a launcher that doesn't know one skips it.
  int QueueMax = 1;                      // downloads at once, 1 to 3
  bool ResumeOff = false;                // work stopped by a close or a kill waits for the player
  std::string AutoUpdate;                // "open" (the default, also when empty), "closed" (also with the window closed) or "never"
  std::string UpdateFrom;                // the hours of updates with the window closed, "HH:MM" ("02:00" when empty)
  std::string UpdateUntil;               // ("06:00" when empty)
  std::vector<std::string> ManualGames;  // games the player keeps from updating by themselves
  bool PlayPauseOff = false;             // downloads go on while a game plays
  bool NotificationsOff = false;
  bool StartWithComputer = false;
  // The window's language, a tag like "de"; empty: the system's.
  std::string Language;
  // The page's size in percent (Ctrl + and Ctrl −); 100 when absent.
  int Zoom = 100;

  std::string autoUpdate() const { return AutoUpdate == "closed" || AutoUpdate == "never" ? AutoUpdate : "open"; }
  std::string updateFrom() const { return UpdateFrom.empty() ? "02:00" : UpdateFrom; }
  std::string updateUntil() const { return UpdateUntil.empty() ? "06:00" : UpdateUntil; }
  bool updatesByItself(const std::string& game) const;

  template <class F>
  void fields(F&& f) {
    f("verbose_log", VerboseLog);
    f("usage_data_off", UsageDataOff);
    f("download_limit", DownloadLimit);
    f("playtime_off", PlaytimeOff);
    f("queue_max", QueueMax);
    f("resume_off", ResumeOff);
    f("auto_update", AutoUpdate);
    f("update_from", UpdateFrom);
    f("update_until", UpdateUntil);
    f("manual_games", ManualGames);
    f("play_pause_off", PlayPauseOff);
    f("notifications_off", NotificationsOff);
    f("start_with_computer", StartWithComputer);
    f("language", Language);
    f("zoom", Zoom);
  }
};

// The arguments that start the first game with a fuller log.
inline const std::vector<std::string> VerboseLogArgs = {"--", "--verbose-log"};

WindowOptions LoadWindowOptions(const std::string& folder);
// A language tag as a setting may hold one: letters and digits in parts of
// at most 8 joined by hyphens ("de", "pt-BR"), at most 35 in all.
bool languageTag(std::string_view tag);
// The page's sizes, from 50 % to 200 %, in the steps Ctrl + and Ctrl − take.
inline constexpr int kZoomSteps[] = {50, 67, 80, 90, 100, 110, 125, 150, 175, 200};
// "HH:MM" (24 hours) as minutes after midnight; nothing when it doesn't read.
std::optional<int> clockTime(std::string_view hhmm);
Status SaveWindowOptions(const std::string& folder, const WindowOptions& options);

using EnvReader = std::function<std::optional<std::string>(const std::string&)>;

// The game engine's log folder for a project, or empty when it can't be found.
std::string GameLogFolder(std::string_view system, const EnvReader& getenv, const std::string& name);

}  // namespace tessaron::launcher
