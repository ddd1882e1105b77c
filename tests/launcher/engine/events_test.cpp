/*
 * Checks what a launcher reports while it works. An operation is opened with begin, which returns
 * the function that ends it; stages and log lines in between become events that carry the
 * operation, stage and version along. Ending reports done or failed and puts an enclosing
 * operation back, so inner ones have to end first. Further tests cover the JSON form of an event,
 * the waits between tries, the default settings, and the progress shown when a download is
 * resumed.
 */
#include "launcher/engine/events.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/engine/launcher.h"
#include "launcher/errors/errors.h"
#include "support/release_fixture.h"

namespace tessaron::launcher {
namespace {

struct Recorder {
  std::vector<Event> events;
  Launcher make() {
    Launcher l;
    // The callback holds a pointer to this recorder, not to the local launcher, so returning the
    // launcher by value is fine as long as the recorder outlives it and stays in place.
    l.Events = [this](const Event& e) { events.push_back(e); };
    return l;
  }
};

// Keeps the stages and the ended operations in the order they arrive; the other calls of the
// interface do nothing here.
struct UsageRecorder final : UsageReporter {
  std::vector<std::string> stages;
  std::vector<OperationEnd> ends;
  void Stage(const std::string& n) override { stages.push_back(n); }
  void opEnded(const OperationEnd& e) override { ends.push_back(e); }
  void session(const PlaySession&) override {}
  void selfUpdate(const SelfUpdateEnd&) override {}
  void HandOver() override {}
  void Resume() override {}
};

TEST(Events, StageCarriesAndNestingRestoresTheOuterOperation) {
  Recorder r;
  Launcher l = r.make();
  l.Game = "other-game";
  auto usage = std::make_shared<UsageRecorder>();
  l.Usage = usage;
  auto endStart = l.begin("start");
  l.cur.version = "1.0";
  l.stage("downloading");
  l.logf("half way {}", 50);
  {
    auto endInner = l.begin("rollback");
    l.stage("switching");
    // An empty optional means the operation succeeded. This end reports done for the rollback and
    // returns to the stage and version of the outer operation.
    endInner(std::nullopt);
  }
  Event named;
  // Only the game is set, and to a wrong one, to see which members emit fills in from the current
  // operation and which it overwrites.
  named.Game = "someone-else";
  l.emit(named);
  endStart(withCause(ErrUnreachable, "dial tcp"));

  // Opening an operation sends no event. The six are the stage, the log line, the rollback's stage
  // and its end, the named event, and the final failure.
  ASSERT_EQ(r.events.size(), 6u);
  EXPECT_EQ(r.events[1].Stage, "downloading") << "a message without a stage keeps the current one";
  EXPECT_EQ(r.events[1].Message, "half way 50");
  EXPECT_EQ(r.events[1].Version, "1.0");
  EXPECT_EQ(r.events[2].Op, "rollback");
  EXPECT_EQ(r.events[3].Stage, "done");
  EXPECT_EQ(r.events[3].Op, "rollback");
  EXPECT_EQ(r.events[4].Op, "start") << "the inner end puts the outer operation back";
  EXPECT_EQ(r.events[4].Stage, "downloading");
  EXPECT_EQ(r.events[4].Version, "1.0");
  EXPECT_EQ(r.events[4].Game, "other-game") << "the game is always the launcher's own";
  const Event& last = r.events[5];
  EXPECT_EQ(last.Stage, "failed");
  ASSERT_TRUE(last.Error);
  EXPECT_EQ(last.Error->Kind, "offline");
  EXPECT_EQ(last.Error->Message, "can't reach the update server: dial tcp");
  EXPECT_TRUE(last.Offline);
  // The reporter sees different names from the events: each begin gives one, ending the rollback
  // gives "starting" again for the outer operation, and the last end gives "idle".
  EXPECT_EQ(usage->stages, (std::vector<std::string>{"starting", "rollback", "starting", "idle"}));
  ASSERT_EQ(usage->ends.size(), 2u);
  // Operations are reported as they end, so the rollback is at 0 and the start at 1.
  EXPECT_EQ(usage->ends[1].op, "start");
  EXPECT_EQ(usage->ends[1].version, "1.0");
}

TEST(Events, HandOverEndsDoneAndTextEventsPrintsOnlyMessages) {
  auto out = std::make_shared<StringWriter>();
  Launcher l;
  std::vector<Event> seen;
  auto text = TextEvents(out);
  l.Events = [&](const Event& e) {
    seen.push_back(e);
    text(e);
  };
  auto end = l.begin("update");
  l.stage("checking", "Checking for an update.");
  // Handing over arrives as an error value but is an expected end: the event says done and carries
  // no error and no text.
  end(withDetail(ErrHandedOver, "new build"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].Stage, "done");
  EXPECT_FALSE(seen[1].Error);
  EXPECT_TRUE(seen[1].Message.empty());
  EXPECT_EQ(out->str(), "Checking for an update.\n");
}

TEST(Events, JsonLeavesOutEmptyMembers) {
  Event e;
  e.Game = "morvale";
  e.Op = "install";
  e.Stage = "downloading";
  e.Done = 5;
  e.Total = 10;
  // The order of the members is part of what is compared. Empty texts, the missing error and an
  // offline flag that is false are left out, not written as empty values.
  EXPECT_EQ(toJSON(e), R"({"game":"morvale","op":"install","stage":"downloading","done":5,"total":10})");
  e.Error = EventError{"refused", "refused: x"};
  e.Offline = true;
  e.Message = "m";
  e.Version = "1.2";
  EXPECT_EQ(toJSON(e), R"({"game":"morvale","op":"install","stage":"downloading","version":"1.2","done":5,"total":10,"message":"m",)"
                       R"("error":{"kind":"refused","message":"refused: x"},"offline":true})");
}

TEST(Sleep, DoublesUpToSixtyFourTimesTheDelayAndStopsWhenCancelled) {
  using namespace std::chrono;
  Launcher l;
  // The wait doubles with each try from a default of 2 seconds: 2, 4, 8, 16, 32 and 64 for tries 1
  // to 6. Try 7 stays at 64. With a delay of 1 second, try 3 gives 1 * 2 * 2 = 4.
  EXPECT_EQ(l.retryWait(1), seconds(2));
  EXPECT_EQ(l.retryWait(6), seconds(64));
  EXPECT_EQ(l.retryWait(7), seconds(64));
  l.RetryDelay = seconds(1);
  EXPECT_EQ(l.retryWait(3), seconds(4));
  Scope s;
  // Cancelled before the sleep begins, so the wait must notice it at once and not run its time
  // first.
  s.cancel();
  auto start = steady_clock::now();
  auto r = l.sleep(s, 5);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrCancelled));
  EXPECT_LT(steady_clock::now() - start, seconds(1));
  l.RetryDelay = milliseconds(1);
  EXPECT_TRUE(l.sleep(Scope(), 1));
}

TEST(Launcher, Defaults) {
  Launcher l;
  EXPECT_EQ(l.game(), "morvale");
  EXPECT_EQ(l.name(), "Morvale");
  EXPECT_EQ(l.platform(), "linux-amd64");
  EXPECT_EQ(l.retries(), 4);
  EXPECT_EQ(l.stall(), std::chrono::seconds(30));
  EXPECT_EQ(l.stableAfter(), std::chrono::seconds(20));
  EXPECT_EQ(l.userAgent(), "tessaron-launcher/3");
  EXPECT_FALSE(l.selfEnabled());
  l.Build = 5;
  l.Self = "/usr/bin/x";
  EXPECT_TRUE(l.selfEnabled());
}

// A resumed download's stage starts where the download carries on: what
// the page counts as speed is only what arrives after it.
TEST(Events, AResumedDownloadsStageStartsAtWhatItAlreadyHad) {
  testing::ReleaseHost host;
  testing::Publisher pub{host};
  testing::TempDir dir;
  Recorder rec;
  Launcher l = rec.make();
  l.Root = dir.path();
  l.ManifestURL = pub.releaseURL();
  l.Keys = {{"test-1", pub.key("test-1").publicKey}};
  l.RetryDelay = std::chrono::milliseconds(10);
  Package v1 = pub.game("v1", "exit=0", {{"big.dat", std::string(300000, 'b')}});
  pub.publish(testing::Publisher::manifest(1, "1.0", v1));
  // Fetches the real archive, with 1 MiB as the limit, because the partial file must hold its true
  // first bytes. Made-up ones would spoil the digest of the finished download.
  auto archive = l.get(Scope(), host.url("/alpha/v1.tar.gz"), 1 << 20);
  ASSERT_TRUE(archive.has_value());
  std::filesystem::create_directories(dir / "downloads");
  // The partial file is named after the archive's digest, which is where the update looks for
  // something to resume.
  testing::writeText(dir / ("downloads/" + v1.SHA256 + ".part"), archive->substr(0, 1000));
  // Drops what the fetch above may have reported, so the first downloading event found belongs to
  // the update.
  rec.events.clear();
  ASSERT_FALSE(l.Update(Scope()).err);
  auto first = std::find_if(rec.events.begin(), rec.events.end(), [](const Event& e) { return e.Stage == "downloading"; });
  ASSERT_NE(first, rec.events.end());
  EXPECT_EQ(first->Done, 1000);
  // The total is the whole archive and not the 299 thousand bytes or whatever remains, so done and
  // total count from the same start.
  EXPECT_EQ(first->Total, v1.Size);
}

}  // namespace
}  // namespace tessaron::launcher
