// A game costs its own size: after an update the version kept to go back to
// holds only what differs (files moved into the new version, a changed
// file's earlier self kept as the chunks the new one lacks), and going back
// makes it whole again offline, byte for byte, checked before it is switched
// to; a kill at any rename of an update or of a going back leaves a game that
// plays.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/delta_fixture.h"
#include "launcher/release/crypto.h"
#include "support/disk.h"
#include "support/run_program.h"

namespace tessaron {
namespace {

using testing::Disk;

// The digest of every file of a version folder that the game holds (the
// launcher's own record and kept chunks aside).
std::map<std::string, std::string> gameFiles(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    // (What the test game writes where it runs is its own.)
    if (!e.is_regular_file() || rel == ".morvale-install.json" || rel.starts_with(".tessaron-kept") || rel == "ran.txt" ||
        rel == "ended.txt")
      continue;
    out[rel] = launcher::hexLower(launcher::sha256(testing::readText(e.path().string())));
  }
  return out;
}
std::map<std::string, std::string> digests(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> out;
  for (const auto& [path, bytes] : files) out[path] = launcher::hexLower(launcher::sha256(bytes));
  return out;
}

std::uintmax_t bytesIn(const std::string& dir) {
  std::uintmax_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

class KeptVersionTest : public DeltaTest {
 protected:
  std::string version(const char* d) const { return root() + "/versions/" + d; }
  // Version 1 with the test game's own files, as the package holds them.
  std::map<std::string, std::string> sourceOf1() const {
    auto files = version1();
    files["behaviour.txt"] = "exit=0";
    files["bin/game"] = testing::readText(TEST_GAME_PATH);
    return files;
  }
  // Version 2 published so that it fails its first start at once.
  void failingVersion2() {
    v2 = pub.chunkedGame("v2", "exit=1", version2());
    pub.publish(Publisher::manifest(2, "2.0", v2));
  }
};

TEST_F(KeptVersionTest, AFailedUpdateGoesBackOfflineByteForByte) {
  failingVersion2();
  ASSERT_EQ(launch({"update"}).code, 0);
  // Kept as what differs: the unchanged files went into 2.0, the large
  // file's earlier self is its chunks 2.0 lacks.
  EXPECT_FALSE(fs::exists(version("r000001") + "/data/s0.bin"));
  EXPECT_FALSE(fs::exists(version("r000001") + "/" + kBig));
  EXPECT_TRUE(fs::exists(version("r000001") + "/data/s4.bin")) << "what 2.0 lacks stays whole";
  EXPECT_LT(bytesIn(version("r000001")), bytesIn(version("r000002")) / 5);
  auto status = launch({"status"}).out;
  EXPECT_NE(status.find(" kept to go back to 1.0"), std::string::npos) << status;

  host.forget();
  auto run = launch({"-no-update", "run"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Went back to Morvale 1.0."), std::string::npos) << run.out;
  EXPECT_TRUE(host.requests().empty()) << "going back needs no network";
  auto s = testing::readState(root());
  ASSERT_TRUE(s.Current);
  EXPECT_EQ(s.Current->Dir, "r000001");
  EXPECT_EQ(s.Bad, std::vector<std::uint64_t>{2});
  EXPECT_EQ(gameFiles(version("r000001")), digests(sourceOf1())) << "byte for byte the version that was installed";
  EXPECT_FALSE(fs::exists(version("r000001") + "/.tessaron-kept"));
  EXPECT_EQ(launch({"repair"}).out, "Morvale 1.0 is intact.\n");
}

TEST_F(KeptVersionTest, AKeptVersionThatCantBeMadeWholeIsDroppedByRepairAndAWholeOneStillGoesBack) {
  failingVersion2();
  ASSERT_EQ(launch({"update"}).code, 0);
  // What 1.0 keeps of its changed files, lost.
  std::string kept = version("r000001") + "/.tessaron-kept";
  for (const auto& e : fs::directory_iterator(kept))
    if (e.is_directory()) fs::remove_all(e.path());
  auto verify = launch({"verify"});
  EXPECT_EQ(verify.code, 1);
  EXPECT_NE(verify.out.find("Kept version 1.0: " + kBig + ": missing\n"), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find("Kept version 1.0: data/s3.bin: missing\n"), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find("Morvale's kept version 1.0: 3 files are missing."), std::string::npos) << verify.out;  // behaviour.txt too
  auto repair = launch({"repair"});
  EXPECT_EQ(repair.code, 0) << repair.err;
  EXPECT_NE(repair.out.find("The previous version is damaged and is dropped."), std::string::npos) << repair.out;
  EXPECT_FALSE(testing::readState(root()).Previous);

  // A kept version as a launcher before this one left it, whole, still goes back.
  fs::remove_all(root());
  v1 = pub.chunkedGame("v1", "exit=0", version1());
  pub.publish(Publisher::manifest(1, "1.0", v1));
  ASSERT_EQ(launch({"update"}).code, 0);
  failingVersion2();
  ASSERT_EQ(launch({"update"}).code, 0);
  fs::remove_all(version("r000001") + "/.tessaron-kept");
  for (const auto& [path, bytes] : sourceOf1()) testing::writeText(version("r000001") + "/" + path, bytes);
  fs::permissions(version("r000001") + "/bin/game", fs::perms(0755));
  auto back = launch({"-no-update", "run"});
  EXPECT_EQ(back.code, 0) << back.out << back.err;
  EXPECT_NE(back.out.find("Went back to Morvale 1.0."), std::string::npos) << back.out;
}

TEST_F(KeptVersionTest, AGameWithAKeptVersionMovesToAnotherDiskAndGoesBackThere) {
  failingVersion2();
  ASSERT_EQ(launch({"update"}).code, 0);
  std::string to = dir / "disk";
  Disk disk(to, "size=128m");
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs can't be mounted here";
  auto moved = launch({"-to", to, "move"});
  ASSERT_EQ(moved.code, 0) << moved.out << moved.err;
  std::string there = to + "/morvale/versions/r000001";
  EXPECT_TRUE(fs::exists(there + "/.tessaron-kept")) << "what is kept is carried as it is";
  auto run = launch({"-no-update", "run"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(gameFiles(there), digests(sourceOf1()));
}

TEST_F(KeptVersionTest, AnUpdateNeedsRoomForWhatChangesNotForASecondCopy) {
  std::string small = dir / "small";
  Disk disk(small, "size=200m");
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs can't be mounted here";
  // A game whose largest file stays as it is.
  fs::remove_all(root());
  auto files1 = version1();
  files1["data/music.ogg"] = noise(12 << 20, 3);
  auto files2 = version2();
  files2["data/music.ogg"] = files1["data/music.ogg"];
  v1 = pub.chunkedGame("v1", "exit=0", files1);
  pub.publish(Publisher::manifest(1, "1.0", v1));
  ASSERT_EQ(launch({"-games-dir", small, "update"}).code, 0);
  // One copy of the game is there; the room for what changes and the
  // reserve are left, a second copy is not.
  auto used = bytesIn(small) >> 20;
  ASSERT_TRUE(disk.remount(0, "size=" + std::to_string(used + 64 + 6) + "m"));
  v2 = pub.chunkedGame("v2", "exit=0", files2);
  pub.publish(Publisher::manifest(2, "2.0", v2));
  auto r = launch({"update"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" of room for what changes."), std::string::npos) << r.out;
  EXPECT_EQ(testing::readText(small + "/morvale/versions/r000002/data/music.ogg"), files1["data/music.ogg"]);
  EXPECT_TRUE(testing::keptProblems(root(), small + "/morvale/versions", testing::readState(root())).empty());
  // What the game takes after it: about one copy.
  EXPECT_LT(bytesIn(small + "/morvale"), bytesIn(small + "/morvale/versions/r000002") * 11 / 10);
}

TEST_F(KeptVersionTest, AKillAtAnyRenameOfAnUpdateOrAGoingBackLeavesAGameThatPlays) {
  const std::string strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed";
  failingVersion2();
  const std::string installed = dir / "installed";
  fs::copy(root(), installed, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  auto killedAt = [&](int n, std::vector<std::string> words) {
    std::vector<std::string> args = {"-f",          "-qq",
                                     "-o",          "/dev/null",
                                     "-e",          "trace=rename,renameat,renameat2",
                                     "-e",          "inject=rename,renameat,renameat2:signal=KILL:when=" + std::to_string(n),
                                     launch.program};
    for (const auto& f : launch.flags()) args.push_back(f);
    for (auto& w : words) args.push_back(std::move(w));
    return testing::runProgram(strace, args, {{"ASAN_OPTIONS", "detect_leaks=0"}}).code != 0;
  };
  for (const char* what : {"update", "going back"}) {
    bool killed = true;
    for (int n = 1; killed && n < 80; n += 3) {
      SCOPED_TRACE(std::string(what) + ", killed at rename " + std::to_string(n));
      fs::remove_all(root());
      fs::copy(installed, root(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      if (std::string(what) == "going back") {
        ASSERT_EQ(launch({"update"}).code, 0);
      }
      killed = std::string(what) == "update" ? killedAt(n, {"update"}) : killedAt(n, {"-no-update", "run"});
      // Whatever the moment: the game plays (going back from 2.0 if it got
      // there), and what is installed is intact.
      auto run = launch({"-no-update", "run"});
      EXPECT_EQ(run.code, 0) << run.out << run.err;
      auto repair = launch({"repair"});
      EXPECT_NE(repair.out.find(" is intact."), std::string::npos) << repair.out << repair.err;
      EXPECT_FALSE(fs::exists(root() + "/updating.json"));
    }
  }
}

}  // namespace
}  // namespace tessaron
