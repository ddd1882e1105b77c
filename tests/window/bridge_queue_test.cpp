// The window's download queue against the test release host: one download
// at a time in the queue's order, the front of the queue, one speed limit
// for downloads at once, a killed window's work going on at the next start,
// updates found by the reading, the queue waiting while a game plays, the
// desktop's notices, and the settings the system's scheduler and start-up
// list carry out.
#include <filesystem>

#include "launcher/engine/running_games.h"
#include "launcher/queue/download_queue.h"
#include "launcher/schedule/autostart.h"
#include "launcher/schedule/scheduler_job.h"
#include "support/user_systemd.h"
#include "window/bridge_fixture.h"

namespace tessaron::window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const Json kStarted = {{"started", true}};

class QueueTest : public BridgeTest {
 protected:
  // The bridge ends here, before the notices its engines' last moments may
  // still add to are gone (the base would close it only after them).
  ~QueueTest() override {
    if (bridge) {
      bridge->Close();
      bridge.reset();
    }
  }

  std::mutex noticeMu;
  std::vector<launcher::Notice> notices;
  std::map<std::string, launcher::Package> pkgs;

  // Three free games, each package `size` bytes of noise.
  void publishThree(std::size_t size) {
    pkgs["morvale"] = pub.game("m1", "exit=0", {{"data.bin", testing::noise(size, 1)}});
    pub.publish(testing::Publisher::manifest(1, "1.0", pkgs["morvale"]));
    pkgs["puzzle"] = pub.game("p1", "exit=0", {{"data.bin", testing::noise(size, 2)}});
    pub.publishAt("/games", testing::Publisher::manifest(1, "p-1.0", pkgs["puzzle"]), "test-2");
    pkgs["lantern"] = pub.game("l1", "exit=0", {{"data.bin", testing::noise(size, 3)}});
    pkgs["lantern"].URL = host.url("/alpha/l1.tar.gz");
    pub.publishAt("/lantern", testing::Publisher::manifest(1, "l-1.0", pkgs["lantern"]), "test-2");
    pub.publishCatalogue(catalogue(7, R"(,{"id":"lantern","name":"Lantern Keep","access":"free","channel":"alpha",)"
                                      R"("release_url":"lantern/release.json","key_id":"test-2"})"));
  }
  Options queueOptions(std::int64_t limit = 0) {
    autoUpdates = true;
    Options o = options();
    o.Launcher.Speed = std::make_shared<launcher::SpeedBudget>(limit);
    o.QueuePoll = milliseconds(50);
    o.Notify = [this](const launcher::Notice& n) -> Status {
      std::lock_guard g(noticeMu);
      notices.push_back(n);
      return {};
    };
    return o;
  }
  std::vector<std::string> titles() {
    std::lock_guard g(noticeMu);
    std::vector<std::string> out;
    for (const auto& n : notices) out.push_back(n.title);
    return out;
  }
  Json allIdle(const std::vector<std::string>& ids) {
    return view->waitState([&](const Json& s) {
      return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return !card(s, id).contains("busy"); });
    });
  }
  // The games in the order their downloads began, and whether two ever ran at once.
  std::pair<std::vector<std::string>, bool> downloadOrder() {
    std::vector<std::string> order;
    std::map<std::string, bool> open;
    bool overlapped = false;
    for (const auto& e : view->events()) {
      std::string id = e["game"];
      if (e["stage"] == "downloading" && !open[id]) {
        if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
        for (const auto& [other, on] : open)
          if (on && other != id) overlapped = true;
        open[id] = true;
      }
      if (e["stage"] == "done" || e["stage"] == "failed") open[id] = false;
    }
    return {order, overlapped};
  }
};

// Three installs asked for at once: one downloads, the others say their
// place; the last asked moved to the front goes next; each end is told to
// the desktop while the window is behind others, and none while it is in front.
TEST_F(QueueTest, ThreeQueuedGamesDownloadOneAtATimeInTheQueuesOrder) {
  publishThree(384 << 10);
  make(queueOptions(768 << 10));
  readList();
  EXPECT_EQ(act("morvale", "install"), kStarted);
  EXPECT_EQ(call("morvaleAct", {arg("puzzle"), arg("install")}), kStarted);
  EXPECT_EQ(call("morvaleAct", {arg("lantern"), arg("install")}), kStarted);
  Json s = call("morvaleState");
  EXPECT_EQ(card(s, "morvale")["busy"], "install");
  EXPECT_EQ(card(s, "puzzle")["busy"], "queued");
  EXPECT_EQ(card(s, "puzzle")["queued"], 2);
  EXPECT_EQ(card(s, "lantern")["queued"], 3);
  EXPECT_EQ(call("morvaleAct", {arg("lantern"), arg("repair")}),
            Json({{"refused", "Lantern Keep is in the download queue: wait for its turn, or take it out with Cancel."}}));
  EXPECT_EQ(call("morvaleQueueFront", {arg("lantern")}), kStarted);
  s = call("morvaleState");
  EXPECT_EQ(card(s, "lantern")["queued"], 2);
  EXPECT_EQ(card(s, "puzzle")["queued"], 3);
  EXPECT_EQ(call("morvaleQueueFront", {arg("morvale")}),
            Json({{"refused", "Only a game waiting in the download queue can go to its front."}}));

  allIdle({"morvale", "puzzle", "lantern"});
  auto [order, overlapped] = downloadOrder();
  EXPECT_EQ(order, (std::vector<std::string>{"morvale", "lantern", "puzzle"}));
  EXPECT_FALSE(overlapped) << "one download at a time";
  EXPECT_EQ(titles(), (std::vector<std::string>{"Morvale 1.0 is ready to play", "Lantern Keep l-1.0 is ready to play",
                                                "Puzzle p-1.0 is ready to play"}));
  EXPECT_EQ(launcher::DownloadQueue({root(), "command", nullptr, nullptr}).read()->Items.size(), 0u);

  // Watched: no notice. A queued game taken out by Cancel is out, nothing downloaded.
  view->active = true;
  auto v2 = pub.game("m2", "exit=0", {{"data.bin", testing::noise(384 << 10, 4)}});
  pub.publish(testing::Publisher::manifest(2, "2.0", v2));
  auto p2 = pub.game("p2", "exit=0");
  pub.publishAt("/games", testing::Publisher::manifest(2, "p-2.0", p2), "test-2");
  ASSERT_TRUE(call("morvaleSetAutoUpdate", {arg("never"), arg("02:00"), arg("06:00")})["started"]);
  readList();
  EXPECT_EQ(act("morvale", "update"), kStarted);
  EXPECT_EQ(call("morvaleAct", {arg("puzzle"), arg("update")}), kStarted);
  EXPECT_EQ(call("morvaleCancel", {arg("puzzle")}), kStarted);
  EXPECT_FALSE(card(call("morvaleState"), "puzzle").contains("busy"));
  allIdle({"morvale"});
  EXPECT_EQ(titles().size(), 3u);
  EXPECT_TRUE(host.requestsFor("/games/p2.tar.gz").empty());
}

// Two at a time share the one limit: together they take as long as their
// bytes at the limit, not as one of them alone.
TEST_F(QueueTest, TwoDownloadsAtOnceShareOneSpeedLimit) {
  constexpr std::int64_t kLimit = 1 << 20;
  publishThree(1 << 20);
  make(queueOptions(kLimit));
  readList();
  EXPECT_EQ(call("morvaleSetQueueMax", {arg("2")}), kStarted);
  EXPECT_EQ(card(call("morvaleState"), "morvale")["busy"], nullptr);
  EXPECT_EQ(call("morvaleSetQueueMax", {arg("4")}), Json({{"refused", "Downloads at once: choose 1, 2 or 3."}}));
  auto start = steady_clock::now();
  EXPECT_EQ(act("morvale", "install"), kStarted);
  EXPECT_EQ(call("morvaleAct", {arg("puzzle"), arg("install")}), kStarted);
  Json s = call("morvaleState");
  EXPECT_EQ(card(s, "morvale")["busy"], "install");
  EXPECT_EQ(card(s, "puzzle")["busy"], "install");
  allIdle({"morvale", "puzzle"});
  double seconds = duration<double>(steady_clock::now() - start).count();
  std::int64_t bytes = pkgs["morvale"].Size + pkgs["puzzle"].Size;
  EXPECT_EQ(host.requestsFor("/alpha/m1.tar.gz").size() + host.requestsFor("/games/p1.tar.gz").size(), 2u) << "each in one piece";
  double rate = static_cast<double>(bytes) / seconds;
  EXPECT_TRUE(downloadOrder().second) << "both downloaded at once";
  EXPECT_LE(rate, 1.25 * kLimit) << bytes << " bytes in " << seconds << " s";
  EXPECT_GE(rate, 0.4 * kLimit) << bytes << " bytes in " << seconds << " s";
}

// A window killed during a download: the next window, after its first
// reading, goes on from the bytes already here, and the queue after it; a
// player who turned that off finds the queue empty and the bytes kept.
TEST_F(QueueTest, AKilledWindowsQueueGoesOnAtTheNextStartFromWhereItStopped) {
  publishThree(384 << 10);
  const launcher::Package& m1 = pkgs["morvale"];
  fs::create_directories(pub.storeDir());
  std::string package = testing::readText(pub.storeDir() + "/../m1.tar.gz");
  ASSERT_FALSE(package.empty());
  fs::create_directories(root() + "/downloads");
  testing::writeText(root() + "/downloads/" + m1.SHA256 + ".part", package.substr(0, 128 << 10));
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  Json owner = {{"pid", dead}, {"stamp", 1}, {"token", "0"}};
  testing::writeText(root() + "/queue.json",
                     Json({{"format", 1},
                           {"items",
                            {{{"game", "morvale"}, {"action", "install"}, {"by", "window"}, {"running", true}, {"owner", owner}},
                             {{"game", "puzzle"}, {"action", "install"}, {"by", "window"}, {"owner", owner}}}}})
                         .dump());
  make(queueOptions(512 << 10));
  readList();
  Json resumed = view->waitState([](const Json& s) { return card(s, "morvale").contains("resuming"); });
  EXPECT_EQ(card(resumed, "morvale")["resuming"], fmt::format("Resuming: 128.0 KiB of {} already here", launcher::humanBytes(m1.Size)));
  Json done = view->waitState([](const Json& s) {
    return card(s, "morvale")["installed"] == "1.0" && card(s, "puzzle")["installed"] == "p-1.0" && !card(s, "puzzle").contains("busy");
  });
  ASSERT_FALSE(done.is_null()) << view->lastState().dump();
  auto asked = host.requestsFor("/alpha/m1.tar.gz");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("range"), "bytes=131072-");

  // Turned off: nothing goes on by itself.
  bridge->Close();
  bridge.reset();
  fs::remove_all(root() + "/games/puzzle/versions");
  testing::writeText(root() + "/games/puzzle/state.json", "{}");
  testing::writeText(
      root() + "/queue.json",
      Json({{"format", 1}, {"items", {{{"game", "puzzle"}, {"action", "install"}, {"by", "window"}, {"owner", owner}}}}}).dump());
  host.forget();
  make(queueOptions());
  EXPECT_EQ(call("morvaleSetResume", {"false"}), kStarted);
  readList();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_FALSE(card(call("morvaleState"), "puzzle").contains("busy"));
  EXPECT_TRUE(launcher::DownloadQueue({root(), "command", nullptr, nullptr}).read()->Items.empty());
  EXPECT_TRUE(host.requestsFor("/games/p1.tar.gz").empty());
}

// An update the reading finds downloads by itself, but not while a game
// plays (here one started from the command line); it goes on when the game
// ends. A game the player keeps from updating by itself is left alone.
TEST_F(QueueTest, AnUpdateFoundByTheReadingWaitsWhileAGamePlaysThenDownloadsByItself) {
  publishThree(64 << 10);
  make(queueOptions());
  readList();
  for (const char* id : {"morvale", "puzzle"}) {
    EXPECT_EQ(act(id, "install"), kStarted);
    idle(id);
  }
  std::string stop = dir / "stop-playing";
  testing::Launch launch{root(), pub.releaseURL(), pub.catalogueURL()};
  auto game = launch.start({"-game", "puzzle", "-no-update", "run", "--until=" + stop});
  ASSERT_TRUE(game);
  launcher::RunningGames puzzleRuns(root() + "/games/puzzle");
  for (int i = 0; i < 400 && puzzleRuns.inUse().empty(); ++i) std::this_thread::sleep_for(milliseconds(10));
  ASSERT_FALSE(puzzleRuns.inUse().empty());

  EXPECT_EQ(call("morvaleSetGameAutoUpdate", {arg("lantern"), "false"}), kStarted);
  pub.publish(testing::Publisher::manifest(2, "2.0", pub.game("m2", "exit=0")));
  auto p2 = pub.game("p2", "exit=0");
  pub.publishAt("/games", testing::Publisher::manifest(2, "p-2.0", p2), "test-2");
  EXPECT_EQ(call("morvaleSetGameAutoUpdate", {arg("puzzle"), "false"}), kStarted);
  view->forget();
  call("morvaleRefresh");
  Json paused = view->waitState([](const Json& s) { return card(s, "morvale")["paused"] == "playing"; }, seconds(10));
  ASSERT_FALSE(paused.is_null()) << view->lastState().dump();
  EXPECT_EQ(card(paused, "morvale")["busy"], "queued");
  EXPECT_EQ(card(paused, "morvale")["automatic"], true);
  EXPECT_EQ(paused["downloads"]["paused"], "playing");
  EXPECT_EQ(card(paused, "puzzle")["update"], "p-2.0");
  EXPECT_EQ(card(paused, "puzzle")["manual"], true);
  EXPECT_FALSE(card(paused, "puzzle").contains("busy"));
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_TRUE(host.requestsFor("/alpha/m2.tar.gz").empty()) << "nothing downloads while the game plays";

  testing::writeText(stop, "");
  EXPECT_EQ(game->wait().code, 0);
  Json updated =
      view->waitState([](const Json& s) { return card(s, "morvale")["installed"] == "2.0" && !card(s, "morvale").contains("busy"); });
  ASSERT_FALSE(updated.is_null());
  EXPECT_FALSE(updated["downloads"].contains("paused"));
  EXPECT_EQ(titles().back(), "Morvale 2.0 is ready to play");
}

// "Also when it's closed" makes the job in the system's scheduler, through a
// real systemd user instance, and another choice removes it; without a
// reachable instance the setting says why and stays as it was. "Start with
// the computer" makes and removes the start-up entry.
TEST_F(QueueTest, TheSchedulerAndStartUpSettingsMakeAndRemoveTheSystemsJobs) {
  publishThree(16 << 10);
  testing::UserSystemd systemd(dir / "systemd");
  Options o = queueOptions();
  o.Scheduler = launcher::systemScheduler(systemd.configHome);
  o.Autostart = launcher::startWithComputer(systemd.configHome);
  o.Program = TEST_LAUNCHER_PATH;
  o.ProgramFlags = {"-manifest-url", pub.releaseURL()};
  make(std::move(o));
  readList();
  std::string timer = systemd.configHome + "/systemd/user/tessaron-launcher-update.timer";
  {
    fs::create_directories(dir / "no-instance");
    std::string was = ::getenv("XDG_RUNTIME_DIR") ? ::getenv("XDG_RUNTIME_DIR") : "";
    ::setenv("XDG_RUNTIME_DIR", (dir / "no-instance").c_str(), 1);
    Json refused = call("morvaleSetAutoUpdate", {arg("closed"), arg("01:00"), arg("05:30")});
    if (was.empty())
      ::unsetenv("XDG_RUNTIME_DIR");
    else
      ::setenv("XDG_RUNTIME_DIR", was.c_str(), 1);
    EXPECT_NE(refused["refused"].get<std::string>().find("none can be reached on this computer"), std::string::npos) << refused;
    Json s = call("morvaleState");
    EXPECT_EQ(s["downloads"]["auto_update"], "open");
    EXPECT_EQ(s["downloads"]["update_from"], "01:00");
    EXPECT_EQ(s["downloads"]["scheduler_problem"], refused["refused"]);
    EXPECT_FALSE(fs::exists(timer));
  }
  if (systemd.up()) {
    ::setenv("XDG_RUNTIME_DIR", systemd.runtimeDir.c_str(), 1);
    EXPECT_EQ(call("morvaleSetAutoUpdate", {arg("closed"), arg("01:00"), arg("05:30")}), kStarted);
    Json s = call("morvaleState");
    EXPECT_EQ(s["downloads"]["auto_update"], "closed");
    EXPECT_FALSE(s["downloads"].contains("scheduler_problem"));
    EXPECT_NE(testing::readText(timer).find("OnCalendar=*-*-* 01:00:00"), std::string::npos);
    std::string service = testing::readText(systemd.configHome + "/systemd/user/tessaron-launcher-update.service");
    EXPECT_NE(
        service.find("\"-manifest-url\" \"" + pub.releaseURL() + "\" \"-root\" \"" + root() + "\" \"-all\" \"-scheduled\" \"update\""),
        std::string::npos)
        << service;
    EXPECT_EQ(systemd.systemctl({"is-enabled", "tessaron-launcher-update.timer"}).out, "enabled\n");
    EXPECT_EQ(launcher::LoadWindowOptions(root()).autoUpdate(), "closed");
    EXPECT_EQ(call("morvaleSetAutoUpdate", {arg("open"), arg("01:00"), arg("05:30")}), kStarted);
    EXPECT_FALSE(fs::exists(timer));
    ::unsetenv("XDG_RUNTIME_DIR");
  }

  std::string entry = systemd.configHome + "/autostart/tessaron-launcher.desktop";
  EXPECT_EQ(call("morvaleSetStartWithComputer", {"true"}), kStarted);
  EXPECT_NE(testing::readText(entry).find("\"-root\" \"" + root() + "\" \"-minimized\"\n"), std::string::npos);
  EXPECT_EQ(call("morvaleState")["downloads"]["start_with_computer"], true);
  EXPECT_EQ(call("morvaleSetStartWithComputer", {"false"}), kStarted);
  EXPECT_FALSE(fs::exists(entry));
  if (!systemd.up()) GTEST_SKIP() << "the scheduler's half needs a systemd user instance: " << systemd.why();
}

}  // namespace
}  // namespace tessaron::window
