#include "launcher/queue/download_queue.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "launcher/engine/launcher.h"
#include "launcher/engine/state.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace tessaron::launcher {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

QueueItem item(const std::string& game, const std::string& action = "update") {
  QueueItem i;
  i.Game = game;
  i.Action = action;
  return i;
}

std::vector<std::string> order(DownloadQueue& q) {
  std::vector<std::string> out;
  auto r = q.read();
  EXPECT_TRUE(r) << r.error().text();
  if (r)
    for (const auto& i : r->Items) out.push_back(i.Game + (i.Running ? "*" : ""));
  return out;
}

// The id of a process that has ended.
int endedPid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Two askers on one data folder, as the window and a command line are: one
// turn at a time, in the file's order, whoever asks; the next turn comes when
// the one before is given back; the front of the queue is for those waiting.
TEST(DownloadQueue, TurnsGoInOrderOneAtATimeAcrossAskers) {
  TempDir dir;
  DownloadQueue window({dir.path(), "window", nullptr, nullptr});
  DownloadQueue command({dir.path(), "command", nullptr, nullptr});
  ASSERT_TRUE(*window.add(item("morvale")));
  ASSERT_TRUE(*command.add(item("puzzle", "repair")));
  ASSERT_TRUE(*window.add(item("sky_isles", "install")));
  EXPECT_FALSE(*command.add(item("morvale"))) << "a game is queued once";

  EXPECT_FALSE(*command.tryTurn("puzzle", 1)) << "its turn hasn't come";
  EXPECT_FALSE(*window.tryTurn("sky_isles", 1));
  EXPECT_FALSE(*command.tryTurn("morvale", 1)) << "the item is the window's";
  auto first = window.tryTurn("morvale", 1);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(order(window), (std::vector<std::string>{"morvale*", "puzzle", "sky_isles"}));
  EXPECT_FALSE(*command.tryTurn("puzzle", 1)) << "one at a time";

  // The window's third item to the front: after what downloads, before the command line's.
  ASSERT_TRUE(window.toFront("sky_isles"));
  EXPECT_EQ(order(command), (std::vector<std::string>{"morvale*", "sky_isles", "puzzle"}));

  // Two at a time: the next in line gets the second turn.
  auto second = window.tryTurn("sky_isles", 2);
  ASSERT_TRUE(second && *second);
  EXPECT_NE((*first)->number(), (*second)->number());
  EXPECT_FALSE(*command.tryTurn("puzzle", 2));

  // Turns given back and the items ended: the command line's turn comes.
  first->reset();
  ASSERT_TRUE(window.remove("morvale"));
  second->reset();
  ASSERT_TRUE(window.remove("sky_isles"));
  Scope scope;
  std::vector<std::string> told;
  auto turn = command.waitTurn(
      scope, "puzzle", [] { return 1; }, [&](const QueueItem& a) { told.push_back(a.Game); });
  ASSERT_TRUE(turn && *turn);
  EXPECT_TRUE(told.empty()) << "nothing was ahead of it";

  // A paused item keeps its place but lets the next one have the turn.
  ASSERT_TRUE(*window.add(item("morvale")));
  ASSERT_TRUE(*window.add(item("sky_isles")));
  ASSERT_TRUE(window.yield("morvale", "playing"));
  EXPECT_FALSE(*window.tryTurn("morvale", 2));
  auto next = window.tryTurn("sky_isles", 2);
  EXPECT_TRUE(next && *next);
}

// A wait says what it waits for, once, and ends at once with a cancel.
TEST(DownloadQueue, AWaitSaysWhatItWaitsForAndEndsWithACancel) {
  TempDir dir;
  DownloadQueue window({dir.path(), "window", nullptr, nullptr});
  DownloadQueue command({dir.path(), "command", nullptr, nullptr});
  ASSERT_TRUE(*window.add(item("morvale")));
  auto held = window.tryTurn("morvale", 1);
  ASSERT_TRUE(held && *held);
  ASSERT_TRUE(*command.add(item("puzzle")));
  Scope scope;
  std::vector<std::string> told;
  std::atomic<bool> said{false};
  std::thread stop([&] {
    while (!said) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    scope.cancel();
  });
  auto turn = command.waitTurn(
      scope, "puzzle", [] { return 1; },
      [&](const QueueItem& a) {
        told.push_back(a.Game + (a.Running ? " downloading" : ""));
        said = true;
      });
  stop.join();
  ASSERT_FALSE(turn);
  EXPECT_TRUE(is(turn.error(), ErrCancelled));
  EXPECT_EQ(told, std::vector<std::string>{"morvale downloading"});
}

// What a killed launcher leaves: its turns are free at once (the locks went
// with it); a window's items stay for the next window, left over, and those
// it takes become its own; anyone else's are gone.
TEST(DownloadQueue, AKilledLaunchersItemsAreLeftOverForTheNextWindowOrGone) {
  TempDir dir;
  int dead = endedPid();
  nlohmann::json owner = {{"pid", dead}, {"stamp", 1}, {"token", "0"}};
  nlohmann::json doc = {{"format", 1},
                        {"items",
                         {{{"game", "morvale"}, {"action", "update"}, {"by", "window"}, {"running", true}, {"owner", owner}},
                          {{"game", "puzzle"}, {"action", "repair"}, {"by", "command"}, {"owner", owner}},
                          {{"game", "sky_isles"}, {"action", "install"}, {"place", "/games"}, {"by", "window"}, {"owner", owner}},
                          {{"game", "lantern"}, {"action", "update"}, {"by", "window"}, {"automatic", true}, {"owner", owner}},
                          {{"game", "Bad Id"}, {"action", "update"}, {"by", "window"}, {"owner", owner}},
                          {{"game", "ember"}, {"action", "uninstall"}, {"by", "window"}, {"owner", owner}}}}};
  testing::writeText(dir / "queue.json", doc.dump());
  DownloadQueue next({dir.path(), "window", nullptr, nullptr});
  auto read = next.read();
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->Items.size(), 3u);
  EXPECT_TRUE(DownloadQueue::leftOver(read->Items[0]));
  EXPECT_FALSE(read->Items[0].Running);

  auto taken = next.adopt([](const QueueItem& i) { return !i.Automatic; });
  ASSERT_TRUE(taken);
  ASSERT_EQ(taken->size(), 2u);
  EXPECT_EQ((*taken)[1].Place, std::optional<std::string>("/games"));
  EXPECT_EQ(order(next), (std::vector<std::string>{"morvale", "sky_isles"}));
  auto turn = next.tryTurn("morvale", 1);
  EXPECT_TRUE(turn && *turn) << "the dead launcher's turn is free";
}

// A queue file that can't be read is set aside, not lost, and made again
// from the games' records: a game with a stopped download goes on with it.
TEST(DownloadQueue, AnUnreadableFileIsSetAsideAndRebuiltFromTheGamesRecords) {
  TempDir dir;
  Launcher base;
  base.Root = dir.path();
  fs::create_directories(dir / "downloads");
  testing::writeText(dir / "downloads/abc.part", "half a package");
  fs::create_directories(dir / "games/puzzle/downloads");  // nothing stopped there
  testing::writeText(dir / "queue.json", "{\"format\": 1, \"items\": [{\"game\": ");
  std::vector<std::string> log;
  DownloadQueue q({dir.path(), "window", [&] { return queueFromRecords(base); }, [&](const std::string& l) { log.push_back(l); }});
  auto read = q.read();
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->Items.size(), 1u);
  EXPECT_EQ(read->Items[0].Game, "morvale");
  EXPECT_EQ(read->Items[0].Action, "install");
  EXPECT_TRUE(DownloadQueue::leftOver(read->Items[0]));
  EXPECT_EQ(testing::readText(dir / "queue.json.damaged"), "{\"format\": 1, \"items\": [{\"game\": ");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("set aside as " + dir / "queue.json.damaged"), std::string::npos) << log[0];
  // Read again: the rebuilt file reads, and nothing more is set aside.
  ASSERT_TRUE(q.read());
  EXPECT_FALSE(fs::exists(dir / "queue.json.damaged.1"));
  EXPECT_EQ(log.size(), 1u);
}

}  // namespace
}  // namespace tessaron::launcher
