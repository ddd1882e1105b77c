// Repairing an install with the real program.
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/engine/state.h"
#include "support/release_fixture.h"
#include "support/version_fixture.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using testing::Launch;
using testing::Publisher;
using testing::ReleaseHost;
using testing::TempDir;

// Runs the real launcher against a local release host and checks what `repair` does to an install
// that is intact, damaged or cut off from the server. `SetUp` installs 1.0 and then 2.0, so a test
// starts with 2.0 in versions/r000002 as the current version and 1.0 in versions/r000001 as the
// previous one. It ends by clearing the host's list of requests, so a test that expects an empty
// list sees only what its own repair asked for. The members build on each other in the order
// declared: the publisher needs the host, and the launch needs the folder and the publisher's URL.
class RepairTest : public ::testing::Test {
 protected:
  ReleaseHost host;
  Publisher pub{host};
  TempDir dir;
  Launch launch{dir / "data", pub.releaseURL()};
  std::string root() const { return dir / "data"; }
  void SetUp() override {
    pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0", {{"data/level.pak", "level one"}})));
    ASSERT_EQ(launch({"update"}).code, 0);
    pub.publish(Publisher::manifest(2, "2.0", pub.game("v2", "exit=0", {{"data/level.pak", "level two"}})));
    ASSERT_EQ(launch({"update"}).code, 0);
    host.forget();
  }
};

TEST_F(RepairTest, IntactNeedsNoNetwork) {
  auto r = launch({"repair"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Morvale 2.0 is intact.\n");
  EXPECT_TRUE(host.requests().empty());
}

TEST_F(RepairTest, ADeletedFileIsReinstalledInPlaceOfTheSameRelease) {
  auto before = testing::readState(root());
  // Takes out one file of the current version and leaves the record alone, so only a check of the
  // folder itself can notice the loss.
  fs::remove(root() + "/versions/r000002/data/level.pak");
  auto r = launch({"repair"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Problem: data/level.pak: missing\n"), std::string::npos) << r.out;
  auto after = testing::readState(root());
  EXPECT_EQ(after.Current->Dir, "r000002.1") << "the same release again, beside the damaged folder until it is pruned";
  EXPECT_EQ(after.Previous, before.Previous);
  EXPECT_EQ(testing::readText(root() + "/versions/r000002.1/data/level.pak"), "level two");
  EXPECT_FALSE(fs::exists(root() + "/versions/r000002"));

  auto forced = launch({"-force", "repair"});
  EXPECT_EQ(forced.code, 0);
  // The name r000002 is free again because the first repair removed the damaged folder, so the
  // reinstall moves from r000002.1 back to the plain name.
  EXPECT_EQ(testing::readState(root()).Current->Dir, "r000002") << "a forced reinstall of an intact release";
}

TEST_F(RepairTest, ADamagedPreviousVersionIsDroppedWithoutNetwork) {
  // "changed!!" has nine characters, the same as "level one", so a check of file sizes alone would
  // pass this file; its content has to be compared.
  testing::writeText(root() + "/versions/r000001/data/level.pak", "changed!!");
  auto r = launch({"repair"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "The previous version is damaged and is dropped.\nMorvale 2.0 is intact.\n");
  EXPECT_FALSE(testing::readState(root()).Previous);
  EXPECT_FALSE(fs::exists(root() + "/versions/r000001"));
  EXPECT_TRUE(host.requests().empty());
}

TEST_F(RepairTest, ADamagedCurrentVersionAndANewerReleaseLeaveNoPreviousVersion) {
  fs::remove(root() + "/versions/r000002/bin/game");
  // The server now offers 3.0 instead of 2.0, so this repair ends on a newer release rather than
  // on the same one again.
  pub.publish(Publisher::manifest(3, "3.0", pub.game("v3", "exit=0")));
  auto r = launch({"repair"});
  EXPECT_EQ(r.code, 0) << r.err;
  auto s = testing::readState(root());
  EXPECT_EQ(s.Current->Dir, "r000003");
  EXPECT_FALSE(s.Previous) << "neither the damaged version nor the intact one before it is kept";
}

TEST_F(RepairTest, AnUnreadableRecordIsSetAsideAndTheGameReinstalled) {
  testing::writeText(root() + "/state.json", "{broken");
  auto r = launch({"repair"});
  EXPECT_EQ(r.code, 0) << r.err;
  // `rfind` with position 0 can match only at the start of the text, so this asks whether the
  // output begins with the message; the reason in brackets is left open.
  EXPECT_EQ(r.out.rfind("Problem: state.json can't be read (", 0), 0u) << r.out;
  EXPECT_EQ(testing::readText(root() + "/state.json.damaged"), "{broken");
  EXPECT_EQ(testing::readState(root()).Current->Version, "2.0");
}

TEST_F(RepairTest, WithoutNetworkTheProblemsAreListedAndNothingChanges) {
  fs::remove(root() + "/versions/r000002/data/level.pak");
  // Uses the same data folder, but a loopback port where no server is expected to listen, so the
  // fetch fails without leaving the computer.
  Launch offline{root(), "http://127.0.0.1:1/alpha/release.json"};
  auto before = testing::readState(root());
  auto r = offline({"repair"});
  EXPECT_EQ(r.code, 1);
  // The problems found go to standard output and the reason for giving up goes to standard error,
  // so each is checked on its own.
  EXPECT_EQ(r.out, "Problem: data/level.pak: missing\n");
  EXPECT_EQ(r.err.rfind("Can't reach the server. Check your connection and try again.\nDetails: can't reach the update server: ", 0), 0u)
      << r.err;
  EXPECT_EQ(testing::readState(root()), before);
}

// 3.0 fails to start and the launcher goes back to 2.0, then a file of 2.0
// is damaged. Repair puts 2.0 back from its own package (its release file
// is kept beside the versions) while the server still has it, rather than
// installing 3.0 again; with 2.0's package gone it says why and installs
// 3.0 only when forced.
TEST_F(RepairTest, AfterGoingBackRepairNeverPutsTheFailedVersionBackUnasked) {
  for (bool served : {true, false}) {
    SCOPED_TRACE(served ? "2.0's package still served" : "2.0's package gone");
    // Each pass starts from an empty data folder, which also discards what `SetUp` installed; 2.0
    // is published again because the pass before left 3.0 on offer.
    fs::remove_all(root());
    pub.publish(Publisher::manifest(2, "2.0", pub.game("v2", "exit=0", {{"data/level.pak", "level two"}})));
    ASSERT_EQ(launch({"update"}).code, 0);
    // The game in 3.0 ends with code 3, which is what makes the later `run` treat the start as
    // failed.
    pub.publish(Publisher::manifest(3, "3.0", pub.game("v3", "exit=3")));
    ASSERT_EQ(launch({"update"}).code, 0);
    auto wentBack = launch({"run"});  // 3.0 fails, and 2.0 is started in its place
    ASSERT_EQ(testing::readState(root()).Current->Version, "2.0") << wentBack.err;
    fs::remove(root() + "/versions/r000002/data/level.pak");
    // Only the package of 2.0 goes missing; the release file and the package of 3.0 are still
    // served, so repair has 3.0 as its one alternative.
    if (!served) host.always("/alpha/v2.tar.gz", testing::Misbehaviour::answer(404));

    auto r = launch({"repair"});
    auto s = testing::readState(root());
    if (served) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(s.Current->Version, "2.0");
      // The folder is taken from the record, since a reinstall beside a damaged r000002 can get a
      // suffix, as in r000002.1.
      EXPECT_EQ(testing::readText(root() + "/versions/" + s.Current->Dir + "/data/level.pak"), "level two");
      EXPECT_EQ(launch({"run"}).code, 0) << "the repaired version starts";
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find("Morvale 2.0 can't be repaired from its own package, and the only version on offer, 3.0, didn't start on "
                           "this computer. Repair with -force to install 3.0 anyway, or wait for a newer one."),
                std::string::npos)
          << r.err;
      EXPECT_EQ(s.Current->Version, "2.0") << "nothing installed unasked";
      auto forced = launch({"-force", "repair"});
      EXPECT_EQ(forced.code, 0) << forced.err;
      EXPECT_EQ(testing::readState(root()).Current->Version, "3.0");
      host.clear("/alpha/v2.tar.gz");
    }
  }
}

}  // namespace
}  // namespace tessaron
