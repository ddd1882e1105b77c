// The download queue and `-all` with the real program: every installed game
// in turn, and a command line that waits its turn behind the window's download.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "launcher/queue/download_queue.h"
#include "platform/lock.h"
#include "support/release_fixture.h"
#include "support/version_fixture.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using testing::Launch;
using testing::Misbehaviour;
using testing::Publisher;
using testing::ReleaseHost;
using testing::TempDir;

std::string catalogue() {
  return R"({"format":1,"sequence":3,"games":[)"
         R"({"id":"morvale","name":"Morvale","access":"free","channel":"alpha","release_url":"alpha/release.json","key_id":"test-1"},)"
         R"({"id":"puzzle","name":"Puzzle Garden","access":"free","channel":"alpha","release_url":"games/puzzle/release.json","key_id":"test-2"},)"
         R"({"id":"lantern","name":"Lantern Keep","access":"free","channel":"alpha","release_url":"games/lantern/release.json","key_id":"test-2"},)"
         R"({"id":"ember","name":"Emberfall","access":"free","channel":"alpha","release_url":"games/ember/release.json","key_id":"test-2"}]})";
}

class QueueE2E : public ::testing::Test {
 protected:
  ReleaseHost host;
  Publisher pub{host};
  TempDir dir;
  Launch launch{dir / "data", "", pub.catalogueURL()};
  std::string root() const { return dir / "data"; }

  void release(const std::string& id, std::uint64_t sequence, const std::string& version, const std::string& behaviour = "exit=0") {
    auto pkg = pub.game(id + std::to_string(sequence), behaviour);
    if (id == "morvale") {
      pub.publish(Publisher::manifest(sequence, version, pkg));
      return;
    }
    pkg.URL = host.url("/alpha/" + id + std::to_string(sequence) + ".tar.gz");
    pub.publishAt("/games/" + id, Publisher::manifest(sequence, version, pkg), "test-2");
  }
  void SetUp() override {
    pub.publishCatalogue(catalogue());
    for (const char* id : {"morvale", "puzzle", "lantern"}) {
      release(id, 1, "1.0");
      auto r = launch({"-game", id, "update"});
      ASSERT_EQ(r.code, 0) << id << ": " << r.err;
    }
    release("ember", 1, "1.0");  // not installed: -all leaves it alone
  }
};

// Each installed game in turn, a line each; one that fails doesn't stop the
// others, and the exit code says one failed.
TEST_F(QueueE2E, AllUpdateGoesThroughEveryInstalledGameAndItsExitCodeSaysOneFailed) {
  release("morvale", 2, "2.0");
  release("puzzle", 2, "2.0");
  release("lantern", 2, "2.0");
  host.always("/alpha/puzzle2.tar.gz", Misbehaviour::answer(404));
  host.forget();
  auto r = launch({"-all", "update"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Morvale: updated to 2.0.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nPuzzle Garden: failed: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nLantern Keep: updated to 2.0.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Emberfall"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Details (Puzzle Garden): "), std::string::npos) << r.err;
  EXPECT_TRUE(host.requestsFor("/games/ember/release.json").empty());
  EXPECT_EQ(testing::readState(root() + "/games/lantern").Current->Version, "2.0");
  EXPECT_EQ(testing::readState(root() + "/games/puzzle").Current->Version, "1.0");

  // Mended, the next run finds the others current; repair goes through them all too.
  host.clear("/alpha/puzzle2.tar.gz");
  auto again = launch({"-all", "update"});
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("Morvale: up to date (2.0).\n"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("Puzzle Garden: updated to 2.0.\n"), std::string::npos) << again.out;
  fs::remove(root() + "/games/lantern/versions/r000002/bin/game");
  auto repair = launch({"-all", "repair"});
  EXPECT_EQ(repair.code, 0) << repair.out << repair.err;
  for (const char* line : {"\nMorvale: intact.\n", "\nPuzzle Garden: intact.\n", "\nLantern Keep: repaired.\n"})
    EXPECT_NE(repair.out.find(line), std::string::npos) << repair.out;
  EXPECT_FALSE(fs::exists(root() + "/queue.json") && !nlohmann::json::parse(testing::readText(root() + "/queue.json"))["items"].empty())
      << "each game left the queue";

  auto wrong = launch({"-all", "status"});
  EXPECT_EQ(wrong.code, 2);
  EXPECT_EQ(wrong.err, "-all goes with update and repair.\n");
  EXPECT_EQ(launch({"-scheduled", "update"}).code, 2);
}

// A command-line update while the window downloads waits its turn, says
// what it waits for, and shows in the status as queued; the same game queued
// by the window is left to the window.
TEST_F(QueueE2E, ACommandLineUpdateWaitsItsTurnBehindTheWindowsDownload) {
  release("puzzle", 2, "2.0");
  // The window's queue, in this test's process: Morvale downloading, Lantern Keep queued.
  launcher::DownloadQueue window({root(), "window", nullptr, nullptr});
  launcher::QueueItem first, second;
  first.Game = "morvale";
  first.Action = "update";
  second.Game = "lantern";
  second.Action = "update";
  ASSERT_TRUE(*window.add(first));
  ASSERT_TRUE(*window.add(second));
  auto turn = window.tryTurn("morvale", 1);
  ASSERT_TRUE(turn && *turn);

  auto out = std::make_shared<StringWriter>();
  Launch watched = launch;
  host.forget();
  auto child = watched.start({"-game", "puzzle", "update"}, nullptr, out);
  ASSERT_TRUE(child);
  nlohmann::json queue;
  for (int i = 0; i < 200; ++i) {
    auto status = launch({"-json", "status"});
    queue = nlohmann::json::parse(status.out)["queue"];
    if (queue["items"].size() == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(queue["items"].size(), 3u) << queue.dump();
  EXPECT_EQ(queue["at_once"], 1);
  EXPECT_EQ(
      queue["items"][0],
      (nlohmann::json{
          {"game", "morvale"}, {"action", "update"}, {"position", 1}, {"state", "downloading"}, {"by", "window"}, {"automatic", false}}));
  EXPECT_EQ(queue["items"][2]["game"], "puzzle");
  EXPECT_EQ(queue["items"][2]["by"], "command");
  EXPECT_EQ(queue["items"][2]["state"], "queued");
  // The window's queued game is ahead of it: it goes first.
  ASSERT_TRUE(window.remove("morvale"));
  turn->reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_TRUE(host.requestsFor("/alpha/puzzle2.tar.gz").empty()) << "it waits behind Lantern Keep";
  ASSERT_TRUE(window.remove("lantern"));

  auto st = child->wait();
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(out->str().rfind("Waiting for the download queue: Morvale is downloading in the launcher's window.\n", 0), 0u) << out->str();
  EXPECT_EQ(testing::readState(root() + "/games/puzzle").Current->Version, "2.0");
  EXPECT_NE(launch({"-json", "status"}).out.find("\"queue\":{\"at_once\":1,\"items\":[]}"), std::string::npos);

  // The window has the game queued itself: left to it, with words.
  ASSERT_TRUE(*window.add(first));
  auto refused = launch({"update"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err.substr(0, refused.err.find('\n')),
            "Morvale is in the download queue already (in the launcher's window): it goes on there.");
}

// Two launchers never change one game at once: the second waits for the
// update lock and says so, then goes on.
TEST_F(QueueE2E, ASecondLauncherWaitsForTheUpdateLockAndSaysSo) {
  release("morvale", 2, "2.0");
  auto lock = platform::LockFile::open(root() + "/lock");
  ASSERT_TRUE(lock);
  ASSERT_TRUE(*lock->tryLock());
  auto out = std::make_shared<StringWriter>();
  auto child = launch.start({"update"}, nullptr, out);
  ASSERT_TRUE(child);
  for (int i = 0; i < 200 && out->str().find("waiting for it to finish") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(out->str().find("Another Tessaron Launcher is installing, updating or repairing Morvale now: waiting for it to finish.\n"),
            std::string::npos)
      << out->str();
  EXPECT_TRUE(host.requestsFor("/alpha/morvale2.tar.gz").empty());
  lock->unlock();
  EXPECT_EQ(child->wait().code, 0);
  EXPECT_EQ(testing::readState(root()).Current->Version, "2.0");
}

}  // namespace
}  // namespace tessaron
