// Where a game's files go: installing into a folder the player names, moving
// an installed game to another folder (on the same disk or another), and a
// folder whose disk isn't connected.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "launcher/engine/state.h"
#include "launcher/engine/update_lock.h"
#include "launcher/transfer/install_record.h"
#include "platform/process.h"
#include "support/disk.h"
#include "support/release_fixture.h"
#include "support/version_fixture.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::Disk;
using testing::Launch;
using testing::Publisher;
using testing::ReleaseHost;
using testing::TempDir;

// Inode number behind a path, or 0 when stat fails. MovingTheGame takes it before and after a
// move: a rename inside one file system keeps a file's inode, while a copy to another disk makes a
// new file.
ino_t inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Shared fixture: a release host, a publisher that puts packages and manifests on it, and a
// launcher whose data folder is dir/data. The members are declared in the order they depend on
// each other, since pub takes host, and launch takes both dir and pub.
class GamePlacesTest : public ::testing::Test {
 protected:
  ReleaseHost host;
  Publisher pub{host};
  TempDir dir;
  Launch launch{dir / "data", pub.releaseURL()};
  std::string root() const { return dir / "data"; }
  // Creates the folder as well as naming it, because the launcher refuses a -games-dir that
  // doesn't exist. Asking twice for the same name gives the same folder with its contents kept.
  std::string place(const char* name) const {
    std::string p = dir / name;
    fs::create_directories(p);
    return p;
  }

  // Two versions, the second current; `big` bytes of noise in each.
  void installTwo(const std::vector<std::string>& flags = {}, std::size_t big = 300000) {
    // The flags go in front of the command word, so {"-games-dir", games} becomes "-games-dir
    // <games> update". The same words serve both installs.
    auto words = flags;
    words.push_back("update");
    // The manifest's number shows up in the folder name: 1 installs into versions/r000001 and 2
    // into versions/r000002, names the tests below spell out. Only the first version carries
    // data/empty, which MovingTheGame later looks for.
    pub.publish(
        Publisher::manifest(1, "1.0", pub.game("v1", "exit=0", {{"data/level.pak", testing::noise(big, 1)}, {"data/empty/.keep", ""}})));
    // A failed ASSERT in a helper returns from the helper only; the test that called it carries
    // on.
    ASSERT_EQ(launch(words).code, 0);
    pub.publish(Publisher::manifest(2, "2.0", pub.game("v2", "exit=0", {{"data/level.pak", testing::noise(big, 2)}})));
    ASSERT_EQ(launch(words).code, 0);
  }
  // Here and below, files is the folder that directly holds versions: the data folder itself when
  // no place was chosen, or <place>/morvale when one was.
  std::string versionsAt(const std::string& files) const { return files + "/versions"; }
  // The game is whole where its record says, and starts from there.
  void playableAt(const std::string& files) {
    // The record is read from the data folder even when the game lives elsewhere; only the version
    // folders follow the chosen place.
    auto s = testing::readState(root());
    ASSERT_TRUE(s.Current);
    EXPECT_TRUE(launcher::VerifyInstall(versionsAt(files) + "/" + s.Current->Dir).empty()) << files;
    // Previous is set only once a second version has been installed, so tests that publish a
    // single version skip this check.
    if (s.Previous) {
      EXPECT_TRUE(testing::keptProblems(root(), versionsAt(files), s).empty());
    }
    auto run = launch({"-no-update", "run"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(fs::exists(versionsAt(files) + "/" + s.Current->Dir + "/ran.txt")) << "started from " << files;
  }
  // An empty versions folder counts as holding nothing. The existence test must come first,
  // because is_empty throws on a missing path.
  bool holdsVersions(const std::string& files) const { return fs::exists(versionsAt(files)) && !fs::is_empty(versionsAt(files)); }
};

// One long story on a single fixture: each step starts from the record and folders the step before
// it left, so reordering them changes what is tested.
TEST_F(GamePlacesTest, AGameGoesWhereThePlayerSaysAndStaysThere) {
  std::string games = place("games");
  installTwo({"-games-dir", games});
  EXPECT_EQ(testing::readState(root()).Place, games);
  EXPECT_FALSE(holdsVersions(root())) << "nothing in the data folder";
  playableAt(games + "/morvale");
  auto status = launch({"status"});
  // The status line names the folder the player chose, not the morvale folder made inside it.
  EXPECT_NE(status.out.find(", on " + games), std::string::npos) << status.out;

  // The place is kept: later updates and repairs go there without the flag.
  fs::remove(games + "/morvale/versions/r000002/data/level.pak");
  auto repaired = launch({"repair"});
  EXPECT_EQ(repaired.code, 0) << repaired.err;
  playableAt(games + "/morvale");

  // Another folder for an installed game is a move, not a second copy.
  auto other = launch({"-games-dir", place("elsewhere"), "update"});
  EXPECT_EQ(other.code, 1);
  EXPECT_NE(other.err.find("Morvale is already installed in " + games + "."), std::string::npos) << other.err;
  // place() made this folder, so the refusal above came from the game being installed already and
  // not from a missing folder. Still empty means the refusal came before anything was written.
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

  // A folder that isn't there is said, and nothing is made.
  fs::remove_all(root());
  // With the data folder gone the launcher has no record of a game, so this is judged as a first
  // install. The path is built without place(), which would have created the folder.
  auto missing = launch({"-games-dir", dir / "nowhere", "update"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("There is no folder " + std::string(dir / "nowhere")), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  // Uninstalled, the game's folder in the place goes, the place stays.
  ASSERT_EQ(launch({"-games-dir", games, "update"}).code, 0);
  // The install just before this one went into a games folder that still held versions from before
  // the data folder was wiped; uninstall has to clear those too for the morvale folder to
  // disappear.
  EXPECT_EQ(launch({"uninstall"}).code, 0);
  EXPECT_FALSE(fs::exists(games + "/morvale"));
  EXPECT_TRUE(fs::exists(games));

  // The free-space check looks at the chosen disk, not the data folder's.
  std::string small = place("small");
  // The packages hold roughly 300 KB of noise each, far below 32 MB, so the refusal shows that the
  // check wants a reserve on top of the game's own size.
  Disk disk(small, "size=32m");
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs can't be mounted here";
  auto r = launch({"-games-dir", small, "update"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("There isn't enough free space to install Morvale 2.0"), std::string::npos) << r.err;
  EXPECT_FALSE(testing::readState(root()).Current);
  // A first install that failed for its place forgets it and leaves nothing there.
  EXPECT_EQ(testing::readState(root()).Place, "");
  EXPECT_FALSE(fs::exists(small + "/morvale"));
  ASSERT_EQ(launch({"update"}).code, 0) << "the next install goes to the data folder";
  // Only the absence of this one message is checked. The small disk may still refuse the move for
  // lack of room, but not because the failed install left files behind.
  EXPECT_EQ(launch({"-to", small, "move"}).err.find("already holds files"), std::string::npos);
}

TEST_F(GamePlacesTest, MovingTheGame) {
  struct Case {
    const char* name;
    bool otherDisk;
    bool back;  // then back to the data folder
  };
  for (const Case& c : {Case{"same disk", false, true}, Case{"another disk", true, true}}) {
    SCOPED_TRACE(c.name);
    // Wiping the data folder drops the record and the versions together, so each case begins with
    // two fresh installs at home.
    fs::remove_all(root());
    installTwo();
    std::string to = place(c.otherDisk ? "disk" : "same");
    std::unique_ptr<Disk> disk;
    if (c.otherDisk) {
      disk = std::make_unique<Disk>(to, "size=256m");
      if (!disk->mounted()) GTEST_SKIP() << "a tmpfs can't be mounted here";
    }
    // Taken before the move, since the file is gone from this path afterwards.
    ino_t before = inode(root() + "/versions/r000002/data/level.pak");
    auto moved = launch({"-to", to, "move"});
    ASSERT_EQ(moved.code, 0) << moved.out << moved.err;
    EXPECT_NE(moved.out.find("Morvale is moved to " + to + "/morvale"), std::string::npos) << moved.out;
    EXPECT_EQ(testing::readState(root()).Place, to);
    EXPECT_FALSE(holdsVersions(root())) << "the old copy is removed";
    EXPECT_EQ(inode(to + "/morvale/versions/r000002/data/level.pak") == before, !c.otherDisk) << "a rename on one disk, a copy across";
    // This looks in r000001, the previous version, so it also shows that the move takes more than
    // the current one.
    EXPECT_TRUE(fs::is_directory(to + "/morvale/versions/r000001/data/empty")) << "folders come along";
    playableAt(to + "/morvale");
    if (c.otherDisk) {
      EXPECT_NE(moved.out.find("Moving: 100% of"), std::string::npos) << moved.out;
    }

    // Moving to where the game already is counts as success and changes nothing, so repeating the
    // command is harmless.
    auto again = launch({"-to", to, "move"});
    EXPECT_EQ(again.code, 0);
    EXPECT_NE(again.out.find("Morvale is already in " + to + "/morvale."), std::string::npos) << again.out;

    if (c.back) {
      // Naming the data folder as the target is recorded as an empty Place rather than as its
      // path, the same state as a game that was never moved.
      auto home = launch({"-to", root(), "move"});
      ASSERT_EQ(home.code, 0) << home.err;
      EXPECT_EQ(testing::readState(root()).Place, "");
      EXPECT_FALSE(fs::exists(to + "/morvale"));
      playableAt(root());
    }
  }
}

TEST_F(GamePlacesTest, AMoveThatCantBeMadeLeavesTheGameWhereItWas) {
  // Installed once for all the cases: each refused move must leave the game whole at home, which
  // is what the next case starts from. Two versions of 2 MiB make about 4 MiB, so a 32 MB disk is
  // refused for the reserve, not for the files.
  installTwo({}, 2 << 20);
  struct Case {
    const char* name;
    const char* options;  // of the destination's file system; empty: a plain folder
    const char* says;
  };
  for (const Case& c :
       {Case{"too small for the game and the reserve", "size=32m", "There isn't enough free space in "},
        Case{"full half way (no files left)", "size=256m,nr_inodes=12", "There isn't enough free space in "},
        Case{"someone else's folder there", "", "already holds files the launcher didn't put there, so Morvale can't go there."}}) {
    SCOPED_TRACE(c.name);
    // The first letter of the case's name picks the folder: "too small" gives small, "full half
    // way" gives full, "someone else's" gives theirs. A new case needs its own letter, or it lands
    // in full.
    std::string to = place(c.name[0] == 's' ? "theirs" : c.name[0] == 't' ? "small" : "full");
    std::unique_ptr<Disk> disk;
    // With options, a tmpfs is mounted over the folder. Here nr_inodes=12 leaves plenty of bytes
    // but allows only 12 inodes, so the copy starts and then fails when no more files can be made.
    // Without options, a file of the player's is put where the game would go.
    if (*c.options) {
      disk = std::make_unique<Disk>(to, c.options);
      if (!disk->mounted()) GTEST_SKIP() << "a tmpfs can't be mounted here";
    } else {
      testing::writeText(to + "/morvale/notes.txt", "mine");
    }
    auto r = launch({"-to", to, "move"});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(testing::readState(root()).Place, "");
    // move.json describes a move under way and the next start acts on it, so one left behind by a
    // refused move would be taken up later.
    EXPECT_FALSE(fs::exists(root() + "/move.json"));
    if (*c.options)
      EXPECT_FALSE(fs::exists(to + "/morvale")) << "the part copied is removed";
    else
      EXPECT_EQ(testing::readText(to + "/morvale/notes.txt"), "mine");
    playableAt(root());
  }
}

TEST_F(GamePlacesTest, RefusedWhileTheGameRunsOrAnInstallRuns) {
  installTwo();
  std::string to = place("to");
  {
    // The test itself takes the launcher's lock, standing in for a running install. The inner
    // block ends the hold, which the update further down needs in order to succeed.
    Scope scope;
    auto held = launcher::acquire(scope, root() + "/lock");
    ASSERT_TRUE(held);
    auto r = launch({"-to", to, "move"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Morvale is being installed, updated or repaired. Let that finish, then move it."), std::string::npos) << r.err;
  }
  pub.publish(Publisher::manifest(3, "3.0", pub.game("v3", "sleep_ms=4000")));
  ASSERT_EQ(launch({"update"}).code, 0);
  auto game = launch.start({"-no-update", "run"});
  ASSERT_TRUE(game);
  // The game writes ran.txt once it is up, and r000003 is newly installed, so no older copy can be
  // there. Without this wait the move could be tried before the game runs; the 4 second sleep then
  // keeps it running during the attempt.
  auto deadline = steady_clock::now() + seconds(10);
  while (steady_clock::now() < deadline && !fs::exists(root() + "/versions/r000003/ran.txt")) std::this_thread::sleep_for(milliseconds(20));
  auto r = launch({"-to", to, "move"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Morvale is running. Close it, then move it."), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(to + "/morvale"));
  EXPECT_FALSE(fs::exists(root() + "/move.json"));
  // Waiting for the game to end before trying again shows that the refusal lasts no longer than
  // the game does.
  game->wait();
  EXPECT_EQ(launch({"-to", to, "move"}).code, 0) << "once the game has ended";
}

TEST_F(GamePlacesTest, AMoveKilledOrStoppedAtAnyMomentLeavesTheGameWholeInOnePlace) {
  std::string to = place("disk");
  Disk disk(to, "size=256m");
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs can't be mounted here";
  installTwo({}, 6 << 20);
  // The fixed seed repeats the same delays on every run, though which step of the move a delay
  // hits still depends on the machine.
  std::mt19937 rng(7);
  int atNew = 0, atOld = 0;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    auto s = testing::readState(root());
    // The direction follows the record and not the round number: a finished move is followed by
    // one the other way, while an undone one is tried again in the same direction.
    bool there = !s.Place.empty();
    std::string from = there ? to + "/morvale" : root();
    std::string dest = there ? root() : to + "/morvale";
    auto mover = launch.start({"-to", there ? root() : to, "move"});
    ASSERT_TRUE(mover);
    std::this_thread::sleep_for(milliseconds(std::uniform_int_distribution<int>(5, 250)(rng)));
    // Killed, or stopped as Ctrl+C stops it (a cancel that undoes its copy).
    ::kill(mover->pid(), i % 2 ? SIGINT : SIGKILL);
    // The mover has to be gone before the next launch, which is the one that must clean up after
    // it.
    mover->wait();
    // The next start finishes or undoes it, and the game plays from one place.
    auto run = launch({"-no-update", "run"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    auto after = testing::readState(root());
    // Both outcomes are accepted, and the counts are only printed. What must hold is that they
    // agree: if Place changed from empty to the disk, the data folder holds no versions and the
    // game plays from the disk; if it didn't change, the reverse.
    bool moved = after.Place != s.Place;
    (moved ? atNew : atOld)++;
    EXPECT_FALSE(fs::exists(root() + "/move.json"));
    EXPECT_FALSE(holdsVersions(moved ? from : dest)) << "nothing left at the other place";
    playableAt(moved ? dest : from);
  }
  std::cout << "killed moves: " << atNew << " finished, " << atOld << " undone\n";

  // Killed on one disk between the rename and the record's switch: the next
  // start finishes the move, though the data folder's own versions folder
  // was made again (empty) meanwhile.
  std::string same = place("same");
  // The rounds may have ended in either place. A move home succeeds from both, so the hand-made
  // state below always starts from the data folder.
  ASSERT_EQ(launch({"-to", root(), "move"}).code, 0);
  fs::create_directories(same + "/morvale");
  fs::rename(root() + "/versions", same + "/morvale/versions");
  fs::create_directories(root() + "/versions");
  // The versions already sit in the new place while the record's Place is still empty, and
  // move.json says a rename was under way. The launcher has to see that the empty versions folder
  // at home is not the game and switch the record, not undo the move.
  testing::writeText(root() + "/move.json", R"({"from": "", "to": ")" + same + R"(", "rename": true})");
  auto run = launch({"-no-update", "run"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(testing::readState(root()).Place, same);
  playableAt(same + "/morvale");
}

TEST_F(GamePlacesTest, AMoveToAnotherDiskCarriesWhatTheGameWroteIntoItsFolder) {
  std::string to = place("disk");
  Disk disk(to, "size=256m");
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs can't be mounted here";
  installTwo();
  std::string v = root() + "/versions/r000002";
  // The same size and seed give the same bytes again, so the expected contents can be made anew
  // after the move instead of being kept.
  testing::writeText(v + "/saves/slot1.sav", testing::noise(70000, 9));
  testing::writeText(v + "/settings.ini", "volume=7\n");
  fs::create_directories(v + "/screenshots");
  // The link's target is relative, and the check below reads the link's own text. A copy that
  // followed the link, or rewrote it as an absolute path, would fail there.
  fs::create_symlink("saves/slot1.sav", v + "/latest.sav");
  auto r = launch({"-to", to, "move"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string moved = to + "/morvale/versions/r000002";
  EXPECT_EQ(testing::readText(moved + "/saves/slot1.sav"), testing::noise(70000, 9));
  EXPECT_EQ(testing::readText(moved + "/settings.ini"), "volume=7\n");
  EXPECT_TRUE(fs::is_directory(moved + "/screenshots"));
  EXPECT_EQ(fs::read_symlink(moved + "/latest.sav"), "saves/slot1.sav");
  EXPECT_FALSE(holdsVersions(root()));
  playableAt(to + "/morvale");

  // An installed file swapped for a pipe can't be carried: the move is
  // refused at once (no read waits on it), and the game stays whole where it was.
  std::string level = to + "/morvale/versions/r000002/data/level.pak";
  fs::remove(level);
  // Opening a pipe for reading blocks until something opens it for writing, and nothing here ever
  // does. The move therefore has to notice the file's type before it opens it.
  ASSERT_EQ(::mkfifo(level.c_str(), 0644), 0);
  auto t0 = steady_clock::now();
  auto back = launch({"-to", root(), "move"});
  EXPECT_LT(steady_clock::now() - t0, seconds(20));
  EXPECT_EQ(back.code, 1) << back.out;
  EXPECT_NE(back.err.find("doesn't match what was installed, so Morvale stays where it was."), std::string::npos) << back.err;
  EXPECT_EQ(testing::readState(root()).Place, to);
  EXPECT_FALSE(holdsVersions(root()));
  EXPECT_EQ(testing::readText(to + "/morvale/versions/r000002/saves/slot1.sav"), testing::noise(70000, 9));
}

TEST_F(GamePlacesTest, ADiskThatStopsStartingProgramsIsTheFoldersFaultNotTheVersions) {
  std::string games = place("games");
  Disk disk(games, "size=128m");
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs can't be mounted here";
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0")));
  auto installed = launch({"-games-dir", games, "update"});
  ASSERT_EQ(installed.code, 0) << installed.err;
  // The install had to come first, while programs could still start. From here on the files are
  // intact and readable, but the kernel refuses to execute anything from this mount.
  ASSERT_TRUE(disk.remount(MS_NOEXEC));
  auto r = launch({"-no-update", "run"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Morvale can't start from " + games + "/morvale: that disk doesn't let programs start"), std::string::npos) << r.err;
  auto s = testing::readState(root());
  // If the failed start were held against the version, it would be listed in Bad. The last run
  // succeeds without a repair or reinstall, which shows that nothing but the mount had to change.
  EXPECT_TRUE(s.Bad.empty()) << "nothing written off";
  ASSERT_TRUE(s.Current);
  ASSERT_TRUE(disk.remount(0));
  auto again = launch({"-no-update", "run"});
  EXPECT_EQ(again.code, 0) << again.err;
}

TEST_F(GamePlacesTest, WhatAnEarlierInstallLeftFollowsTheGameAndGoesWithIt) {
  // A download stopped at one place, then the install made at another.
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0", {{"data/level.pak", testing::noise(3 << 20, 4)}})));
  std::string first = place("first"), second = place("second");
  // A copy, so that only this launcher is slowed and the later install runs at full speed. At 256K
  // a second the 3 MiB package takes about twelve seconds, time enough to catch it half done.
  Launch slow = launch;
  slow.extra = {"-limit-rate", "256K"};
  auto stopped = slow.start({"-games-dir", first, "update"});
  ASSERT_TRUE(stopped);
  auto deadline = steady_clock::now() + seconds(15);
  // True once a .part file holds at least one byte. The error_code makes a downloads folder that
  // doesn't exist yet read as empty instead of throwing.
  auto partial = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(first + "/morvale/downloads", ec))
      if (e.path().extension() == ".part" && e.file_size() > 0) return true;
    return false;
  };
  while (steady_clock::now() < deadline && !partial()) std::this_thread::sleep_for(milliseconds(20));
  // The loop also ends when its deadline passes, so this tells the two endings apart.
  ASSERT_TRUE(partial());
  ::kill(stopped->pid(), SIGKILL);
  stopped->wait();
  EXPECT_EQ(testing::readState(root()).Place, first) << "kept, so the download goes on there";

  // Unlike an installed game, which refuses another -games-dir, a place that holds only a partial
  // download may be swapped for a new one.
  auto r = launch({"-games-dir", second, "update"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(first + "/morvale")) << "nothing orphaned at the first place";
  playableAt(second + "/morvale");

  // Uninstalled, every download of the game goes too, wherever it was.
  testing::writeText(root() + "/downloads/stale.part", "x");
  EXPECT_EQ(launch({"uninstall"}).code, 0);
  EXPECT_FALSE(fs::exists(second + "/morvale"));
  // This file lay in the data folder while the game lived at the second place, so uninstall has to
  // look in both.
  EXPECT_FALSE(fs::exists(root() + "/downloads/stale.part"));
}

TEST_F(GamePlacesTest, AnUninstallKilledHalfWayIsFinishedByTheNextCommand) {
  std::string games = place("games");
  std::map<std::string, std::string> many;
  // 400 files of 20,000 bytes, each with its own seed, give the uninstall many separate deletions,
  // so a kill within the first 40 ms can land between them.
  for (int i = 0; i < 400; ++i) many["data/f" + std::to_string(i) + ".bin"] = testing::noise(20000, static_cast<std::uint64_t>(i));
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0", many)));
  std::mt19937 rng(11);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(launch({"-games-dir", games, "update"}).code, 0);
    testing::writeText(games + "/morvale/saves-outside-versions.txt", "the player's");
    auto remover = launch.start({"uninstall"});
    ASSERT_TRUE(remover);
    std::this_thread::sleep_for(microseconds(std::uniform_int_distribution<int>(0, 40000)(rng)));
    ::kill(remover->pid(), SIGKILL);
    remover->wait();
    // Whatever the moment, the next command leaves the game either whole
    // or gone, never half there for ever.
    auto s = testing::readState(root());
    // The record decides what is demanded. While Current is set every installed file must still be
    // there, so the uninstall has to drop the record before it deletes any. Once it is unset, a
    // second uninstall must finish the deletion and clear removing.json.
    if (s.Current) {
      EXPECT_TRUE(launcher::VerifyInstall(games + "/morvale/versions/" + s.Current->Dir).empty());
    } else {
      EXPECT_EQ(launch({"uninstall"}).code, 0);
      EXPECT_FALSE(fs::exists(games + "/morvale/versions"));
      EXPECT_FALSE(fs::exists(root() + "/removing.json"));
    }
    EXPECT_EQ(testing::readText(games + "/morvale/saves-outside-versions.txt"), "the player's") << "not the launcher's to remove";
    if (!s.Current) fs::remove(games + "/morvale/saves-outside-versions.txt");
    // Clears the game if the kill came too early to matter, so the next round installs afresh. The
    // result is ignored because there may be nothing left to remove.
    launch({"uninstall"});
  }
}

TEST_F(GamePlacesTest, APlaceThatIsGoneIsSaidAndNeverTakenForNotInstalled) {
  std::string games = place("media"), plate = place("usb-stick");
  // The files have to outlive the Disk object: a second Disk is made further down with the same
  // plate folder, and the game must play from it without a new install.
  auto disk = std::make_unique<Disk>(games, "", plate);
  if (!disk->mounted()) GTEST_SKIP() << "a tmpfs can't be mounted here";
  installTwo({"-games-dir", games});
  disk->unplug();
  // The message names the folder the player chose, and the same text is expected from every
  // command in the list and from status.
  const std::string says = "Morvale is installed on a disk that isn't connected: " + games;
  for (const auto& words :
       std::vector<std::vector<std::string>>{{"run"}, {"-no-update", "run"}, {"update"}, {"repair"}, {"-to", root(), "move"}}) {
    SCOPED_TRACE(words.back());
    auto r = launch(words);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
  }
  EXPECT_NE(launch({"status"}).out.find(says), std::string::npos);
  EXPECT_FALSE(holdsVersions(root())) << "nothing was installed elsewhere";
  // The record must still name the version, or the game would look uninstalled and the next update
  // would install a second copy.
  EXPECT_EQ(testing::readState(root()).Current->Version, "2.0");

  // Plugged in again, it plays as before.
  disk.reset();
  disk = std::make_unique<Disk>(games, "", plate);
  ASSERT_TRUE(disk->mounted());
  playableAt(games + "/morvale");

  // Uninstalled while gone: the record forgets it; nothing there is touched.
  disk->unplug();
  // The disk is away, so uninstall can only change the record. It still counts as success, and the
  // output tells the player that the files remain.
  auto r = launch({"uninstall"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("was not touched"), std::string::npos) << r.out;
  EXPECT_FALSE(testing::readState(root()).Current);
}

}  // namespace
}  // namespace tessaron
