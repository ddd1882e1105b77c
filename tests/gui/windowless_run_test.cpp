// The windowless road with the real launcher on a real display: its progress
// window, its single start, its stop question and the crash notice.
#include <signal.h>

#include <filesystem>

#include "gui/gui_fixture.h"
#include "platform/process.h"
#include "support/release_fixture.h"
#include "support/version_fixture.h"

namespace tessaron::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

class WindowlessRun : public GuiTest {
 protected:
  ReleaseHost host;
  Publisher pub{host};
  TempDir dir;
  std::string root() const { return dir / "data"; }
  // Owned here, so that a launcher left waiting (on a notice nobody pressed)
  // is ended before it is waited for, and never holds the run.
  std::vector<std::unique_ptr<platform::Child>> started;
  void TearDown() override {
    for (auto& c : started) ::kill(c->pid(), SIGKILL);
    started.clear();
  }

  // Starts the test launcher with no command word on the test display. With
  // `desktop`, both outputs lead nowhere, as from the desktop.
  // A trial marker left by this build keeps the launcher's own window shut,
  // so the start takes the windowless road at once.
  platform::Child* start(bool desktop, std::shared_ptr<StringWriter> err = nullptr, const std::vector<std::string>& more = {}) {
    fs::create_directories(root());
    testing::writeText(root() + "/window-trial", "5\n");
    platform::SpawnSpec cmd;
    cmd.program = TEST_LAUNCHER_PATH;
    cmd.args = {"-root", root(), "-manifest-url", pub.releaseURL(), "-retry-delay", "10ms", "-stable-after", "1s"};
    cmd.args.insert(cmd.args.end(), more.begin(), more.end());
    auto env = display_.env();
    env["MORVALE_LAUNCHER_ROOT"] = root();  // where a desktop start keeps its log
    env["ASAN_OPTIONS"] = std::string(getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") + ":detect_leaks=0";
    for (const auto& e : platform::environment()) {
      std::string name = e.substr(0, e.find('='));
      if (!env.count(name)) cmd.env.push_back(e);
    }
    for (const auto& [name, value] : env)
      if (value) cmd.env.push_back(name + "=" + *value);
    if (!desktop) {
      cmd.out = std::make_shared<StringWriter>();
      cmd.err = err ? err : std::make_shared<StringWriter>();
    }
    auto child = platform::spawn(cmd);
    EXPECT_TRUE(child);
    if (!child) return nullptr;
    started.push_back(std::move(*child));
    return started.back().get();
  }
  void slowPackage(const std::string& behaviour) {
    pub.publish(Publisher::manifest(1, "1.0", pub.game("big", behaviour, {{"data.bin", noise(1 << 20, 5)}})));
    host.always("/alpha/big.tar.gz", Misbehaviour::of(Misbehaviour::Trickle, 65536, milliseconds(150)));
  }
};

TEST_F(WindowlessRun, ADesktopStartShowsItsProgressAndClosesOnceTheGameRuns) {
  slowPackage("exit=0 sleep_ms=6000");
  auto child = start(true);
  ASSERT_TRUE(child);
  auto ids = display_.waitForWindows(kTitle, 1);
  ASSERT_EQ(ids.size(), 1u);
  Image img = screenshotWhen(ids[0], [](const Image& i) { return i.inkIn(24, 88, 60, 94, i.at(i.width - 4, 4)); });
  EXPECT_TRUE(img.inkIn(24, 88, 60, 94, img.at(img.width - 4, 4))) << "a download bar";
  // The game starts; three seconds later the window goes while the game plays.
  EXPECT_EQ(display_.waitForWindows(kTitle, 0, seconds(20)).size(), 0u);
  EXPECT_EQ(child->wait().code, 0);
  std::string log = readText(root() + "/launcher.log");
  EXPECT_NE(log.find("Morvale 1.0 is installed.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("tessaron-launcher ended with code 0\n"), std::string::npos) << log;
  EXPECT_TRUE(display_.windows(kTitle).empty()) << "no notice after a good run";
}

TEST_F(WindowlessRun, ASecondStartBringsTheFirstForwardAndEnds) {
  slowPackage("exit=0");
  auto first = start(false);
  ASSERT_EQ(display_.waitForWindows(kTitle, 1).size(), 1u);
  auto err = std::make_shared<StringWriter>();
  auto second = start(false, err);
  EXPECT_EQ(second->wait().code, 0);
  // A start with no command word asks first as a window would: the answer
  // is the same whichever window the first one shows.
  EXPECT_NE(err->str().find("Another Tessaron Launcher is already open: its window was brought forward, and this one ends.\n"),
            std::string::npos)
      << err->str();
  EXPECT_EQ(display_.windows(kTitle).size(), 1u);
  EXPECT_EQ(first->wait().code, 0);
}

TEST_F(WindowlessRun, ClosingAsksAndYesStopsTheRunKeepingTheDownload) {
  slowPackage("exit=0");
  auto err = std::make_shared<StringWriter>();
  auto child = start(false, err);
  auto ids = display_.waitForWindows(kTitle, 1);
  ASSERT_EQ(ids.size(), 1u);
  std::this_thread::sleep_for(milliseconds(500));
  display_.askToClose(ids[0]);
  auto both = display_.waitForWindows(kTitle, 2);
  ASSERT_EQ(both.size(), 2u) << "the stop question";
  for (auto id : both)
    if (id != ids[0]) display_.keys(id, "alt+y");
  EXPECT_EQ(child->wait().code, 0);
  EXPECT_NE(err->str().find("The player closed the progress window and chose to stop.\n"), std::string::npos) << err->str();
  EXPECT_FALSE(readState(root()).Current) << "nothing was installed";
  bool kept = false;
  for (const auto& e : fs::directory_iterator(root() + "/downloads")) kept = kept || e.path().extension() == ".part";
  EXPECT_TRUE(kept) << "what was downloaded is kept";
}

// A logout's hang-up stops a desktop start; that is no failure to tell the
// player about, so no crash notice pops up while the session ends.
TEST_F(WindowlessRun, AHangUpAtLogoutShowsNoCrashNotice) {
  slowPackage("exit=0");
  auto child = start(true);
  ASSERT_TRUE(child);
  ASSERT_EQ(display_.waitForWindows(kTitle, 1).size(), 1u);
  ::kill(child->pid(), SIGHUP);
  // A crash notice would wait for a press that never comes: the end is
  // awaited a bounded time, and a launcher still there then fails the test.
  bool ended = endsWithin(child->pid(), seconds(10));
  if (!ended) ::kill(child->pid(), SIGKILL);
  ASSERT_TRUE(ended) << "still running 10 s after the hang-up: " << display_.windows(kTitle).size() << " window(s) open";
  auto status = child->wait();
  EXPECT_NE(status.code, 0) << "stopped, not finished";
  EXPECT_TRUE(display_.windows(kTitle).empty()) << "no notice waits for the player";
  EXPECT_NE(readText(root() + "/launcher.log").find("ended with code"), std::string::npos);
}

TEST_F(WindowlessRun, AFailedDesktopStartShowsTheCrashNotice) {
  pub.serveRelease("not a release file");
  auto child = start(true);
  ASSERT_TRUE(child);
  auto ids = display_.waitForWindows(kTitle, 1, seconds(20));
  ASSERT_EQ(ids.size(), 1u) << "the crash notice";
  // The failure and the end line are in the log before the notice shows (a
  // logout while it shows loses nothing, and the notice names the log only
  // once the log holds the whole run); the notice itself waits for the
  // player (its OK button is the message box test's).
  std::string log = readText(root() + "/launcher.log");
  EXPECT_NE(log.find("Details: refused: the release file is not in the format this launcher reads\n"), std::string::npos) << log;
  EXPECT_NE(log.find("ended with code 3"), std::string::npos) << log;
  EXPECT_TRUE(platform::processAlive(child->pid())) << "the launcher waits for the player to read the notice";
}

}  // namespace
}  // namespace tessaron::testing
