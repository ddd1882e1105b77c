// The job in the system's own scheduler, against a real systemd user
// instance: made and removed as the setting says, its units checked by
// systemd-analyze, and its command run by systemd as systemd reads it.
#include "launcher/schedule/scheduler_job.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "launcher/engine/window_options.h"
#include "launcher/errors/errors.h"
#include "launcher/schedule/autostart.h"
#include "support/release_fixture.h"
#include "support/user_systemd.h"
#include "support/version_fixture.h"

namespace tessaron::launcher {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Sets an environment variable for one test, and puts it back.
struct EnvFor {
  std::string name;
  std::optional<std::string> was;
  EnvFor(std::string n, const std::optional<std::string>& value) : name(std::move(n)) {
    if (const char* v = ::getenv(name.c_str())) was = v;
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  ~EnvFor() {
    if (was)
      ::setenv(name.c_str(), was->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
};

// Where no systemd user instance answers (containers, mostly): the job
// isn't made, the words say why, and nothing is written.
TEST(SchedulerJob, WithoutAUserInstanceTheSettingSaysSoAndNothingIsWritten) {
  TempDir dir;
  fs::create_directories(dir / "run");
  EnvFor runtime("XDG_RUNTIME_DIR", dir / "run");
  EnvFor bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  auto scheduler = systemScheduler(dir / "config");
  auto reach = scheduler->reachable();
  ASSERT_FALSE(reach);
  EXPECT_EQ(*outerWords(reach.error()),
            "Updates with the window closed need the system's scheduler (a systemd user instance), and none can be reached on this "
            "computer: games update while the launcher is open.");
  EXPECT_FALSE(scheduler->install({"/usr/bin/tessaron-launcher", {"-all", "-scheduled", "update"}, {}}));
  EXPECT_FALSE(fs::exists(dir / "config/systemd"));
  EXPECT_FALSE(scheduler->installed());
  EXPECT_TRUE(scheduler->remove()) << "nothing to remove is no failure";
}

TEST(SchedulerJob, TheTimerIsMadeCheckedRunAndRemovedThroughARealUserInstance) {
  TempDir dir;
  testing::UserSystemd systemd(dir / "systemd");
  if (!systemd.up()) GTEST_SKIP() << systemd.why();
  EnvFor runtime("XDG_RUNTIME_DIR", systemd.runtimeDir);

  // A game to update, and a program path a unit must quote.
  testing::ReleaseHost host;
  testing::Publisher pub{host};
  std::string root = dir / "data";
  testing::Launch launch{root, pub.releaseURL()};
  pub.publish(testing::Publisher::manifest(1, "1.0", pub.game("v1", "exit=0")));
  ASSERT_EQ(launch({"update"}).code, 0);
  pub.publish(testing::Publisher::manifest(2, "2.0", pub.game("v2", "exit=0")));
  WindowOptions options;
  options.AutoUpdate = "closed";
  options.UpdateFrom = "23:15";
  options.UpdateUntil = "01:45";
  ASSERT_TRUE(SaveWindowOptions(root, options));
  // A home named with a quote: systemd refuses such a program path, so the
  // unit starts it through the shell.
  std::string program = dir / "a \"b%c $HOME/tessaron-launcher";
  fs::create_directories(fs::path(program).parent_path());
  fs::copy_file(TEST_LAUNCHER_PATH, program);
  ScheduledRun run{program,
                   {"-root", root, "-manifest-url", pub.releaseURL(), "-catalogue-url=", "-all", "-scheduled", "update"},
                   UpdateHours::of(options)};

  auto scheduler = systemScheduler(systemd.configHome);
  ASSERT_TRUE(scheduler->reachable()) << scheduler->reachable().error().text();
  auto made = scheduler->install(run);
  ASSERT_TRUE(made) << made.error().text();
  std::string units = systemd.configHome + "/systemd/user/";
  std::string timer = testing::readText(units + "tessaron-launcher-update.timer");
  EXPECT_NE(timer.find("\nOnCalendar=*-*-* 23:15:00\nRandomizedDelaySec=75min\n"), std::string::npos) << timer;
  EXPECT_NE(timer.find("\nPersistent=true\n"), std::string::npos);
  EXPECT_TRUE(scheduler->installed());
  EXPECT_EQ(systemd.systemctl({"is-enabled", "tessaron-launcher-update.timer"}).out, "enabled\n");
  auto listed = systemd.systemctl({"list-timers", "--all"});
  EXPECT_NE(listed.out.find("tessaron-launcher-update.timer"), std::string::npos) << listed.out;
  auto verify = testing::runProgram(
      "/usr/bin/systemd-analyze",
      {"verify", "--user", "--man=no", units + "tessaron-launcher-update.service", units + "tessaron-launcher-update.timer"},
      systemd.env());
  EXPECT_EQ(verify.code, 0) << verify.out << verify.err;
  EXPECT_EQ(verify.err, "");

  // The service's command as systemd reads it: the game is updated.
  auto started = systemd.systemctl({"start", "tessaron-launcher-update.service"});
  EXPECT_EQ(started.code, 0) << started.err << systemd.systemctl({"status", "tessaron-launcher-update.service"}).out
                             << (fs::exists(root + "/launcher.log") ? testing::readText(root + "/launcher.log") : "");
  EXPECT_EQ(testing::readState(root).Current->Version, "2.0");

  // Off: disabled and its files gone; a file of the player's own there is
  // never taken for the launcher's.
  ASSERT_TRUE(scheduler->remove());
  EXPECT_FALSE(fs::exists(units + "tessaron-launcher-update.timer"));
  EXPECT_FALSE(fs::exists(units + "tessaron-launcher-update.service"));
  EXPECT_NE(systemd.systemctl({"is-enabled", "tessaron-launcher-update.timer"}).code, 0);
  testing::writeText(units + "tessaron-launcher-update.timer", "[Timer]\nOnCalendar=daily\n");
  auto refused = scheduler->install(run);
  ASSERT_FALSE(refused);
  EXPECT_NE(outerWords(refused.error())->english().find("is a file of yours, not the launcher's"), std::string::npos);
  ASSERT_TRUE(scheduler->remove());
  EXPECT_EQ(testing::readText(units + "tessaron-launcher-update.timer"), "[Timer]\nOnCalendar=daily\n");
}

// The autostart entry: its Exec read back by the desktop's own reader
// (gio launch, as a session starts it) starts the program with its words.
TEST(StartWithComputer, TheEntryStartsTheProgramWithItsWordsAndOffRemovesOnlyItsOwn) {
  TempDir dir;
  auto autostart = startWithComputer(dir / "config");
  // (A % in the program's own path is written as the format says, but GLib
  // looks for the program before it reads %% back: only arguments hold one here.)
  std::string program = dir / "q\"$x `b` \\d/prog";
  fs::create_directories(fs::path(program).parent_path());
  testing::writeText(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n");
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_TRUE(autostart->set(true, program, {"-minimized", "a b", "100%"}));
  EXPECT_TRUE(autostart->on());
  std::string entry = dir / "config/autostart/tessaron-launcher.desktop";
  auto valid = testing::runProgram("/usr/bin/desktop-file-validate", {entry});
  EXPECT_EQ(valid.code, 0) << valid.out << valid.err;
  auto launched = testing::runProgram("/usr/bin/gio", {"launch", entry});
  ASSERT_EQ(launched.code, 0) << launched.err;
  std::string args = fs::path(program).parent_path() / "args";
  for (int i = 0; i < 100 && !fs::exists(args); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(testing::readText(args), "-minimized\na b\n100%\n");
  // A launcher removed since: the entry starts nothing.
  fs::rename(program, program + ".gone");
  EXPECT_NE(testing::runProgram("/usr/bin/gio", {"launch", entry}).code, 0);
  fs::rename(program + ".gone", program);

  ASSERT_TRUE(autostart->set(false, program, {}));
  EXPECT_FALSE(fs::exists(entry));
  testing::writeText(entry, "[Desktop Entry]\nName=Mine\n");
  EXPECT_FALSE(autostart->on());
  EXPECT_TRUE(autostart->set(false, program, {}));
  EXPECT_FALSE(autostart->set(true, program, {}));
  EXPECT_EQ(testing::readText(entry), "[Desktop Entry]\nName=Mine\n");
}

}  // namespace
}  // namespace tessaron::launcher
