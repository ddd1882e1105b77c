// The More menu's two actions that read what lies on the disk: a copy of a
// game located through the folder chooser is taken as its install, and
// "Verify files" says what is wrong and changes nothing.
#include <filesystem>

#include "launcher/engine/launcher.h"
#include "window/bridge_fixture.h"

namespace tessaron::window {
namespace {

namespace fs = std::filesystem;

TEST_F(BridgeTest, ACopyLocatedInTheChooserIsTakenAndVerifyFilesSaysWhatIsWrong) {
  const std::string level = testing::noise(200000, 4);
  auto m = pub.chunkedGame("m1", "exit=0", {{"data/level.pak", level}});
  pub.publish(testing::Publisher::manifest(1, "1.0", m));
  pub.publishCatalogue(catalogue(1));
  // Another data folder installs it: its version folder is the copy.
  launcher::Launcher other = base();
  other.Root = dir / "other";
  fs::create_directories(other.Root);
  auto installed = other.Update(Scope());
  ASSERT_FALSE(installed.err) << installed.err->text();
  const std::string copy = dir / "copy";
  fs::copy(other.Root + "/versions/r000001", copy, fs::copy_options::recursive);
  testing::writeText(copy + "/saves/a.sav", "saved");
  auto o = options();
  o.ChosenFolderForTests = copy;
  make(std::move(o));

  Json s = readList();
  EXPECT_EQ(card(s, "morvale")["actions"], Json({"install", "adopt"}));
  EXPECT_EQ(call("morvaleAct", {arg("morvale"), arg("adopt")}), Json({{"refused", "Choose the folder the copy of the game is in."}}));
  EXPECT_EQ(call("morvaleChooseCopy", {arg("morvale")}), Json({{"started", true}}));
  Json chosen = view->lastState();
  EXPECT_EQ(card(chosen, "morvale")["copy_found"], copy);
  EXPECT_EQ(card(chosen, "morvale")["copy_same_disk"], true);

  view->forget();
  EXPECT_EQ(call("morvaleAct", {arg("morvale"), arg("adopt-keep"), arg(copy)}), Json({{"started", true}}));
  Json done = idle("morvale");
  Json c = card(done, "morvale");
  EXPECT_EQ(c["installed"], "1.0");
  EXPECT_FALSE(c.contains("copy_found"));
  std::string note = c.value("done_note", "");
  EXPECT_NE(note.find("Morvale 1.0 is installed from " + copy + ": "), std::string::npos) << note;
  EXPECT_NE(note.find("saves/a.sav"), std::string::npos) << note;
  EXPECT_EQ(testing::readText(copy + "/data/level.pak"), level) << "a copy kept is left as it was";
  EXPECT_EQ(c["actions"], Json({"play", "repair", "verify", "move", "uninstall"}));

  // Verify files: what is wrong, and Repair to mend it; nothing changed.
  const std::string pak = root() + "/versions/r000001/data/level.pak";
  std::string damaged = level;
  damaged[10] ^= 1;
  testing::writeText(pak, damaged);
  EXPECT_EQ(act("morvale", "verify"), Json({{"started", true}}));
  Json checked = card(idle("morvale"), "morvale");
  ASSERT_TRUE(checked.contains("check")) << checked.dump();
  EXPECT_EQ(checked["check"]["intact"], false);
  EXPECT_EQ(checked["check"]["problems"], Json({"data/level.pak: damaged"}));
  EXPECT_NE(checked["check"]["summary"].get<std::string>().find("Repair mends it"), std::string::npos) << checked.dump();
  EXPECT_FALSE(checked.contains("done_note")) << "an action's own result replaces the one before";
  EXPECT_EQ(testing::readText(pak), damaged);
  testing::writeText(pak, level);
  EXPECT_EQ(act("morvale", "verify"), Json({{"started", true}}));
  checked = card(idle("morvale"), "morvale");
  EXPECT_EQ(checked["check"]["intact"], true);
  EXPECT_EQ(checked["check"]["summary"], "Morvale 1.0's files are intact.");
}

}  // namespace
}  // namespace tessaron::window
