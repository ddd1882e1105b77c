// The progress window as a player sees it, on a real display.
#include <chrono>
#include <thread>

#include "gui/gui_fixture.h"

namespace tessaron::testing {
namespace {

constexpr int W = 460, H = 168, kMargin = 24, kTrack = W - 2 * kMargin;
constexpr Rgb kFill{0, 103, 192}, kTrackGrey{225, 225, 225};

struct State {
  const char* shot;  // the screenshot's name
  std::string command;
  int filled;  // pixels of the bar filled; -1: no bar
  bool detail;
  bool wrappedNote;
  bool wrappedDetail = false;  // without a bar, a long detail goes on below
  bool rightToLeft = false;    // the bar fills from the right
};

std::string line(const char* cmd, const std::string& heading, const std::string& detail, int percent, const std::string& note) {
  return std::string(cmd) + "\t" + heading + "\t" + detail + "\t" + std::to_string(percent) + "\t" + note;
}

const std::string kLongNote =
    "Morvale is large. This first download takes a while on a slow connection, and what has arrived is kept if you stop, so the next "
    "start carries on from there instead of starting over. Nothing else on this computer changes while the launcher works.";

TEST_F(GuiTest, ProgressWindowDrawsEachStateInsideItsMargins) {
  const State states[] = {
      {"progress-checking", "Checking for updates…\t\t-1\t", -1, false, false},
      {"progress-download", "Downloading Morvale…\t1.2 GiB of 3.0 GiB\t40\t", kTrack * 40 / 100, true, false},
      {nullptr, "Downloading Morvale…\t0 B of 3.0 GB\t0\t", 0, true, false},
      {nullptr, "Downloading Morvale…\tmore than there is\t150\t", kTrack, true, false},
      {"progress-note", "Installing Morvale 1.4…\tUnpacking 2,381 files\t-1\t" + kLongNote, -1, true, true},
      {nullptr,
       "A heading far longer than the window is wide, which has to end with an ellipsis before the right margin\tand a detail line "
       "that is just as long and goes on below itself, since there is no bar, rather than end before the edge\t-1\t",
       -1, true, false, true},
      // The sentences that tell the player why, whole.
      {"progress-offline", "Starting Morvale\tThe update server couldn't be reached, so the version you have starts.\t-1\t", -1, true,
       false, true},
      {"progress-rollback",
       "Going back to the version that worked\tThis version of Morvale didn't start, so the one before it starts instead.\t-1\t", -1, true,
       false, true},
      // The catalogues' longer German and right-to-left Arabic, as the window gets them.
      {"progress-download-de",
       "Morvale wird auf 1.4 aktualisiert\t1.2 GiB von 3.0 GiB heruntergeladen (40 %)\t40\tWenn du dieses Fenster schließt, hält der "
       "Download an. Beim nächsten Start geht er dort weiter, wo er aufgehört hat.",
       kTrack * 40 / 100, true, true},
      {"progress-download-ar", "جارٍ تحديث Morvale إلى 1.4\tنُزّل 1.2 GiB من 3.0 GiB (40%)\t40\t", kTrack * 40 / 100, true, false, false,
       true},
  };
  auto driver = startDriver();
  ASSERT_TRUE(driver);
  ASSERT_EQ(ask(*driver, line("open", "Starting…", "", -1, "")), "opened");
  auto ids = display_.waitForWindows(kTitle, 1);
  ASSERT_EQ(ids.size(), 1u);
  Geometry g = display_.geometry(ids[0]);
  EXPECT_EQ(g.width, W);
  EXPECT_EQ(g.height, H);
  EXPECT_NEAR(g.x, (1280 - W) / 2, 2) << "centred";
  EXPECT_NEAR(g.y, (800 - H) / 2, 2) << "centred";

  for (const State& s : states) {
    SCOPED_TRACE(s.command);
    // The bar's pixel `k` from where it starts filling.
    auto at = [&](int k) { return s.rightToLeft ? W - kMargin - 1 - k : kMargin + k; };
    ASSERT_EQ(ask(*driver, "show\t" + s.command), "shown");
    // Wait until this state is on screen: its bar (or none), its detail and
    // the detail's next line, and its note (or none), not the state before.
    Image img = screenshotWhen(ids[0], [&](const Image& i) {
      Rgb bg = i.at(2, 2);
      bool bar = s.filled < 0 ? i.at(kMargin, 91) == bg
                              : i.at(at(kTrack - 1), 91) == (s.filled >= kTrack ? kFill : kTrackGrey) &&
                                    (s.filled == 0 || i.at(at(s.filled - 1), 91) == kFill) &&
                                    (s.filled >= kTrack || i.at(at(s.filled), 91) == kTrackGrey);
      bool below = s.filled >= 0 || i.inkIn(kMargin, 78, W - kMargin, 98, bg) == s.wrappedDetail;
      // The heading too: a window not yet drawn passes for a state with
      // no detail, no bar and no note.
      return bar && below && i.inkIn(kMargin, 20, W - kMargin, 50, bg) && i.inkIn(kMargin, 56, W - kMargin, 78, bg) == s.detail &&
             i.inkIn(kMargin, 108, W - kMargin, 124, bg) == s.wrappedNote;
    });
    Rgb bg = img.at(2, 2);
    ASSERT_EQ(img.width, W);
    EXPECT_TRUE(img.inkIn(kMargin, 20, W - kMargin, 50, bg)) << "heading";
    EXPECT_EQ(img.inkIn(kMargin, 56, W - kMargin, 78, bg), s.detail) << "detail";
    if (s.filled < 0) {
      EXPECT_EQ(img.inkIn(0, 86, W, 96, bg) || img.inkIn(kMargin, 78, W - kMargin, 98, bg), s.wrappedDetail)
          << "no bar; the detail's next line";
    } else {
      if (s.filled > 0) {
        EXPECT_EQ(img.at(at(0), 91), kFill);
        EXPECT_EQ(img.at(at(s.filled - 1), 91), kFill);
      }
      if (s.filled < kTrack) {
        EXPECT_EQ(img.at(at(s.filled), 91), kTrackGrey);
        EXPECT_EQ(img.at(at(kTrack - 1), 91), kTrackGrey);
      }
      EXPECT_EQ(img.at(kMargin, 87), bg) << "the bar is 88 to 94";
      EXPECT_EQ(img.at(kMargin, 94), bg);
      EXPECT_EQ(img.at(kMargin - 1, 91), bg);
      EXPECT_EQ(img.at(W - kMargin, 91), bg);
    }
    EXPECT_EQ(img.inkIn(kMargin, 108, W - kMargin, 124, bg), s.wrappedNote) << "note, first line";
    EXPECT_EQ(img.inkIn(kMargin, 126, W - kMargin, 142, bg), s.wrappedNote) << "note, wrapped onto a second line";
    EXPECT_FALSE(img.inkIn(0, H - 8, W, H, bg)) << "nothing below the note's room";
    EXPECT_FALSE(img.inkIn(0, 0, kMargin - 1, H, bg)) << "left margin";
    EXPECT_FALSE(img.inkIn(W - kMargin + 1, 0, W, H, bg)) << "right margin";
    if (s.shot != nullptr) keepShot(ids[0], s.shot);
  }
  EXPECT_EQ(ask(*driver, "close"), "closed");
}

TEST_F(GuiTest, ClosingTheProgressWindowAsksAndOnlyYesStopsOnce) {
  auto driver = startDriver();
  ASSERT_TRUE(driver);
  ASSERT_EQ(ask(*driver, line("open", "Downloading Morvale…", "1.2 GB of 3.0 GB", 40, "")), "opened");
  auto ids = display_.waitForWindows(kTitle, 1);
  ASSERT_EQ(ids.size(), 1u);
  std::uint64_t window = ids[0];

  // No (the default button) keeps the window and the run.
  display_.askToClose(window);
  auto both = display_.waitForWindows(kTitle, 2);
  ASSERT_EQ(both.size(), 2u) << "the stop question";
  std::uint64_t question = both[0] == window ? both[1] : both[0];
  Image asked = screenshotWhen(question, [](const Image& i) { return i.inkIn(0, 0, 90, 90, i.at(i.width - 2, 2)); });
  EXPECT_TRUE(asked.inkIn(0, 0, 90, 90, asked.at(asked.width - 2, 2))) << "the question icon";
  keepShot(question, "stop-question");
  display_.keys(question, "Return");
  EXPECT_EQ(display_.waitForWindows(kTitle, 1), std::vector<std::uint64_t>{window});
  EXPECT_EQ(driver->readLine(std::chrono::milliseconds(300)), std::nullopt) << "no stop after No";
  EXPECT_EQ(screenshotWhen(window, [](const Image& i) { return i.at(kMargin, 91) == kFill; }).at(kMargin, 91), kFill)
      << "the download goes on";

  // Yes stops the run once and leaves only the stopping line, whatever comes later.
  display_.askToClose(window);
  both = display_.waitForWindows(kTitle, 2);
  ASSERT_EQ(both.size(), 2u);
  question = both[0] == window ? both[1] : both[0];
  display_.keys(question, "alt+y");
  EXPECT_EQ(driver->readLine(std::chrono::seconds(5)).value_or("(nothing)"), "stop");
  EXPECT_EQ(display_.waitForWindows(kTitle, 1), std::vector<std::uint64_t>{window});
  ASSERT_EQ(ask(*driver, line("show", "Downloading Morvale…", "1.3 GB of 3.0 GB", 43, "a note")), "shown");
  Image img = screenshotWhen(window, [](const Image& i) { return !i.inkIn(0, 52, W, H, i.at(2, 2)); });
  Rgb bg = img.at(2, 2);
  EXPECT_TRUE(img.inkIn(kMargin, 20, W - kMargin, 50, bg)) << "Stopping…";
  EXPECT_FALSE(img.inkIn(0, 52, W, H, bg)) << "nothing but the heading";
  keepShot(window, "progress-stopping");

  // Once stopping, closing asks nothing more.
  display_.askToClose(window);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(display_.windows(kTitle), std::vector<std::uint64_t>{window});
  EXPECT_EQ(driver->readLine(std::chrono::milliseconds(100)), std::nullopt) << "stop runs once";

  EXPECT_EQ(ask(*driver, "present"), "present 1");
  EXPECT_EQ(ask(*driver, "close"), "closed");
  EXPECT_EQ(display_.waitForWindows(kTitle, 0).size(), 0u);
  EXPECT_EQ(driver->finish(), 0);
}

// Once the game runs, closing the window just closes it: there is nothing
// left to stop, and a question asked just before the game started goes too.
TEST_F(GuiTest, OnceTheGameRunsClosingAsksNothing) {
  auto driver = startDriver();
  ASSERT_TRUE(driver);
  ASSERT_EQ(ask(*driver, line("open", "Starting Morvale", "The game opens in a moment.", -1, "")), "opened");
  auto ids = display_.waitForWindows(kTitle, 1);
  ASSERT_EQ(ids.size(), 1u);
  display_.askToClose(ids[0]);
  ASSERT_EQ(display_.waitForWindows(kTitle, 2).size(), 2u) << "still asked while the game starts";
  ASSERT_EQ(ask(*driver, line("show", "Starting Morvale", "The game opens in a moment.", -1, "") + "\tsettled"), "shown");
  EXPECT_EQ(display_.waitForWindows(kTitle, 1), ids) << "the question went";
  display_.askToClose(ids[0]);
  EXPECT_EQ(display_.waitForWindows(kTitle, 0).size(), 0u) << "closed without a question";
  EXPECT_EQ(driver->readLine(std::chrono::milliseconds(300)), std::nullopt) << "nothing stopped";
  EXPECT_EQ(ask(*driver, "close"), "closed");
}

TEST_F(GuiTest, ClosingTheWindowWhileTheQuestionIsOpenTakesTheQuestionAlong) {
  auto driver = startDriver();
  ASSERT_TRUE(driver);
  ASSERT_EQ(ask(*driver, line("open", "Downloading Morvale…", "", 10, "")), "opened");
  auto ids = display_.waitForWindows(kTitle, 1);
  ASSERT_EQ(ids.size(), 1u);
  display_.askToClose(ids[0]);
  ASSERT_EQ(display_.waitForWindows(kTitle, 2).size(), 2u);
  // The game started meanwhile: the launcher closes its window.
  EXPECT_EQ(ask(*driver, "close"), "closed");
  EXPECT_EQ(display_.waitForWindows(kTitle, 0).size(), 0u);
  EXPECT_EQ(driver->finish(), 0);
  EXPECT_EQ(driver->readLine(std::chrono::milliseconds(100)), std::nullopt) << "no stop";
}

// Lines arrive as fast as a download reports progress; the window keeps
// drawing the newest rather than falling behind.
TEST_F(GuiTest, ProgressWindowKeepsDrawingUnderAStreamOfLines) {
  auto driver = startDriver();
  ASSERT_TRUE(driver);
  ASSERT_EQ(ask(*driver, line("open", "Downloading Morvale…", "", 0, "")), "opened");
  auto ids = display_.waitForWindows(kTitle, 1);
  ASSERT_EQ(ids.size(), 1u);
  auto filled = [](const Image& i) {
    int x = kMargin;
    while (x < W - kMargin && i.at(x, 91) == kFill) ++x;
    return x - kMargin;
  };
  ASSERT_EQ(ask(*driver, "stream\t3"), "streaming");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  int early = filled(display_.screenshot(ids[0]));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  int later = filled(display_.screenshot(ids[0]));
  EXPECT_GT(early, 0);
  EXPECT_GT(later, early + kTrack / 5) << "about 40% more of the bar after 1.2 of 3 seconds";
  EXPECT_EQ(driver->readLine(std::chrono::seconds(10)).value_or("(nothing)"), "streamed");
  EXPECT_EQ(ask(*driver, "close"), "closed");
}

// A HiDPI display (GDK_SCALE=2: every pixel doubles) and larger text
// (GDK_DPI_SCALE=1.5, as at 144 DPI: the layout grows with its fonts, each
// length rounded down).
TEST_F(GuiTest, ProgressWindowGrowsWithScaleAndTextSize) {
  struct Case {
    const char* name;
    const char* value;
    double k;
    int filled;  // the bar's filled pixels at 40%
  };
  // GTK's scale doubles the bar as drawn at 96 DPI; a larger text size scales the track before it is filled.
  for (const Case& c :
       {Case{"GDK_SCALE", "2", 2.0, 2 * (kTrack * 40 / 100)}, Case{"GDK_DPI_SCALE", "1.5", 1.5, (690 - 2 * 36) * 40 / 100}}) {
    SCOPED_TRACE(c.name);
    auto s = [&](int v) { return static_cast<int>(v * c.k); };
    auto driver = startDriver({{c.name, c.value}});
    ASSERT_TRUE(driver);
    ASSERT_EQ(ask(*driver, line("open", "Downloading Morvale…", "1.2 GB of 3.0 GB", 40, "")), "opened");
    auto ids = display_.waitForWindows(kTitle, 1);
    ASSERT_EQ(ids.size(), 1u);
    Geometry g = display_.geometry(ids[0]);
    EXPECT_EQ(g.width, s(W));
    EXPECT_EQ(g.height, s(H));
    Image img = screenshotWhen(ids[0], [&](const Image& i) { return i.at(s(kMargin) + c.filled - 1, s(91)) == kFill; });
    Rgb bg = img.at(2, 2);
    EXPECT_EQ(img.at(s(kMargin) + c.filled - 1, s(91)), kFill);
    EXPECT_EQ(img.at(s(kMargin) + c.filled, s(91)), kTrackGrey);
    EXPECT_EQ(img.at(s(kMargin), s(88) - 1), bg);
    // The heading's capitals reach from about y 23 to 39; drawn at the old size they would end near y 31.
    EXPECT_TRUE(img.inkIn(s(kMargin), s(35), s(200), s(40), bg)) << "the heading's font grows too";
    EXPECT_EQ(ask(*driver, "close"), "closed");
    EXPECT_EQ(display_.waitForWindows(kTitle, 0).size(), 0u);
  }
}

}  // namespace
}  // namespace tessaron::testing
