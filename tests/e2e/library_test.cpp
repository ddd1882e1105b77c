// Managing the library from the command line: uninstalling a game, and the
// space and playtime that status shows.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "launcher/engine/playtime.h"
#include "launcher/engine/state.h"
#include "launcher/engine/update_lock.h"
#include "launcher/transfer/install_record.h"
#include "platform/process.h"
#include "support/release_fixture.h"
#include "support/version_fixture.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::Launch;
using testing::Publisher;
using testing::ReleaseHost;
using testing::TempDir;

class LibraryTest : public ::testing::Test {
 protected:
  ReleaseHost host;
  Publisher pub{host};
  TempDir dir;
  // Built from `dir` and `pub`, and `pub` from `host`, so these members must stay declared in this
  // order.
  Launch launch{dir / "data", pub.releaseURL()};
  std::string root() const { return dir / "data"; }

  // Two versions installed, the second current.
  void installTwo(const std::string& behaviour = "exit=0") {
    // Publishing and updating alternate, so that 1.0 is really installed before 2.0 replaces it.
    // The level file differs in both size and content between the two.
    pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", behaviour, {{"data/level.pak", std::string(300000, 'a')}})));
    ASSERT_EQ(launch({"update"}).code, 0);
    pub.publish(Publisher::manifest(2, "2.0", pub.game("v2", behaviour, {{"data/level.pak", std::string(400000, 'b')}})));
    ASSERT_EQ(launch({"update"}).code, 0);
  }
  std::size_t entries(const std::string& sub) const {
    // A missing folder counts as empty, because iterating over it would throw. The tests can then
    // expect 0 whether an uninstall removes the folder or only empties it.
    if (!fs::exists(root() + "/" + sub)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(root() + "/" + sub), fs::directory_iterator()));
  }
};

TEST_F(LibraryTest, UninstallRemovesTheVersionsAndKeepsTheGameInTheLibrary) {
  installTwo();
  auto before = testing::readState(root());
  auto status = launch({"status"});
  EXPECT_NE(status.out.find("Size on disk: "), std::string::npos) << status.out;

  auto r = launch({"uninstall"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Morvale is uninstalled, and "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" is free again. It stays in the library."), std::string::npos) << r.out;
  EXPECT_EQ(entries("versions"), 0u);
  EXPECT_EQ(entries("releases"), 0u);
  auto after = testing::readState(root());
  EXPECT_FALSE(after.Current);
  EXPECT_FALSE(after.Previous);
  // The highest sequence stays 2 with nothing installed. The update further down still succeeds,
  // since 2.0 carries that same sequence and so is not older.
  EXPECT_EQ(after.HighestSequence, before.HighestSequence) << "an older release is still refused after an uninstall";
  EXPECT_NE(launch({"status"}).out.find("Nothing is installed."), std::string::npos);

  // Nothing installed: said, and not an error.
  auto again = launch({"uninstall"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, "Morvale is not installed.\n");

  // It installs again, and `run uninstall` is still the game's word.
  ASSERT_EQ(launch({"update"}).code, 0);
  // Only the first word is a command to the launcher. What follows `run` goes to the game, which
  // records its arguments in ran.txt.
  auto run = launch({"run", "uninstall"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(testing::readText(root() + "/versions/r000002/ran.txt").find("uninstall"), std::string::npos);
}

TEST_F(LibraryTest, UninstallIsRefusedWhileTheGameRunsOrAnInstallRuns) {
  // Four seconds keep the game alive while the uninstall is tried against it.
  installTwo("sleep_ms=4000");
  {
    // An install, update or repair holds the update lock.
    Scope scope;
    // Taken in a block of its own, which ends before the game is started: the second refusal must
    // come from the running game and not from this lock.
    auto held = launcher::acquire(scope, root() + "/lock");
    ASSERT_TRUE(held);
    auto r = launch({"uninstall"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Morvale is being installed, updated or repaired. Let that finish, then uninstall it."), std::string::npos)
        << r.err;
  }
  // `start` returns while the launcher is still running. The loop below then waits up to 10 s for
  // ran.txt, the sign that the game itself is up, since an uninstall tried earlier might find
  // nothing running.
  auto game = launch.start({"-no-update", "run"});
  ASSERT_TRUE(game);
  auto deadline = steady_clock::now() + seconds(10);
  while (steady_clock::now() < deadline && !fs::exists(root() + "/versions/r000002/ran.txt")) std::this_thread::sleep_for(milliseconds(20));
  auto r = launch({"uninstall"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Morvale is running. Close it, then uninstall it."), std::string::npos) << r.err;
  // The refused uninstall must not have removed or changed a single file before it gave up.
  EXPECT_TRUE(launcher::VerifyInstall(root() + "/versions/r000002").empty());
  game->wait();
  EXPECT_EQ(launch({"uninstall"}).code, 0) << "once the game has ended";
}

TEST_F(LibraryTest, PlaytimeCountsEverySessionUnlessThePlayerTurnedItOff) {
  struct Case {
    const char* name;
    const char* behaviour;
    bool off;
  };
  // Each game sleeps 1.3 s and is run twice, about 2.6 s in all. Even if each session were cut to
  // whole seconds, 1 + 1 would still meet the lower bound of 2.
  for (const Case& c : {Case{"a normal end", "sleep_ms=1300", false}, Case{"a crash", "sleep_ms=1300 signal=SEGV", false},
                        Case{"kept no more", "sleep_ms=1300", true}}) {
    SCOPED_TRACE(c.name);
    // A fresh data folder for each case, or the playtime and the settings of the one before would
    // carry over.
    fs::remove_all(root());
    pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", c.behaviour)));
    ASSERT_EQ(launch({"update"}).code, 0);
    if (c.off) testing::writeText(root() + "/window-options.json", R"({"playtime_off":true})");
    // The exit code is left unchecked, because one case ends its game with SIGSEGV on purpose.
    for (int i = 0; i < 2; ++i) launch({"-no-update", "run"});
    auto kept = launcher::readPlaytime(root());
    if (c.off) {
      EXPECT_FALSE(kept);
      EXPECT_EQ(launch({"status"}).out.find("Played:"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(kept);
    EXPECT_GE(kept->Seconds, 2) << "two sessions of 1.3 s";
    EXPECT_LE(kept->Seconds, 10) << "no more than the sessions took, starts included";
    // The date is the first ten characters of the record's own time, not today's by the clock, so
    // a run across midnight doesn't matter.
    EXPECT_NE(launch({"status"}).out.find("Played: less than a minute, last on " + kept->LastPlayed.substr(0, 10)), std::string::npos);
  }
}

TEST_F(LibraryTest, PlaytimeIsKeptAsTheGamePlaysNotOnlyWhenItsLauncherSeesItEnd) {
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "sleep_ms=3000")));
  ASSERT_EQ(launch({"update"}).code, 0);
  std::string played = root() + "/versions/r000001";
  auto waitFor = [](const std::string& path) {
    auto deadline = steady_clock::now() + seconds(10);
    while (steady_clock::now() < deadline && !fs::exists(path)) std::this_thread::sleep_for(milliseconds(20));
  };

  // The launcher killed while its game plays (a crash, a logout): the time
  // the session had reached is kept.
  auto run = launch.start({"-no-update", "run"});
  ASSERT_TRUE(run);
  waitFor(played + "/ran.txt");
  // The kill comes about 1.8 s into a 3 s game. SIGKILL can't be caught, so the launcher has no
  // chance to save at its end, and whatever is found below was written while the game played.
  std::this_thread::sleep_for(milliseconds(1800));
  ::kill(run->pid(), SIGKILL);
  run->wait();  // once its game has ended
  auto kept = launcher::readPlaytime(root());
  ASSERT_TRUE(kept) << "nothing kept of a session whose launcher died";
  EXPECT_GE(kept->Seconds, 1);

  // Turned off while the game plays (the window forgets what was kept): the
  // rest of that session is not kept either.
  fs::remove(played + "/ran.txt");
  run = launch.start({"-no-update", "run"});
  ASSERT_TRUE(run);
  waitFor(played + "/ran.txt");
  std::this_thread::sleep_for(milliseconds(1500));
  // The setting is written before the record is forgotten. The other way round, the running
  // session could write its time again in between.
  testing::writeText(root() + "/window-options.json", R"({"playtime_off":true})");
  launcher::forgetPlaytime(root());
  // The session has to end before the check, as its end is another moment at which the time could
  // be written back.
  run->wait();
  EXPECT_FALSE(launcher::readPlaytime(root()));
}

TEST_F(LibraryTest, TwoCopiesOfAGameCountTheirSharedTimeOnceAndADamagedRecordIsSetAside) {
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "sleep_ms=4000")));
  ASSERT_EQ(launch({"update"}).code, 0);
  // Nine thousand opening braces are not valid JSON, so the first session meets a record it can't
  // read.
  std::string junk(9000, '{');
  testing::writeText(root() + "/playtime.json", junk);
  auto a = launch.start({"-no-update", "run"});
  ASSERT_TRUE(a);
  // The second copy starts about 2 s into the first: one plays from 0 to 4 s, the other from 2 to
  // 6 s, so 2 s are shared. The bounds of 5 and 7 rule out both the plain sum of 8 and the 4 s of
  // a single session.
  std::this_thread::sleep_for(milliseconds(2000));
  auto b = launch.start({"-no-update", "run"});
  ASSERT_TRUE(b);
  a->wait();
  b->wait();
  auto kept = launcher::readPlaytime(root());
  ASSERT_TRUE(kept);
  // About 6 s of wall time, not the 8 s the two sessions add up to.
  EXPECT_GE(kept->Seconds, 5);
  EXPECT_LE(kept->Seconds, 7);
  EXPECT_EQ(testing::readText(root() + "/playtime.json.damaged"), junk) << "what couldn't be read is kept aside, not lost";
}

}  // namespace
}  // namespace tessaron
