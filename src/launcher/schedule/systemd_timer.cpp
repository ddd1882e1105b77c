// The job as a systemd user timer: two unit files in the user's own unit
// folder, enabled through the user's systemd instance (systemctl --user).
#include <fmt/format.h>

#include <cerrno>

#include "common/text.h"
#include "launcher/schedule/config_home.h"
#include "launcher/schedule/scheduler_job.h"
#include "platform/files.h"
#include "platform/posix_io.h"
#include "platform/process.h"
#include "platform/system.h"

namespace tessaron::launcher {

namespace {

constexpr std::string_view kNoScheduler =
    N_("Updates with the window closed need the system's scheduler (a systemd user instance), and none can be reached on this computer: "
       "games update while the launcher is open.");

// A program found in PATH, as a shell would find it.
std::string inPath(const std::string& name) {
  // The usual system folders stand in when PATH isn't set at all; a PATH that is set but empty
  // finds nothing.
  std::string path = platform::getEnv("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t at = 0;
  // The last entry has no colon after it, so `end` becomes the size and `at` one more, which ends
  // the loop. For "/a:/b", of size 5, `at` goes 0, 3, 6.
  while (at <= path.size()) {
    std::size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(at, end - at);
    at = end + 1;
    // A shell takes an empty entry as the current folder; here it is skipped, so the result
    // doesn't depend on where the launcher was started.
    if (dir.empty()) continue;
    std::string candidate = platform::joinPath(dir, name);
    if (platform::isRegularFile(candidate)) return candidate;
  }
  return {};
}

class SystemdTimer final : public SystemScheduler {
 public:
  explicit SystemdTimer(std::string configHome) : configHome_(std::move(configHome)) {}

  Status reachable() override {
    // This query changes nothing but needs an answer from the user's instance, so it also fails
    // where systemctl is installed and no instance runs.
    auto r = systemctl({"show-environment"});
    if (r) return {};
    return failure(Error::said(Words(kNoScheduler), r.error()));
  }

  // Also serves to change the hours: files the launcher wrote earlier pass the ownership check and
  // are replaced.
  Status install(const ScheduledRun& run) override {
    if (auto r = reachable(); !r) return r;
    std::string dir = unitDir();
    if (auto r = platform::makeDirs(dir, 0755); !r) return r;
    // Files of the same names that the launcher didn't write are the
    // player's own: left as they are, and the setting says so.
    for (const char* kind : {".service", ".timer"}) {
      // Both names are checked before either file is written, so a refusal leaves no lone half of
      // the pair behind.
      std::string path = unitPath(kind);
      if (platform::exists(path) && !ours(path))
        return failure(Error::said(sayf("{} is a file of yours, not the launcher's: the launcher leaves it as it is. Remove it, then "
                                        "choose this again.",
                                        path),
                                   Error::make(fmt::format("{} was not written by the launcher", path))));
    }
    if (auto r = platform::writeFileAtomic(unitPath(".service"), serviceUnit(run), 0644); !r) return r;
    if (auto r = platform::writeFileAtomic(unitPath(".timer"), timerUnit(run.hours), 0644); !r) return r;
    // systemd must read the new files before the timer can be enabled from them.
    if (auto r = systemctl({"daemon-reload"}); !r) return r;
    // `enable` brings the timer back at later logins, `--now` also starts it in this one. Only the
    // timer is named, since it is what starts the service.
    if (auto r = systemctl({"enable", "--now", std::string(kUpdateUnit) + ".timer"}); !r) return r;
    return {};
  }

  Status remove() override {
    bool any = false;
    for (const char* kind : {".service", ".timer"}) any = any || (platform::exists(unitPath(kind)) && ours(unitPath(kind)));
    // With no file of the launcher's there is nothing to undo, and systemctl isn't called: a timer
    // of the player's own under this name keeps running.
    if (!any) return {};
    // Without a reachable instance there is nothing to stop; the files go anyway.
    (void)systemctl({"disable", "--now", std::string(kUpdateUnit) + ".timer"});
    // Ownership is asked again for each file, because one of the pair may be the player's while
    // the other is the launcher's.
    for (const char* kind : {".service", ".timer"}) {
      std::string path = unitPath(kind);
      // errno is read straight after the failed removal, before another call can change it.
      if (platform::exists(path) && ours(path) && platform::removePath(path) != 0)
        return failure(platform::systemError("remove", path, errno));
    }
    (void)systemctl({"daemon-reload"});
    return {};
  }

  // Judged by the timer's file alone, without asking systemd, so it also answers when no instance
  // can be reached.
  bool installed() override { return platform::exists(unitPath(".timer")) && ours(unitPath(".timer")); }
  std::string where() override { return unitPath(".timer"); }

 private:
  std::string unitDir() const { return platform::joinPath(configHome(configHome_), "systemd/user"); }
  std::string unitPath(const char* kind) const { return platform::joinPath(unitDir(), std::string(kUpdateUnit) + kind); }
  // A file that can't be read counts as not the launcher's, so install refuses to replace it and
  // remove leaves it alone. The mark stands at the very start, so the first 64 KiB are more than
  // enough.
  static bool ours(const std::string& path) {
    auto text = platform::readFile(path, 64 << 10);
    return text && text->starts_with(kWrittenBy);
  }

  // Runs one command to its end and blocks until then. `args` must not be empty, as its first word
  // names the command in the error.
  Status systemctl(std::vector<std::string> args) {
    std::string program = inPath("systemctl");
    if (program.empty()) return failure(Error::make("systemctl isn't installed"));
    platform::SpawnSpec cmd;
    cmd.program = program;
    // Without a terminal to answer on, a password prompt would hang the launcher, so none may be
    // asked.
    cmd.args = {"--user", "--no-ask-password"};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    cmd.env = platform::environment();
    if (!configHome_.empty()) cmd.env.push_back("XDG_CONFIG_HOME=" + configHome_);
    // Both output streams share one writer, so the error text is found whichever of them systemctl
    // used.
    auto out = std::make_shared<StringWriter>();
    cmd.out = out;
    cmd.err = out;
    cmd.noInput = true;
    auto child = platform::spawn(cmd);
    if (!child) return failure(child.error());
    auto st = (*child)->wait();
    if (st.code == 0) return {};
    std::string said(trimSpace(out->str()));
    // Only the first line goes into the error, to keep it to a single sentence.
    if (auto nl = said.find('\n'); nl != std::string::npos) said = said.substr(0, nl);
    return failure(Error::make(fmt::format("systemctl --user {} ended with {}: {}", args.front(), st.code, said)));
  }

  // Empty means the user's usual config home, worked out by configHome on each use.
  std::string configHome_;
};

}  // namespace

std::unique_ptr<SystemScheduler> systemScheduler(const std::string& configHome) { return std::make_unique<SystemdTimer>(configHome); }

}  // namespace tessaron::launcher
