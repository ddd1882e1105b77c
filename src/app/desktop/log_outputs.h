// Where the launcher's lines go when it was started without a console (from
// the desktop): a log file in the data folder, with start and end lines, and a
// crash notice naming that file when the launcher ends with a failure.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/build_settings.h"
#include "app/data_folder.h"
#include "common/error.h"

namespace tessaron::app {

using MessageBoxFn = std::function<void(const std::string& title, const std::string& text)>;
using OutputsEnd = std::function<void(int code)>;

// Decides where the outputs go, before anything else runs. The answer is
// called with the exit code just before the process ends. `closed` has bit n
// set for each standard descriptor n that was closed when the process began.
OutputsEnd outputs(const BuildSettings& bs, const std::vector<std::string>& args, const MessageBoxFn& messageBox, unsigned closed = 0);

// Whether output `fd` leads nowhere a person can read.
bool lostOutput(std::string_view system, int fd);

struct LogOutputs {
  std::string path;  // empty when no log file could be made
  // Writes the end line; answers whether the log now holds the whole run
  // (its start line and its end line were both written).
  std::function<bool(int code)> end;
};
// Points both outputs at the log (or, failing that, at the null device) and
// writes the start line.
LogOutputs logOutputs(std::string_view system, const BuildSettings& bs, const std::vector<std::string>& args);

// The log's path: in MORVALE_LAUNCHER_ROOT when set, else in the default data folder.
Result<std::string> launcherLogPath(std::string_view system, const EnvReader& getenv, const HomeFinder& home, bool staging);

// Makes the log's folder, moves a log over 1 MiB aside to launcher.old.log,
// and opens launcher.log for appending.
Result<int> openLauncherLog(const std::string& path);

// The log's lines, with `when` in local time.
std::string logStartLine(std::chrono::system_clock::time_point when, std::string_view build, const std::vector<std::string>& args);
std::string logEndLine(std::chrono::system_clock::time_point when, int code);
// RFC 3339 to the second with the zone: "Z" for UTC, else an offset like +01:00.
std::string rfc3339Local(std::chrono::system_clock::time_point when);

// The system's message box (through the graphical module); nothing when no
// window can open.
void systemMessageBox(const std::string& title, const std::string& text);

inline constexpr std::string_view kCrashTitle = "Tessaron Launcher";
// The crash notice's text, with the log's path or, when there is none, the
// words for a launcher that couldn't keep a record.
std::string crashNotice(std::string_view supportEmail, const std::string& logPath);

}  // namespace tessaron::app
