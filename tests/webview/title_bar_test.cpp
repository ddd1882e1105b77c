/*
 * Checks the rules behind the window's own title bar, namely which action words it takes and when
 * its state is reported, and the size limit for a page.
 */
#include "webview/title_bar.h"

#include <gtest/gtest.h>

#include "webview/web_view.h"

namespace tessaron::webview {
namespace {

TEST(WindowAction, KnowsTheTitleBarsActionsOnly) {
  for (const char* word : {"minimize", "maximize", "close", "resize-top", "resize-top-left", "resize-top-right", "move"})
    EXPECT_TRUE(windowAction(word)) << word;
  auto none = windowAction("fullscreen");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no such window action: fullscreen");
}

// The second argument tells whether a state was reported before; without one, even an unchanged
// state is sent.
TEST(StateChanged, ReportsChangesAndTheFirstStateOnly) {
  WindowState idle, active{false, false, true};
  EXPECT_TRUE(stateChanged(idle, false, idle));
  EXPECT_FALSE(stateChanged(idle, true, idle));
  EXPECT_TRUE(stateChanged(idle, true, active));
  EXPECT_TRUE(stateChanged(active, true, WindowState{true, false, true}));
  EXPECT_EQ(stateJSON(active), R"({"maximized":false,"fullscreen":false,"active":true})");
}

// Each unit takes two bytes and the ending zero two more: 1048575 letters give exactly 2097152.
TEST(CheckPage, LimitsThePageToTwoMebibytesAsUTF16) {
  EXPECT_TRUE(checkPage(std::string(1048575, 'a')));
  auto big = checkPage(std::string(1048576, 'a'));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "the page can't be given to WebView2 (2097154 bytes; its limit is 2097152)");
  // A character outside the basic plane takes two UTF-16 units.
  EXPECT_TRUE(checkPage(std::string(1048573, 'a') + "\xF0\x9F\x98\x80"));
  EXPECT_FALSE(checkPage(std::string(1048574, 'a') + "\xF0\x9F\x98\x80"));
  // A zero byte inside the page is refused; the explicit length 3 keeps it in the string.
  EXPECT_FALSE(checkPage(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace tessaron::webview
