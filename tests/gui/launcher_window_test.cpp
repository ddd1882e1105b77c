// The launcher's own window with the real page and host on a virtual
// display: it opens with the list, installs and plays through its buttons,
// stays until a game it started ends, and falls back to the windowless run
// when its trial marker or the display says so.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "gui/gui_fixture.h"
#include "launcher/selfupdate/self_state.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "support/account_double.h"
#include "support/release_fixture.h"
#include "support/version_fixture.h"

namespace tessaron::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LauncherWindow : public GuiTest {
 protected:
  ReleaseHost host;
  Publisher pub{host};
  TempDir dir;
  std::shared_ptr<StringWriter> err = std::make_shared<StringWriter>();
  std::unique_ptr<platform::Child> child;
  std::string program = TEST_LAUNCHER_PATH;

  void TearDown() override {
    if (child) {
      ::kill(child->pid(), SIGKILL);
      child->wait();
    }
  }
  std::string root() const { return dir / "data"; }

  void start(std::map<std::string, std::optional<std::string>> env = {}, const std::vector<std::string>& more = {}) {
    platform::SpawnSpec cmd;
    cmd.program = program;
    cmd.args = {"-root", root(), "-manifest-url", pub.releaseURL(), "-retry-delay", "10ms", "-stable-after", "1s"};
    if (std::find(more.begin(), more.end(), "-catalogue-url") == more.end()) cmd.args.insert(cmd.args.end(), {"-catalogue-url", ""});
    cmd.args.insert(cmd.args.end(), more.begin(), more.end());
    auto base = display_.env();
    base["ASAN_OPTIONS"] = std::string(getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") + ":detect_leaks=0";
    for (auto& [k, v] : env) base[k] = v;
    for (const auto& e : platform::environment()) {
      std::string name = e.substr(0, e.find('='));
      if (!base.count(name)) cmd.env.push_back(e);
    }
    for (const auto& [name, value] : base)
      if (value) cmd.env.push_back(name + "=" + *value);
    cmd.out = std::make_shared<StringWriter>();
    cmd.err = err;
    auto c = platform::spawn(cmd);
    ASSERT_TRUE(c);
    child = std::move(*c);
  }

  // The centre of the page's gold main button, found by its colour in the
  // game's area (right of the library, below the banners).
  std::optional<std::pair<int, int>> goldButton(const Image& img) const {
    long sx = 0, sy = 0, n = 0;
    for (int y = img.height / 3; y < img.height; ++y)
      for (int x = img.width * 3 / 10; x < img.width; ++x) {
        Rgb p = img.at(x, y);
        if (p.r > 220 && p.g > 150 && p.g < 215 && p.b < 90) {
          sx += x;
          sy += y;
          ++n;
        }
      }
    if (n < 200) return std::nullopt;
    return std::make_pair(static_cast<int>(sx / n), static_cast<int>(sy / n));
  }
  bool clickGold(std::uint64_t window) {
    std::optional<std::pair<int, int>> at;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!at && std::chrono::steady_clock::now() < deadline) {
      at = goldButton(display_.screenshot(window));
      if (!at) std::this_thread::sleep_for(100ms);
    }
    if (!at) return false;
    auto g = display_.geometry(window);
    display_.xdotool({"mousemove", std::to_string(g.x + at->first), std::to_string(g.y + at->second), "click", "1"});
    return true;
  }
  // Presses Install and answers the question where the game goes with Enter:
  // its Install button, focused, takes the launcher's own folder.
  bool install(std::uint64_t window) {
    if (!clickGold(window)) return false;
    std::this_thread::sleep_for(800ms);
    display_.xdotool({"key", "Return"});
    return true;
  }
  template <class F>
  bool waitUntil(F done, std::chrono::seconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
};

TEST_F(LauncherWindow, InstallsAndPlaysThroughItsButtonsAndOutlivesItsWindowUntilTheGameEnds) {
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0 sleep_ms=4000")));
  start();
  auto ids = display_.waitForWindows(kTitle, 1, 20s);
  ASSERT_EQ(ids.size(), 1u) << err->str();
  auto g = display_.geometry(ids[0]);
  EXPECT_EQ(g.width, 1040);
  EXPECT_EQ(g.height, 720);
  EXPECT_TRUE(fs::exists(root() + "/window-trial")) << "the window is on trial for its first seconds";

  ASSERT_TRUE(install(ids[0])) << "no Install button";
  ASSERT_TRUE(waitUntil([&] { return fs::exists(root() + "/versions/r000001/bin/game"); })) << err->str();
  ASSERT_TRUE(waitUntil([&] {
    auto s = readState(root());
    return s.Current && s.Current->Version == "1.0";
  }));
  std::this_thread::sleep_for(1s);  // the card turns to Play
  keepShot(ids[0], "window-real-installed");
  ASSERT_TRUE(clickGold(ids[0])) << "no Play button";
  ASSERT_TRUE(waitUntil([&] { return !ranLog(root(), "r000001").empty(); })) << err->str();

  // Closed while the game runs: the launcher waits for the game's end.
  display_.askToClose(ids[0]);
  ASSERT_TRUE(waitUntil([&] { return display_.windows(kTitle).empty(); }, 10s));
  // The marker goes as the launcher lets its window go, just after the
  // window leaves the screen.
  EXPECT_TRUE(waitUntil([&] { return !fs::exists(root() + "/window-trial"); }, 5s)) << "the window went without taking the launcher down";
  // Meanwhile another start opens a window of its own: the first one no
  // longer holds the folder's single start.
  {
    auto waiting = std::move(child);
    auto firstErr = err;
    err = std::make_shared<StringWriter>();
    start();
    EXPECT_EQ(display_.waitForWindows(kTitle, 1, 20s).size(), 1u) << err->str();
    ::kill(child->pid(), SIGTERM);
    EXPECT_EQ(child->wait().code, 0) << err->str();
    child = std::move(waiting);
    err = firstErr;
  }
  auto status = child->wait();
  child.reset();
  EXPECT_EQ(status.code, 0) << err->str();
  EXPECT_TRUE(fs::exists(root() + "/versions/r000001/ended.txt")) << "it ended before the game did";
  EXPECT_NE(err->str().find("The launcher's window uses WebKitGTK "), std::string::npos) << err->str();
}

// From the moment it is on screen the window is the page's navy, never a
// blank light window waiting for the page to draw.
TEST_F(LauncherWindow, IsNavyFromItsFirstFrame) {
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0")));
  start();
  auto ids = display_.waitForWindows(kTitle, 1, 20s);
  ASSERT_EQ(ids.size(), 1u) << err->str();
  Image first = display_.screenshot(ids[0]);
  ASSERT_GT(first.width, 0);
  // The page's navy (#0a1224), or its own darker shades of it once drawn;
  // never black, which an unpainted window shows.
  for (auto [x, y] : {std::pair{first.width / 2, first.height / 2}, {10, first.height - 10}, {first.width - 10, 60}}) {
    Rgb p = first.at(x, y);
    bool navy = std::abs(p.r - 0x0a) <= 16 && std::abs(p.g - 0x12) <= 20 && std::abs(p.b - 0x24) <= 40 && p.b >= 0x18 && p.b > p.r;
    EXPECT_TRUE(navy) << x << "," << y << ": " << int(p.r) << " " << int(p.g) << " " << int(p.b);
  }
  keepShot(ids[0], "window-first-frame");
}

// A logout in the window's first moment: the hang-up comes as soon as the
// window's trial marker is there. The launcher ends at once, takes its
// marker along, and the next start is no crash's aftermath: its window opens.
TEST_F(LauncherWindow, AHangUpInItsFirstMomentIsNoCrash) {
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0")));
  start();
  ASSERT_TRUE(waitUntil([&] { return fs::exists(root() + "/window-trial"); }, 20s)) << err->str();
  ::kill(child->pid(), SIGHUP);
  bool ended = endsWithin(child->pid(), 10s);
  if (!ended) ::kill(child->pid(), SIGKILL);
  ASSERT_TRUE(ended) << "still running 10 s after the hang-up: " << display_.windows(kTitle).size() << " window(s) open";
  child->wait();
  child.reset();
  EXPECT_FALSE(fs::exists(root() + "/window-trial")) << "a marker left behind reads as a crash at the next start";
  err = std::make_shared<StringWriter>();
  start();
  EXPECT_EQ(display_.waitForWindows(kTitle, 1, 20s).size(), 1u) << err->str();
  EXPECT_EQ(err->str().find("The launcher's window could not open"), std::string::npos) << err->str();
}

// A double-click: the second start, 80 ms after the first, brings the first
// one's window forward and ends; it never takes the windowless road.
TEST_F(LauncherWindow, ADoubleClickOpensOneWindow) {
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0")));
  start();
  auto first = std::move(child);
  std::this_thread::sleep_for(80ms);
  auto firstErr = err;
  err = std::make_shared<StringWriter>();
  start();
  auto second = child->wait();
  child = std::move(first);
  EXPECT_EQ(second.code, 0) << err->str();
  EXPECT_NE(err->str().find("Another Tessaron Launcher is already open: its window was brought forward, and this one ends."),
            std::string::npos)
      << err->str();
  EXPECT_EQ(err->str().find("could not open"), std::string::npos) << err->str();
  auto ids = display_.waitForWindows(kTitle, 1, 20s);
  ASSERT_EQ(ids.size(), 1u) << firstErr->str();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(display_.windows(kTitle).size(), 1u) << "one window";
  EXPECT_FALSE(fs::exists(root() + "/versions")) << "nothing was installed by the second start";
  keepShot(ids[0], "window-double-click");
}

// A logout in the window's first seconds (a hang-up, or the display going
// away) leaves no trial marker behind: the next start opens the window again.
TEST_F(LauncherWindow, ALogoutInTheTrialLeavesNoMarker) {
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0")));
  for (bool displayEnds : {false, true}) {
    SCOPED_TRACE(displayEnds ? "the display ends" : "a hang-up");
    start();
    auto ids = display_.waitForWindows(kTitle, 1, 20s);
    ASSERT_EQ(ids.size(), 1u) << err->str();
    ASSERT_TRUE(fs::exists(root() + "/window-trial"));
    if (displayEnds)
      display_.end();
    else
      ::kill(child->pid(), SIGHUP);
    auto status = child->wait();
    child.reset();
    EXPECT_EQ(status.code, 0) << err->str();
    EXPECT_FALSE(fs::exists(root() + "/window-trial")) << err->str();
  }
}

// The launcher's own update, started by Install in the window. A new build
// that can't run leaves the working build's window on for the next start; a
// good one takes over, goes on with the install the player asked for, is
// confirmed and lets the update lock go.
TEST_F(LauncherWindow, ItsOwnUpdateFromTheWindowNeverSwitchesTheWindowOffAndGoesOnWithTheInstall) {
  struct Case {
    std::string name;
    std::string newBuild;  // the package's program
    bool good;
  };
  std::string exits = dir / "b6-exits";
  writeText(exits, "#!/bin/sh\nexit 1\n");
  fs::permissions(exits, fs::perms::owner_all);
  int n = 0;
  for (const auto& c : std::vector<Case>{{"a build that exits at once", exits, false}, {"a good build", LAUNCHER_B6_PATH, true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    fs::remove_all(dir / "app");
    fs::create_directories(dir / "app");
    program = dir / "app/tessaron-launcher";
    fs::copy_file(TEST_LAUNCHER_PATH, program);
    auto m = Publisher::manifest(1, "1.0", pub.game("v1", "exit=0"));
    m.Format = 2;
    m.Launchers["linux-amd64"] = pub.launcher("w" + std::to_string(++n), c.newBuild, 6);
    pub.publish(m);
    err = std::make_shared<StringWriter>();
    start();
    auto ids = display_.waitForWindows(kTitle, 1, 20s);
    ASSERT_EQ(ids.size(), 1u) << err->str();
    ASSERT_TRUE(install(ids[0])) << "no Install button";
    auto lockFree = [&] {
      auto f = platform::LockFile::open(root() + "/lock");
      return f && f->tryLock().value_or(false);
    };
    if (c.good) {
      ASSERT_TRUE(waitUntil([&] { return fs::exists(root() + "/state.json") && readState(root()).Current.has_value(); }, 60s))
          << "the new build installs the game\n"
          << err->str();
      ASSERT_TRUE(waitUntil([&] {
        auto s = launcher::loadSelf(root());
        return s && s->Installed && s->Installed->Build == 6 && !s->Installed->Unconfirmed;
      })) << "confirmed\n"
          << err->str();
      EXPECT_TRUE(waitUntil([&] { return lockFree(); }, 10s)) << "the update lock is let go";
      auto sixth = display_.waitForWindows(kTitle, 1, 20s);
      EXPECT_EQ(sixth.size(), 1u) << "build 6's window\n" << err->str();
      if (!sixth.empty()) {
        std::this_thread::sleep_for(1s);  // the card turns to Play
        keepShot(sixth[0], "window-after-take-over");
      }
      for (auto id : display_.windows(kTitle)) display_.askToClose(id);
      EXPECT_EQ(child->wait().code, 0) << err->str();
      child.reset();
    } else {
      auto status = child->wait();
      child.reset();
      EXPECT_EQ(status.code, 1) << "the new build ended as it does\n" << err->str();
      EXPECT_FALSE(fs::exists(root() + "/window-trial")) << "the working build's window is not switched off";
      EXPECT_TRUE(lockFree());
      // The next start opens the window and writes the build off.
      err = std::make_shared<StringWriter>();
      start();
      EXPECT_EQ(display_.waitForWindows(kTitle, 1, 20s).size(), 1u) << err->str();
      EXPECT_EQ(err->str().find("could not open"), std::string::npos) << err->str();
      ASSERT_TRUE(waitUntil([&] {
        auto s = launcher::loadSelf(root());
        return s && s->Bad == std::vector<std::uint64_t>{6};
      })) << err->str();
      ::kill(child->pid(), SIGTERM);
      EXPECT_EQ(child->wait().code, 0) << err->str();
      child.reset();
    }
  }
  program = TEST_LAUNCHER_PATH;
}

// A port on this computer that nothing listens on now.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The player's environment can't open a remote inspector on a build that no
// WebDriver may drive: nothing listens where the variables ask for one.
TEST_F(LauncherWindow, TheInspectorVariablesOpenNothingInAShippedBuild) {
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0")));
  int http = freePort(), inspector = freePort();
  start({{"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(http)},
         {"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(inspector)}});
  auto ids = display_.waitForWindows(kTitle, 1, 20s);
  ASSERT_EQ(ids.size(), 1u) << err->str();
  ASSERT_TRUE(clickGold(ids[0])) << "the page is drawn";
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(listening(http));
  EXPECT_FALSE(listening(inspector));
}

// Buy on a paid game, signed in: the checkout's frame loads inside the
// window (its load follows the player's press, yet it is the frame's), and
// nothing is handed to the browser.
TEST_F(LauncherWindow, TheCheckoutLoadsInItsFrameAndNothingOpensInTheBrowser) {
  AccountDouble hub;
  hub.addAccount("ada@example.com", "s3cret-Horse-Battery");
  hub.addGame("morvale", "free");
  hub.addGame("sky_isles", "paid");
  // The checkout provider's own host, which the window's frame list names;
  // this machine can't reach it, so the frame shows its own error inside.
  hub.checkoutBase("https://pay.tebex.io");
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0")));
  pub.publishCatalogue(
      R"({"format":1,"sequence":1,"games":[)"
      R"({"id":"morvale","name":"Morvale","access":"free","channel":"alpha","release_url":"alpha/release.json","key_id":"test-1"},)"
      R"({"id":"sky_isles","name":"Sky Isles","access":"paid","product_id":"pro_sky","price":"9 EUR","channel":"alpha",)"
      R"("release_url":"games/sky/release.json","key_id":"test-2"}]})");
  fs::create_directories(root());
  writeText(root() + "/account.json", R"({"token":")" + hub.openSession("ada@example.com") + R"(","expires_at":"2099-01-01T00:00:00Z"})");
  fs::create_directories(dir / "bin");
  writeText(dir / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + (dir / "opened") + "\"\n");
  fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);
  start({{"PATH", dir.path() + "/bin:" + std::getenv("PATH")}},
        {"-catalogue-url", pub.catalogueURL(), "-hub-url", hub.url(), "-signin-url", hub.url("/morvale/signin/")});
  auto ids = display_.waitForWindows(kTitle, 1, 20s);
  ASSERT_EQ(ids.size(), 1u) << err->str();
  // The second card of the library, then its gold Buy button.
  ASSERT_TRUE(waitUntil([&] { return goldButton(display_.screenshot(ids[0])).has_value(); }, 20s));
  auto g = display_.geometry(ids[0]);
  display_.xdotool({"mousemove", std::to_string(g.x + 120), std::to_string(g.y + 220), "click", "1"});
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(clickGold(ids[0])) << "no Buy button";
  ASSERT_TRUE(waitUntil([&] { return !hub.checkoutAddresses().empty(); }, 20s)) << err->str();
  std::this_thread::sleep_for(3s);
  keepShot(ids[0], "window-checkout-frame");
  EXPECT_FALSE(fs::exists(dir / "opened")) << "the browser was asked to open: " << readText(dir / "opened");
  EXPECT_EQ(err->str().find("refused to load"), std::string::npos) << err->str();
}

TEST_F(LauncherWindow, FallsBackToTheWindowlessRunWhenItCantOrMustNotOpen) {
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0")));
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::map<std::string, std::optional<std::string>> env;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"a leftover marker of this build",
       [&] {
         fs::create_directories(root());
         writeText(root() + "/window-trial", " 5\n");
       },
       {},
       "it stopped the launcher the last time it opened; delete " + root() + "/window-trial to try it again"},
      {"no display", [] {}, {{"DISPLAY", std::nullopt}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    err = std::make_shared<StringWriter>();
    c.prepare();
    start(c.env);
    auto status = child->wait();
    child.reset();
    EXPECT_EQ(status.code, 0) << err->str();
    EXPECT_NE(err->str().find("The launcher's window could not open (" + c.reason), std::string::npos) << err->str();
    EXPECT_NE(err->str().find("It will update and start the game without it"), std::string::npos);
    EXPECT_EQ(readState(root()).Current->Version, "1.0") << "the windowless run installed and started the game";
  }

  // A marker of another build is overwritten and the window opens.
  writeText(root() + "/window-trial", "4\n");
  start();
  auto ids = display_.waitForWindows(kTitle, 1, 20s);
  ASSERT_EQ(ids.size(), 1u) << err->str();
  EXPECT_EQ(readText(root() + "/window-trial"), "5\n");
  display_.askToClose(ids[0]);
  EXPECT_EQ(child->wait().code, 0);
  child.reset();
}

}  // namespace
}  // namespace tessaron::testing
