// Usage data with the real program: a build that sends it reports installs,
// play sessions, failures, its own update and crashes to the account service
// double; the shipped build, and a player who switched it off, send nothing.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "launcher/account/account.h"
#include "platform/process.h"
#include "support/account_double.h"
#include "support/release_fixture.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::AccountDouble;
using testing::Canned;
using testing::Launch;
using testing::Publisher;
using testing::ReleaseHost;
using testing::TempDir;

const std::string kEmail = "ada@example.com";

// Sets up the release host and the account service double side by side. Tests publish with
// release(), start the launcher through launch(), and read what reached the service with events().
class UsageE2E : public ::testing::Test {
 protected:
  ReleaseHost host;
  Publisher pub{host};
  AccountDouble hub;
  TempDir dir;

  UsageE2E() {
    hub.addAccount(kEmail, "pass-word-1");
    hub.addGame("morvale", "free");
  }
  std::string root() const { return dir / "data"; }
  // Builds a new Launch on each call, all on the same data folder, so state carries over from one
  // start to the next. The default program is the build that sends usage data; a test passes
  // another path to compare.
  Launch launch(const std::string& program = LAUNCHER_USAGE_PATH) const {
    Launch l{root(), pub.releaseURL()};
    l.program = program;
    l.extra = {"-hub-url", hub.url(), "-signin-url", hub.url("/morvale/signin/")};
    return l;
  }
  // Signs in without the sign-in page: a session opened on the double is stored in the data folder
  // through the launcher's own Account, valid for one hour.
  void signIn() {
    launcher::Account a;
    a.Root = root();
    // create_directories answers false when the folder is already there, so its existence is
    // checked as well.
    ASSERT_TRUE(fs::create_directories(root()) || fs::exists(root()));
    auto kept = a.keep(hub.openSession(kEmail), std::chrono::time_point_cast<SysTime::duration>(std::chrono::system_clock::now() + 1h));
    ASSERT_TRUE(kept) << kept.error().text();
  }
  std::vector<Json> events() {
    std::vector<Json> out;
    for (const auto& e : hub.usageEvents()) {
      out.push_back(Json::parse(e));
      // Dropped so that tests can compare whole events with fixed JSON.
      out.back().erase("age_s");
    }
    return out;
  }
  // change edits the manifest before it is signed and published, so a wrong digest set there still
  // carries a good signature and gets as far as the package check.
  void release(std::uint64_t sequence, const std::string& version, const std::string& behaviour,
               const std::function<void(launcher::Manifest&)>& change = {}) {
    auto m = Publisher::manifest(sequence, version, pub.game("g" + std::to_string(sequence), behaviour));
    if (change) change(m);
    pub.publish(m);
  }
};

// Three starts must give five events in order: run reports an install and a session, the failed
// update one failure, and the last update a failed self-update followed by an install.
TEST_F(UsageE2E, InstallsSessionsFailuresAndTheLaunchersOwnUpdateReachTheService) {
  signIn();
  // The game sleeps for 1100 ms, which is reported as a session length of 1 whole second.
  release(1, "1.0", "exit=0 sleep_ms=1100");
  auto first = launch()({"run"});
  ASSERT_EQ(first.code, 0) << first.out << first.err;

  // A release whose package is not the one it names fails with a checksum.
  release(2, "2.0", "exit=0", [](launcher::Manifest& m) { m.Packages.begin()->second.SHA256 = std::string(64, 'a'); });
  auto failed = launch()({"update"});
  ASSERT_NE(failed.code, 0);

  // A launcher build offered with the wrong digest is not taken; the game's
  // update goes on.
  release(3, "3.0", "exit=0", [&](launcher::Manifest& m) {
    // Build 6 is above the running build 5, so the launcher tries to take it. The digest of 64 b's
    // can't match, which gives the self_update event with result failed and error checksum.
    auto lp = pub.launcher("b6", TEST_LAUNCHER_PATH, 6);
    lp.SHA256 = std::string(64, 'b');
    m.Format = 2;
    m.Launchers["linux-amd64"] = lp;
  });
  auto updated = launch()({"update"});
  ASSERT_EQ(updated.code, 0) << updated.out << updated.err;

  auto e = events();
  ASSERT_EQ(e.size(), 5u) << Json(e).dump(1);
  EXPECT_EQ(e[0]["event"], "install");
  EXPECT_EQ(e[0]["game"], "morvale");
  EXPECT_EQ(e[0]["version"], "1.0");
  EXPECT_EQ(e[0]["from_version"], "");
  EXPECT_GT(e[0]["bytes"].get<std::int64_t>(), 0);
  EXPECT_EQ(e[1], (Json{{"event", "session"}, {"game", "morvale"}, {"version", "1.0"}, {"length_s", 1}, {"end", "clean"}}));
  EXPECT_EQ(e[2], (Json{{"event", "failure"}, {"op", "update"}, {"error", "checksum"}, {"game", "morvale"}, {"version", "2.0"}}));
  EXPECT_EQ(e[3], (Json{{"event", "self_update"}, {"from_build", 5}, {"to_build", 6}, {"result", "failed"}, {"error", "checksum"}}));
  EXPECT_EQ(e[4]["event"], "install");
  EXPECT_EQ(e[4]["op"], "update");
  EXPECT_EQ(e[4]["version"], "3.0");
  EXPECT_EQ(e[4]["from_version"], "1.0");
  // The player is signed in here, so the calls must not carry the install id that the signed-out
  // crash report uses.
  for (const auto& c : hub.callsFor("/v1/launcher-events")) EXPECT_FALSE(Json::parse(c.body).contains("install"));
}

TEST_F(UsageE2E, AKilledLauncherIsACrashAtTheNextStart) {
  // Twenty seconds of sleep keeps the game running while the test waits for the marker and kills
  // the launcher.
  release(1, "1.0", "exit=0 sleep_ms=20000");
  auto child = launch().start({"run"});
  ASSERT_TRUE(child);
  std::string marker = root() + "/usage/running-" + std::to_string(child->pid()) + ".json";
  auto deadline = std::chrono::steady_clock::now() + 30s;
  bool playing = false;
  // The marker can exist before it says playing, so its content is polled too. A kill before that
  // point would not give the stage expected below.
  while (!playing && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    if (fs::exists(marker)) playing = testing::readText(marker).find("\"playing\"") != std::string::npos;
  }
  ASSERT_TRUE(playing);
  ::kill(child->pid(), SIGKILL);
  // Reaps the killed process, so it is fully gone before the next start finds its marker.
  child->wait();

  // Signed out, the crash goes anonymously, under the install id.
  auto next = launch()({"status"});
  ASSERT_EQ(next.code, 0) << next.err;
  auto e = events();
  ASSERT_EQ(e.size(), 1u) << Json(e).dump(1);
  EXPECT_EQ(e[0]["event"], "crash");
  EXPECT_EQ(e[0]["stage"], "playing");
  EXPECT_EQ(e[0]["last_build"], 5);
  EXPECT_GE(e[0]["run_s"].get<int>(), 0);
  auto call = hub.callsFor("/v1/launcher-events");
  ASSERT_EQ(call.size(), 1u);
  EXPECT_EQ(Json::parse(call[0].body)["install"].get<std::string>().size(), 16u);
  // The marker goes once the crash is reported; left behind, it could be reported again.
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(UsageE2E, NothingIsSentByTheShippedBuildOrWhenThePlayerSaidNo) {
  signIn();
  release(1, "1.0", "exit=0");
  struct Case {
    std::string name, program, options;
  };
  std::vector<Case> cases = {
      {"the shipped build", TEST_LAUNCHER_PATH, ""},
      {"switched off", LAUNCHER_USAGE_PATH, R"({"usage_data_off":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty data folder. This removes the session too, so signIn runs
    // again, and it also creates the folder the options file is written to.
    fs::remove_all(root());
    signIn();
    if (!c.options.empty()) testing::writeText(root() + "/window-options.json", c.options);
    for (auto words : {std::vector<std::string>{"run"}, std::vector<std::string>{"status"}}) {
      auto r = launch(c.program)(words);
      EXPECT_EQ(r.code, 0) << r.err;
    }
    // Nothing may be kept on disk either, not just nothing sent.
    EXPECT_FALSE(fs::exists(root() + "/usage"));
    EXPECT_TRUE(hub.callsFor("/v1/launcher-events").empty());
  }
}

TEST_F(UsageE2E, AServiceThatNeverAnswersDoesNotHoldUpTheEnd) {
  signIn();
  release(1, "1.0", "exit=0");
  // Installs while the service still answers at once, so the slow reply set up next meets just the
  // run that is being timed.
  ASSERT_EQ(launch()({"update"}).code, 0);
  // The reply is held back for 8 seconds, twice the limit checked below, so a launcher that waited
  // for it would fail the test.
  hub.always("/v1/launcher-events", Canned{202, "{}", {}, std::chrono::milliseconds(8000), 0});
  auto child = launch().start({"run", "-no-update"});
  ASSERT_TRUE(child);
  std::string ran = root() + "/versions/r000001/ran.txt";
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(ran) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  auto gameEnded = std::chrono::steady_clock::now();  // the test game ends as soon as it has written
  auto status = child->wait();
  auto held = std::chrono::steady_clock::now() - gameEnded;
  EXPECT_EQ(status.code, 0);
  // The extra 2 seconds over the launcher's own limit leave room for a slow machine.
  EXPECT_LT(held, 4s) << "the usage data may hold the end for 2 seconds at most";
  hub.clear("/v1/launcher-events");
}

}  // namespace
}  // namespace tessaron
