/*
 * Runs startProgress with a recording window and with the platform's real run claims, kept in a
 * temporary folder. An event sent through the launcher's Events hook goes to the window as a line
 * and still reaches the hook that was there before. The window hands back a stop callback that
 * cancels the run's own scope. One claim per data folder decides whether a start opens a window or
 * brings an earlier one forward. Events must be set before startProgress, which wraps it, and end
 * puts it back.
 */
#include "app/desktop/progress_start.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "support/temp_dir.h"

namespace tessaron::app {
namespace {

using namespace std::chrono;
using testing::TempDir;

// A window that records what it was asked to show.
struct Recorded {
  // Guards the fields below, because the delayed closing happens while the test thread sleeps and
  // so comes from another thread.
  std::mutex mu;
  std::vector<progressLine> shown;
  bool closed = false;
  int presented = 0;
  // The callback passed to open, kept so that a test can play the player's choice to stop.
  std::function<void()> stop;
};

class RecordingWindow final : public progressWindow {
 public:
  // The record is shared, so a test can still read it after the window, which startProgress owns,
  // has been destroyed.
  explicit RecordingWindow(std::shared_ptr<Recorded> r) : r_(std::move(r)) {}
  void Show(const progressLine& line) override {
    std::lock_guard g(r_->mu);
    r_->shown.push_back(line);
  }
  void Close() override {
    std::lock_guard g(r_->mu);
    r_->closed = true;
  }
  bool Present() override {
    std::lock_guard g(r_->mu);
    ++r_->presented;
    // A closed window answers false, so it doesn't claim to have come forward.
    return !r_->closed;
  }

 private:
  std::shared_ptr<Recorded> r_;
};

class ProgressStart : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<StringWriter> err = std::make_shared<StringWriter>();
  launcher::Launcher l;
  std::vector<std::string> textLines;
  progressSystem system;
  bool opens = true;

  // Fills system with callbacks that lead to one fresh record. Claiming and bringing forward
  // derive the same name from the data folder, which is how a second start finds the first.
  std::shared_ptr<Recorded> makeSystem() {
    auto r = std::make_shared<Recorded>();
    system.claim = [this](const std::string& root, std::function<bool()> forward) {
      return platform::claimRun(progressClaimName(root), dir.path(), std::move(forward));
    };
    system.bringForward = [this](const std::string& root, Duration wait) {
      return platform::bringRunForward(progressClaimName(root), dir.path(), wait);
    };
    system.open = [this, r](const progressLine& first, std::function<void()> stop) -> Result<std::unique_ptr<progressWindow>> {
      // Read at each call, so a test may clear opens after makeSystem.
      if (!opens) return failure(Error::make("no display"));
      std::lock_guard g(r->mu);
      // The first line arrives with the opening and not through Show, so shown has an entry before
      // any event is sent.
      r->shown.push_back(first);
      r->stop = std::move(stop);
      return std::unique_ptr<progressWindow>(std::make_unique<RecordingWindow>(r));
    };
    return r;
  }
  void SetUp() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    l.Root = dir / "data";
    // Stands for the text output that was in place before the window; the tests check that it
    // still gets the events.
    l.Events = [this](const launcher::Event& e) { textLines.push_back(e.Op + "/" + e.Stage); };
  }
  static launcher::Event ev(std::string op, std::string stage) {
    launcher::Event e;
    e.Op = std::move(op);
    e.Stage = std::move(stage);
    return e;
  }
};

TEST_F(ProgressStart, EventsReachTheWindowWhichClosesAfterTheGameRuns) {
  auto r = makeSystem();
  std::string name = "Morvale";
  // The last argument is the wait between the game running and the window closing, short here so
  // that the test can sit it out.
  auto p = startProgress(
      &system, Scope(), l, [&] { return name; }, err, milliseconds(200));
  ASSERT_FALSE(p.already);
  name = "Lanterns";  // the display name is read when each event comes
  l.Events(ev("update", "checking"));
  l.Events(ev("catalogue", "checking"));
  l.Events(ev("start", "running"));
  {
    std::lock_guard g(r->mu);
    // Three events give three lines because the opening line comes first and the catalogue event
    // shows nothing.
    ASSERT_EQ(r->shown.size(), 3u);
    EXPECT_EQ(r->shown[0].Heading, "Getting Morvale ready");
    EXPECT_EQ(r->shown[1].Heading, "Getting Lanterns ready");
    // The game runs: the same line again, now closing asks nothing.
    EXPECT_EQ(r->shown[2].Heading, "Getting Lanterns ready");
    EXPECT_FALSE(r->shown[1].Settled);
    EXPECT_TRUE(r->shown[2].Settled);
    // Holds as long as this point is reached within the 200 ms wait.
    EXPECT_FALSE(r->closed) << "the closing waits";
  }
  EXPECT_EQ(textLines, (std::vector<std::string>{"update/checking", "catalogue/checking", "start/running"})) << "the text lines still run";
  // Twice the closing wait, which leaves room for a slow thread.
  std::this_thread::sleep_for(milliseconds(400));
  {
    std::lock_guard g(r->mu);
    EXPECT_TRUE(r->closed);
  }
  // The claim went with the window: another start may claim the folder now.
  auto again = platform::claimRun(progressClaimName(l.Root), dir.path(), [] { return false; });
  EXPECT_FALSE(again.heldByOther);
  // Frees the folder by hand before the run ends.
  again.claim.reset();
  p.end();
  // The last text line was start/running, so a lost hook would leave that at the back and fail the
  // check.
  l.Events(ev("update", "checking"));
  EXPECT_EQ(textLines.back(), "update/checking") << "the end puts the old events back";
}

TEST_F(ProgressStart, StoppingFromTheWindowCancelsTheRun) {
  auto r = makeSystem();
  Scope outer;
  auto p = startProgress(
      &system, outer, l, [] { return std::string("Morvale"); }, err);
  EXPECT_FALSE(p.stopped());
  // Stopping twice must count once: the message below appears a single time. The run's scope is
  // cancelled while the caller's outer scope is left alone.
  r->stop();
  r->stop();
  EXPECT_TRUE(p.stopped());
  EXPECT_TRUE(p.scope.cancelled());
  EXPECT_FALSE(outer.cancelled());
  EXPECT_EQ(err->str(), "The player closed the progress window and chose to stop.\n");
  p.end();
}

TEST_F(ProgressStart, ASecondStartBringsTheFirstForwardOrGoesOn) {
  auto first = makeSystem();
  auto p = startProgress(
      &system, Scope(), l, [] { return std::string("Morvale"); }, err);
  // The first run is still live and holds the claim, so this one asks it to come forward, which
  // reaches Present on the recorded window, and then returns with already set.
  auto second = startProgress(
      &system, Scope(), l, [] { return std::string("Morvale"); }, err);
  EXPECT_TRUE(second.already);
  EXPECT_EQ(err->str(),
            "Another Tessaron Launcher is already getting the game ready: its window was brought forward, and this one ends.\n");
  EXPECT_EQ(first->presented, 1);
  // Lets the claim go, without which p2 below would find the folder taken.
  p.end();

  // Another data folder is another claim.
  launcher::Launcher other;
  other.Root = dir / "other";
  auto p2 = startProgress(
      &system, Scope(), l, [] { return std::string("Morvale"); }, err);
  // Runs while p2 still holds its claim, so the folder alone keeps the two apart.
  auto p3 = startProgress(
      &system, Scope(), other, [] { return std::string("Morvale"); }, err);
  EXPECT_FALSE(p2.already);
  EXPECT_FALSE(p3.already);
  p2.end();
  p3.end();
}

TEST_F(ProgressStart, AWindowThatCantOpenLeavesTheRunWithoutOne) {
  makeSystem();
  opens = false;
  Scope outer;
  auto p = startProgress(
      &system, outer, l, [] { return std::string("Morvale"); }, err);
  EXPECT_FALSE(p.already);
  // A missing window is no reason to stop: the run goes on with a live scope and one line in the
  // error output.
  EXPECT_FALSE(p.scope.cancelled());
  EXPECT_EQ(err->str(), "The progress window could not open: no display\n");
  // Checked before p ends, so the failed opening itself gave the claim back.
  EXPECT_FALSE(platform::claimRun(progressClaimName(l.Root), dir.path(), {}).heldByOther) << "the claim was let go";
  p.end();
  // A null system means a run with no window at all, which is accepted.
  EXPECT_FALSE(startProgress(
                   nullptr, outer, l, [] { return std::string("Morvale"); }, err)
                   .already);
}

}  // namespace
}  // namespace tessaron::app
