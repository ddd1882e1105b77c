#include "app/desktop/log_outputs.h"

#include <fmt/format.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <ctime>
#include <filesystem>

#include "common/text.h"
#include "common/words.h"
#include "platform/files.h"
#include "platform/outputs.h"
#include "platform/system.h"

namespace tessaron::app {

namespace {

constexpr std::uintmax_t kLogLimit = 1048576;

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool lostOutput(std::string_view system, int fd) {
  auto kind = platform::outputKind(fd);
  if (kind == platform::OutputKind::Absent) return true;
  if (system == "windows") return false;
  return kind == platform::OutputKind::Socket || kind == platform::OutputKind::NullDevice;
}

Result<std::string> launcherLogPath(std::string_view system, const EnvReader& getenv, const HomeFinder& home, bool staging) {
  std::string folder = getenv("MORVALE_LAUNCHER_ROOT").value_or("");
  if (folder.empty()) {
    auto r = rootFor(system, getenv, home, staging);
    if (!r) return failure(r.error());
    if (system == "windows") return *r + "\\launcher.log";
    folder = *r;
  } else if (auto whole = platform::absolutePath(folder)) {
    // The crash notice names the log's full path, wherever it was started.
    folder = *whole;
  }
  return platform::joinPath(folder, "launcher.log");
}

Result<int> openLauncherLog(const std::string& path) {
  namespace fs = std::filesystem;
  std::string folder = platform::fsText(platform::fsPath(path).parent_path());
  if (!folder.empty())
    if (auto r = platform::makeDirs(folder, 0755); !r) return failure(r.error());
  std::error_code ec;
  auto log = platform::fsPath(path);
  if (auto size = fs::file_size(log, ec); !ec && size > kLogLimit)
    fs::rename(log, log.parent_path() / "launcher.old.log", ec);  // a failure keeps appending
  return platform::openAppend(path, 0600);
}

std::string rfc3339Local(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
  // The local time read back as if it were UTC, less the moment itself.
  std::tm copy = local;
  long offset = static_cast<long>(_mkgmtime(&copy) - t);
#else
  ::localtime_r(&t, &local);
  long offset = local.tm_gmtoff;
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  if (offset == 0) return std::string(stamp) + "Z";
  char sign = offset < 0 ? '-' : '+';
  offset = offset < 0 ? -offset : offset;
  return fmt::format("{}{}{:02d}:{:02d}", stamp, sign, offset / 3600, offset % 3600 / 60);
}

std::string logStartLine(std::chrono::system_clock::time_point when, std::string_view build, const std::vector<std::string>& args) {
  std::string words = "[";
  for (std::size_t i = 0; i < args.size(); ++i) words += (i ? " " : "") + quote(args[i]);
  words += "]";
  return fmt::format("--- {} tessaron-launcher build {} {}\n", rfc3339Local(when), parseUint64(build).value_or(0), words);
}

std::string logEndLine(std::chrono::system_clock::time_point when, int code) {
  return fmt::format("--- {} tessaron-launcher ended with code {}\n", rfc3339Local(when), code);
}

LogOutputs logOutputs(std::string_view system, const BuildSettings& bs, const std::vector<std::string>& args) {
  std::string path;
  int fd = -1;
  auto where = launcherLogPath(system, platform::getEnv, platform::homeDir, bs.channel == "staging");
  if (where) {
    if (auto opened = openLauncherLog(*where)) {
      fd = *opened;
      path = *where;
    }
  }
  auto none = [](int) { return false; };
  if (fd < 0) {
    auto null = platform::openNullDevice();
    if (!null) return {"", none};
    fd = *null;
  }
  if (!platform::redirectOutputs(fd)) return {"", none};
  if (path.empty()) return {"", none};
  // A full disk takes the log's lines: then it records nothing, and the
  // crash notice must not send the player to it.
  bool started = writeAll(1, logStartLine(std::chrono::system_clock::now(), bs.launcherBuild, args));
  return {path, [started](int code) { return writeAll(1, logEndLine(std::chrono::system_clock::now(), code)) && started; }};
}

std::string crashNotice(std::string_view supportEmail, const std::string& logPath) {
  if (!logPath.empty())
    return tr(
        "Something went wrong, and Tessaron Launcher had to stop.\n\n"
        "Please start it again. If a new version of Morvale caused this, the launcher goes back to the version that worked.\n\n"
        "If it keeps happening, email us at {email} and attach this file, which records what went wrong:\n{file}",
        arg("email", supportEmail), arg("file", logPath));
  return tr(
      "Something went wrong, and Tessaron Launcher had to stop.\n\n"
      "Please start it again. If a new version of Morvale caused this, the launcher goes back to the version that worked.\n\n"
      "If it keeps happening, email us at {email} and tell us what you were doing. The launcher couldn't save a record of what "
      "went wrong this time.",
      arg("email", supportEmail));
}

OutputsEnd outputs(const BuildSettings& bs, const std::vector<std::string>& args, const MessageBoxFn& messageBox, unsigned closed) {
  auto system = platform::systemName();
  auto lost = [&](int fd) { return (closed >> fd & 1u) != 0 || lostOutput(system, fd); };
  // Only a start with nowhere at all to write (the desktop's) gets the log
  // and the notice. One output led nowhere by the caller, as in
  // `status 2>/dev/null | cat`, keeps the other where it is, and what goes
  // to the lost one is dropped as the caller asked.
  if (!lost(1) || !lost(2)) return [](int) {};
  auto log = logOutputs(system, bs, args);
  // The log is for support: it stays in English whatever the player reads.
  outputsGoToLog(true);
  std::string email(bs.supportEmail);
  return [log, email, messageBox](int code) {
    bool recorded = log.end(code);
    // A launcher the session stopped (a logout) ended as asked: no notice pops up.
    if (code != 0 && messageBox && !platform::stoppedBySession())
      messageBox(std::string(kCrashTitle), crashNotice(email, recorded ? log.path : ""));
  };
}

}  // namespace tessaron::app
