// What the window's questions about room and places are told: what an
// install takes, what the launcher keeps free, which folders share a disk
// (a move between them is a rename and needs no room), and a move's
// destination on the card while it runs.
#include <sys/mount.h>

#include <filesystem>

#include "launcher/engine/launcher.h"
#include "window/bridge_fixture.h"

namespace tessaron::window {
namespace {

namespace fs = std::filesystem;

TEST_F(BridgeTest, TheRoomAnInstallTakesAndTheFoldersDisks) {
  auto m = pub.game("m1", "exit=0", {{"data.bin", testing::noise(256 << 10, 3)}});
  pub.publish(testing::Publisher::manifest(1, "1.0", m));
  auto p = pub.game("p1", "exit=0");
  pub.publishAt("/games", testing::Publisher::manifest(1, "p-1.0", p), "test-2");
  pub.publishCatalogue(catalogue(1));
  // A folder on a disk of its own, when this machine lets a test mount one.
  fs::path other = fs::path(dir.path()) / "other-disk";
  fs::create_directories(other);
  bool mounted = ::mount("tmpfs", other.c_str(), "tmpfs", 0, "size=16m") == 0;
  struct Unmount {
    fs::path at;
    bool on;
    ~Unmount() {
      if (on) ::umount2(at.c_str(), MNT_DETACH);
    }
  } unmount{other, mounted};
  fs::path same = fs::path(dir.path()) / "same-disk";
  fs::create_directories(same);
  auto o = options();
  o.ChosenFolderForTests = same;
  make(std::move(o));

  Json s = readList();
  EXPECT_EQ(s["reserve"], launcher::kDiskReserve);
  EXPECT_EQ(card(s, "morvale")["need"], m.Size + m.UnpackedSize) << "the download, kept until unpacked, and its files";
  EXPECT_EQ(card(s, "puzzle")["need"], p.Size + p.UnpackedSize);
  EXPECT_FALSE(card(s, "sky_isles").contains("need")) << "not owned: nothing to install";

  EXPECT_EQ(act("morvale", "install"), Json({{"started", true}}));
  Json installed = idle("morvale");
  EXPECT_FALSE(card(installed, "morvale").contains("need"));
  EXPECT_EQ(call("morvaleChooseFolder"), Json({{"started", true}}));
  Json chosen = view->lastState();
  ASSERT_EQ(chosen["places"].size(), 2u) << chosen["places"].dump();
  EXPECT_EQ(chosen["places"][1]["shown"], same.string());
  EXPECT_EQ(chosen["places"][1]["disk"], chosen["places"][0]["disk"]) << "a folder beside the data folder is on its disk";
  EXPECT_EQ(card(chosen, "morvale")["disk"], chosen["places"][0]["disk"]);
  if (!mounted) GTEST_SKIP() << "this machine refuses a tmpfs mount: the other disk is not tried";
  bridge->Close();
  o = options();
  o.ChosenFolderForTests = other;
  make(std::move(o));
  readList();
  EXPECT_EQ(call("morvaleChooseFolder"), Json({{"started", true}}));
  chosen = view->lastState();
  ASSERT_EQ(chosen["places"].size(), 2u);
  EXPECT_NE(chosen["places"][1]["disk"], chosen["places"][0]["disk"]) << "another disk";
  EXPECT_EQ(card(chosen, "morvale")["disk"], chosen["places"][0]["disk"]);
}

TEST_F(BridgeTest, AMoveNamesWhereItGoesWhileItRuns) {
  publishGames();
  fs::path games = fs::path(dir.path()) / "games";
  fs::create_directories(games);
  make(options());
  readList();
  act("morvale", "install");
  idle("morvale");
  view->forget();
  EXPECT_EQ(call("morvaleAct", {arg("morvale"), arg("move"), arg(games.string())}), Json({{"started", true}}));
  Json moved = idle("morvale");
  auto states = view->states();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(card(states.front(), "morvale")["busy"], "move");
  EXPECT_EQ(card(states.front(), "morvale")["moving_to"], games.string());
  EXPECT_FALSE(card(moved, "morvale").contains("moving_to"));
  EXPECT_EQ(card(moved, "morvale")["place"], games.string());
  // Back to the data folder: named as the player knows it.
  view->forget();
  EXPECT_EQ(call("morvaleAct", {arg("morvale"), arg("move"), arg("")}), Json({{"started", true}}));
  idle("morvale");
  EXPECT_EQ(card(view->states().front(), "morvale")["moving_to"], root());
}

}  // namespace
}  // namespace tessaron::window
