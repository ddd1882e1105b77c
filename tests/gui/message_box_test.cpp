// The message box the crash notice uses, on a real display.
#include "gui/gui_fixture.h"

namespace tessaron::testing {
namespace {

TEST_F(GuiTest, MessageBoxShowsItsTextAndWaitsForOk) {
  auto driver = startDriver();
  ASSERT_TRUE(driver);
  // Tabs part the command, the title and the text. Each `\\n` is a backslash and an n, so the
  // command itself holds no line break.
  driver->send(std::string("box\t") + kTitle +
               "\tSomething went wrong, and Tessaron Launcher had to stop.\\n\\nPlease start it again. If a new version of Morvale "
               "caused this, the launcher goes back to the version that worked.\\n\\nIf it keeps happening, email us at "
               "support@tessaron.example and attach this file, which records what went wrong:\\n"
               "/home/player/.local/share/tessaron-launcher/launcher.log");
  auto ids = display_.waitForWindows(kTitle, 1);
  ASSERT_EQ(ids.size(), 1u);
  // Silence is the evidence here: "box closed" must not arrive until Return is pressed below.
  EXPECT_EQ(driver->readLine(std::chrono::milliseconds(300)), std::nullopt) << "it waits for the player";
  // A window can be listed before it is painted, so this waits for ink in the top left corner,
  // judged against a background pixel near the top right.
  Image img = screenshotWhen(ids[0], [](const Image& i) { return i.inkIn(0, 0, 90, 90, i.at(i.width - 2, 2)); });
  EXPECT_GT(img.width, 200);
  EXPECT_TRUE(img.inkIn(0, 0, 90, 90, img.at(img.width - 2, 2))) << "the warning icon";
  keepShot(ids[0], "crash-notice");
  display_.keys(ids[0], "Return");
  EXPECT_EQ(driver->readLine(std::chrono::seconds(5)).value_or("(nothing)"), "box closed");
  // Checked before finish(), so that the driver's own exit can't be what removed the box.
  EXPECT_EQ(display_.waitForWindows(kTitle, 0).size(), 0u);
  EXPECT_EQ(driver->finish(), 0);
}

}  // namespace
}  // namespace tessaron::testing
