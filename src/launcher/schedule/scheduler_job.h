// The job in the system's own scheduler that updates games with the
// launcher's window closed: it runs `tessaron-launcher -all -scheduled
// update` in the hours the player chose, and a run missed while the computer
// was off runs when it next starts. On Linux a systemd user timer in
// ~/.config/systemd/user/, on Windows a Task Scheduler task. The launcher
// removes only the files and the task it made itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "launcher/schedule/update_hours.h"

namespace tessaron::launcher {

inline constexpr std::string_view kUpdateUnit = "tessaron-launcher-update";

// What the job runs and when.
struct ScheduledRun {
  std::string program;            // the launcher's program file
  std::vector<std::string> args;  // its words: flags, then -all -scheduled update
  UpdateHours hours;
};

class SystemScheduler {
 public:
  virtual ~SystemScheduler() = default;
  // Nothing when the scheduler can be reached; else why not, in plain words
  // (the error's `said`), and the setting stays off.
  virtual Status reachable() = 0;
  virtual Status install(const ScheduledRun& run) = 0;
  // Removes the job, when the launcher made one.
  virtual Status remove() = 0;
  virtual bool installed() = 0;
  // Where the job is, for the player: a folder, or the task's name.
  virtual std::string where() = 0;
};

// This system's scheduler: systemd's user instance on Linux (its unit
// files in `configHome`/systemd/user; empty: $XDG_CONFIG_HOME, else
// ~/.config), Task Scheduler on Windows.
std::unique_ptr<SystemScheduler> systemScheduler(const std::string& configHome = "");

// The texts of the systemd units: the service runs the launcher once, the
// timer starts it in the hours, spread over their first half (so a whole
// town's computers don't all ask the servers at 02:00), and catches a run
// missed while the computer was off.
std::string serviceUnit(const ScheduledRun& run);
std::string timerUnit(const UpdateHours& hours);
// One word of a unit's command line, quoted as systemd reads it; `expanded`:
// a word systemd searches for variables (an argument, not the program).
std::string systemdWord(std::string_view word);
std::string systemdWord(std::string_view word, bool expanded);
// A unit's value with its % written as systemd reads back a %.
std::string specifiersKept(std::string_view text);

// Task Scheduler's description of the same job (UTF-16 when written).
std::string taskXML(const ScheduledRun& run);

// The first line of every file the launcher writes for the job: what it
// removes is only what starts with it.
inline constexpr std::string_view kWrittenBy = "# Written by Tessaron Launcher for updates with its window closed; its setting removes it.";

}  // namespace tessaron::launcher
