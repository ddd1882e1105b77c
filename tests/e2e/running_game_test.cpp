// A game's files are never removed or replaced while it runs, however it was
// started: two runs at once (the first ending before the second), a launcher
// killed while its game plays, a start racing a removal. Uninstall is
// refused; a forced repair and updates install beside the running version
// and remove it only once it has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "launcher/engine/running_games.h"
#include "launcher/engine/state.h"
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

class RunningGameTest : public ::testing::Test {
 protected:
  ReleaseHost host;
  Publisher pub{host};
  TempDir dir;
  Launch launch{dir / "data", pub.releaseURL()};
  std::string root() const { return dir / "data"; }
  std::string version(const char* d) const { return root() + "/versions/" + d; }

  // Waits until the game in `dir` has started `n` times (its ran.txt).
  bool startedTimes(const std::string& dir, std::size_t n) {
    auto deadline = steady_clock::now() + seconds(15);
    for (; steady_clock::now() < deadline; std::this_thread::sleep_for(milliseconds(20))) {
      std::string log = testing::readText(dir + "/ran.txt");
      std::size_t count = 0;
      for (std::size_t at = 0; (at = log.find("args", at)) != std::string::npos; ++at) ++count;
      if (count >= n) return true;
    }
    return false;
  }
  bool ended(const std::string& dir) {
    auto deadline = steady_clock::now() + seconds(15);
    while (steady_clock::now() < deadline && !fs::exists(dir + "/ended.txt")) std::this_thread::sleep_for(milliseconds(20));
    return fs::exists(dir + "/ended.txt");
  }
};

TEST_F(RunningGameTest, ARunningGamesFilesStayWhateverWouldRemoveThem) {
  enum class Start { TwoRuns, KilledLauncher };
  enum class Removal { Uninstall, ForcedRepair, Updates };
  for (Start start : {Start::TwoRuns, Start::KilledLauncher}) {
    for (Removal removal : {Removal::Uninstall, Removal::ForcedRepair, Removal::Updates}) {
      SCOPED_TRACE(std::string(start == Start::TwoRuns ? "two runs, " : "a killed launcher, ") +
                   (removal == Removal::Uninstall      ? "uninstall"
                    : removal == Removal::ForcedRepair ? "repair -force"
                                                       : "updates"));
      fs::remove_all(root());
      pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0", {{"data/level.pak", testing::noise(100000, 1)}})));
      ASSERT_EQ(launch({"update"}).code, 0);
      std::string played = version("r000001");
      // Each game plays until the test says it ends.
      std::string end1 = dir / "end-1", end2 = dir / "end-2";
      fs::remove(end1);
      fs::remove(end2);

      std::unique_ptr<platform::Child> first, second;
      first = launch.start({"-no-update", "run", "--until=" + end1});
      ASSERT_TRUE(first && startedTimes(played, 1));
      if (start == Start::TwoRuns) {
        second = launch.start({"-no-update", "run", "--until=" + end2});
        ASSERT_TRUE(second && startedTimes(played, 2));
        testing::writeText(end1, "");
        first->wait();  // the first run's game has ended; the second's plays on
      } else {
        // Killed; its game plays on (and keeps the launcher's outputs open).
        ::kill(first->pid(), SIGKILL);
        auto deadline = steady_clock::now() + seconds(5);
        while (steady_clock::now() < deadline && platform::processAlive(first->pid())) std::this_thread::sleep_for(milliseconds(10));
      }

      switch (removal) {
        case Removal::Uninstall: {
          auto r = launch({"uninstall"});
          EXPECT_EQ(r.code, 1) << r.out;
          EXPECT_NE(r.err.find("Morvale is running. Close it, then uninstall it."), std::string::npos) << r.err;
          break;
        }
        case Removal::ForcedRepair: {
          auto r = launch({"-force", "repair"});
          ASSERT_EQ(r.code, 0) << r.err;
          EXPECT_NE(testing::readState(root()).Current->Dir, "r000001") << "installed beside it";
          break;
        }
        case Removal::Updates:
          for (std::uint64_t n : {2, 3}) {
            pub.publish(Publisher::manifest(n, std::to_string(n) + ".0", pub.game("v" + std::to_string(n), "exit=0")));
            ASSERT_EQ(launch({"update"}).code, 0);
          }
          EXPECT_EQ(testing::readState(root()).Previous->Dir, "r000002") << "1.0 is no longer kept";
          break;
      }
      EXPECT_TRUE(launcher::VerifyInstall(played).empty()) << "the running game's files are all there";
      testing::writeText(end1, "");
      testing::writeText(end2, "");
      first->wait();  // its outputs close once its game has ended
      if (second) second->wait();
      if (start == Start::KilledLauncher) {
        ASSERT_TRUE(ended(played));
        // The game wrote its last file; wait until its process is gone too
        // (a loaded machine can take a while to collect it).
        auto deadline = steady_clock::now() + seconds(15);
        while (steady_clock::now() < deadline && !launcher::RunningGames(root()).inUse().empty())
          std::this_thread::sleep_for(milliseconds(20));
      }
      if (removal == Removal::Uninstall) {
        EXPECT_EQ(launch({"uninstall"}).code, 0) << "once the game has ended";
      } else if (start == Start::TwoRuns) {
        EXPECT_FALSE(fs::exists(played)) << "removed by the launcher that saw its game end";
      } else {
        // Nobody saw that game end: the next install's prune removes it.
        pub.publish(Publisher::manifest(9, "9.0", pub.game("v9", "exit=0")));
        ASSERT_EQ(launch({"update"}).code, 0);
        EXPECT_FALSE(fs::exists(played));
      }
    }
  }
}

TEST_F(RunningGameTest, AStartWhileTheFilesAreBeingRemovedIsRefusedAndStartsNothing) {
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0")));
  ASSERT_EQ(launch({"update"}).code, 0);
  {
    // What an uninstall or a move holds while it removes.
    auto hold = launcher::RunningGames(root()).holdAll("Morvale", "uninstall it");
    ASSERT_TRUE(hold);
    auto r = launch({"-no-update", "run"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Morvale's files are being removed or moved right now. Wait for that to finish, then start it."),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(version("r000001") + "/ran.txt"));
  }
  EXPECT_EQ(launch({"-no-update", "run"}).code, 0);
  EXPECT_TRUE(fs::exists(version("r000001") + "/ran.txt"));
}

}  // namespace
}  // namespace tessaron
