/*
 * Checks the pure arithmetic behind the window frame, with no window made: lengths scaled by DPI,
 * and the client rectangle of a maximized window. Each test runs a table of inputs through one
 * function and compares whole results.
 */
#include "gui/windows/webview2_frame.h"

#include <gtest/gtest.h>

namespace tessaron::gui {
namespace {

TEST(ScaledSize, FollowsTheDpiDroppingTheRemainder) {
  struct Case {
    int w, h;
    UINT dpi;
    LONG cx, cy;
  };
  // At 120 DPI the factor is 120/96: 101 becomes 126.25 and 33 becomes 41.25, and both fractions
  // are dropped. 96 DPI leaves a size as it is.
  const Case cases[] = {{960, 600, 144, 1440, 900}, {960, 600, 96, 960, 600}, {101, 33, 120, 126, 41}};
  for (const auto& c : cases) {
    SIZE s = scaledSize(c.w, c.h, c.dpi);
    EXPECT_EQ(s.cx, c.cx);
    EXPECT_EQ(s.cy, c.cy);
  }
}

bool same(const RECT& a, const RECT& b) { return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom; }

TEST(MaximizedClient, LeavesTwoPixelsWhereAnAutoHiddenTaskbarSits) {
  const RECT monitor{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    RECT work;
    Edges hidden;
    RECT want;
  };
  const Case cases[] = {
      {"none hidden", {0, 0, 1920, 1040}, {}, {0, 0, 1920, 1040}},
      {"hidden at the bottom", {0, 0, 1920, 1080}, {false, false, false, true}, {0, 0, 1920, 1078}},
      {"hidden on the left and top", {0, 0, 1920, 1080}, {true, true, false, false}, {2, 2, 1920, 1080}},
      {"hidden on the right", {0, 0, 1920, 1080}, {false, false, true, false}, {0, 0, 1918, 1080}},
      // A work area that stops short of the edge already leaves room.
      {"work area short of the edge", {0, 0, 1920, 1040}, {false, false, false, true}, {0, 0, 1920, 1040}},
  };
  for (const auto& c : cases) EXPECT_TRUE(same(maximizedClient(c.work, monitor, c.hidden), c.want)) << c.name;
}

}  // namespace
}  // namespace tessaron::gui
