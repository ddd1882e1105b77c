// `adopt`: a copy of a game from elsewhere becomes its install with only what
// it lacks fetched, every file checked; nothing of the copy is ever lost, a
// stop at any moment included.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "common/scope.h"
#include "e2e/delta_fixture.h"
#include "launcher/engine/update_lock.h"
#include "launcher/transfer/install_record.h"
#include "support/disk.h"
#include "support/run_program.h"

namespace tessaron {
namespace {

using testing::Disk;

// Every file, link and folder below `dir` by its name there, with its bytes.
std::map<std::string, std::string> contents(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_symlink())
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      out[rel] = testing::readText(e.path().string());
    else if (e.is_directory())
      out[rel] = "folder";
    else
      out[rel] = "special";
  }
  return out;
}

// The names whose entries differ between two listings.
std::vector<std::string> differ(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::vector<std::string> out;
  for (const auto& [k, v] : a)
    if (!b.contains(k))
      out.push_back(k + " (gone)");
    else if (b.at(k) != v)
      out.push_back(k + " (changed)");
  for (const auto& [k, v] : b)
    if (!a.contains(k)) out.push_back(k + " (new)");
  return out;
}

class AdoptTest : public ::testing::Test {
 public:
  ReleaseHost host;
  Publisher pub{host};
  TempDir dir;
  Launch launch{dir / "data", pub.releaseURL()};
  launcher::Package v1;

  std::string root() const { return dir / "data"; }
  std::string other() const { return dir / "other"; }
  bool installed() const { return fs::exists(root() + "/state.json") && testing::readState(root()).Current.has_value(); }
  std::string current() const { return root() + "/versions/" + testing::readState(root()).Current->Dir; }

  // Release 1.0 in chunks, installed by another launcher in `other()`.
  void SetUp() override {
    v1 = pub.chunkedGame("v1", "exit=0", version1());
    pub.publish(Publisher::manifest(1, "1.0", v1));
    Launch there{other(), pub.releaseURL()};
    auto r = there({"update"});
    ASSERT_EQ(r.code, 0) << r.err;
    host.forget();
  }

  // A copy of the other launcher's version folder at `to`, with holes: a
  // file missing, one damaged (same size), one edited (another size), and
  // a file of the player's the release doesn't hold.
  std::string copyWithHoles(const std::string& to) const {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy(other() + "/versions/r000001", to, fs::copy_options::recursive);
    fs::remove(to + "/data/s1.bin");
    auto s2 = testing::readText(to + "/data/s2.bin");
    s2[100] ^= 0x55;
    testing::writeText(to + "/data/s2.bin", s2);
    auto big = testing::readText(to + "/" + kBig);
    big.insert(1 << 20, "an edit");
    testing::writeText(to + "/" + kBig, big);
    fs::create_directories(to + "/saves");
    testing::writeText(to + "/saves/slot1.sav", std::string(2048, 's'));
    return to;
  }

  std::vector<std::string> chunkRequests() const {
    std::vector<std::string> out;
    for (const auto& r : host.requests())
      if (r.path.starts_with("/alpha/store/chunks/")) out.push_back(r.path);
    return out;
  }

  // Installed, intact by `verify`, and it starts.
  void expectInstalled() const {
    auto v = launch({"verify"});
    EXPECT_EQ(v.code, 0) << v.out << v.err;
    EXPECT_EQ(testing::readText(current() + "/" + kBig), version1().at(kBig));
    auto run = launch({"-no-update", "run"});
    EXPECT_EQ(run.code, 0) << run.err;
  }
};

TEST_F(AdoptTest, ACopyWithHolesIsMadeWholeFetchingOnlyWhatItLacksAndMovesOnlyGoodFiles) {
  struct Case {
    const char* name;
    bool otherDisk;
    bool keep;
  };
  for (const Case& c : {Case{"same disk", false, false}, Case{"same disk, -keep", false, true}, Case{"another disk", true, false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    host.forget();
    std::optional<Disk> disk;
    std::string at = dir / "usb";
    if (c.otherDisk) {
      disk.emplace(at, "size=64m");
      ASSERT_TRUE(disk->mounted());
    }
    fs::remove_all(at + "/Morvale");
    std::string copy = copyWithHoles(at + "/Morvale");
    auto before = contents(copy);
    std::vector<std::string> words{"-from", copy};
    if (c.keep) words.push_back("-keep");
    words.push_back("adopt");
    auto r = launch(words);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Morvale 1.0 is installed from " + copy + ": "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("saves/slot1.sav (2.0 KiB)"), std::string::npos) << r.out;
    EXPECT_TRUE(host.requestsFor("/alpha/v1.tar.gz").empty()) << "the whole package was downloaded";
    // The missing file, the damaged one and the edit's chunks; never the rest.
    auto asked = chunkRequests();
    EXPECT_GE(asked.size(), 2u);
    EXPECT_LE(asked.size(), 6u);
    expectInstalled();
    auto after = contents(copy);
    bool moves = !c.otherDisk && !c.keep;
    if (moves) {
      // Only files found good moved; the damaged, the edited and the player's stay.
      for (const char* gone : {"bin/game", "data/s0.bin", "behaviour.txt"}) EXPECT_FALSE(after.contains(gone)) << gone;
      for (const char* kept : {"data/s2.bin", "data/big.pak", "saves/slot1.sav"}) EXPECT_EQ(after[kept], before[kept]) << kept;
      EXPECT_NE(r.out.find("moved out of"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(differ(before, after), std::vector<std::string>{}) << "the copy changed";
    }
    auto status = launch({"status"});
    EXPECT_NE(status.out.find("what a copy taken from elsewhere lacked"), std::string::npos) << status.out;
  }
}

TEST_F(AdoptTest, AnAdoptionThatFailsAfterMovingFilesPutsThemBack) {
  std::string copy = copyWithHoles(dir / "copy");
  auto before = contents(copy);
  // The store has none of the chunks the copy lacks.
  host.guard("/alpha/store/chunks/",
             [](const testing::Request&) -> std::optional<testing::Misbehaviour> { return testing::Misbehaviour::answer(404); });
  auto r = launch({"-from", copy, "adopt"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_EQ(differ(before, contents(copy)), std::vector<std::string>{}) << r.out << r.err;
  EXPECT_FALSE(installed());
  EXPECT_FALSE(fs::exists(root() + "/adopting.json"));
  for (const auto& e : fs::directory_iterator(root() + "/versions")) ADD_FAILURE() << "left: " << e.path();
}

TEST_F(AdoptTest, EachShapeOfCopyIsRecognised) {
  struct Case {
    const char* name;
    std::string from;  // what is named
  };
  const std::string old = dir / "old";
  fs::create_directories(old);
  fs::copy(other(), old + "/morvale", fs::copy_options::recursive);
  for (const Case& c : {Case{"a version folder", old + "/morvale/versions/r000001"}, Case{"the game's folder", old + "/morvale"},
                        Case{"the folder above it", old}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    auto r = launch({"-from", c.from, "-keep", "adopt"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("0 bytes fetched"), std::string::npos) << r.out;
    expectInstalled();
  }
}

TEST_F(AdoptTest, WhatCantBeTakenIsRefusedWithWordsAndTouchesNothing) {
  std::string good = copyWithHoles(dir / "good/Morvale");
  std::string file = dir / "a-file";
  testing::writeText(file, "not a folder");
  std::string fifo = dir / "a-fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string device = dir / "a-device";
  fs::create_symlink("/dev/zero", device);
  std::string shared = dir / "shared";
  fs::create_directories(shared + "/Morvale");
  fs::copy(good, shared + "/Morvale", fs::copy_options::recursive);
  fs::permissions(shared, fs::perms(0777));
  std::string little = dir / "little";
  fs::create_directories(little + "/bin");
  fs::copy_file(good + "/bin/game", little + "/bin/game");
  std::string unrelated = dir / "unrelated";
  fs::create_directories(unrelated + "/photos");
  testing::writeText(unrelated + "/photos/a.jpg", "jpeg");
  struct Case {
    const char* name;
    std::string from;
    std::string words;
  };
  for (const Case& c : {Case{"a file", file, "is a file, not a folder"}, Case{"a pipe", fifo, "is a pipe, not a folder"},
                        Case{"a link to a device", device, "is a device, not a folder"},
                        Case{"in a folder others can write", shared + "/Morvale", "can be changed by other users"},
                        Case{"too little of the game", little, "holds too little of Morvale 1.0 to help"},
                        Case{"no copy at all", unrelated, "holds no copy of Morvale the launcher recognises"},
                        Case{"not there", dir / "nowhere", "There is no folder"}}) {
    SCOPED_TRACE(c.name);
    auto before = contents(dir / "good");
    auto r = launch({"-from", c.from, "adopt"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    EXPECT_FALSE(installed());
    EXPECT_EQ(differ(before, contents(dir / "good")), std::vector<std::string>{});
    std::set<std::string> versions;
    for (const auto& e : fs::directory_iterator(root() + "/versions")) versions.insert(e.path().filename().string());
    EXPECT_EQ(versions, std::set<std::string>{}) << "something was left in the versions folder";
  }
  {
    // While another launcher installs, updates, repairs or moves the game.
    Scope s;
    auto held = launcher::acquire(s, root() + "/lock");
    ASSERT_TRUE(held);
    auto busy = launch({"-from", good, "adopt"});
    EXPECT_EQ(busy.code, 1);
    EXPECT_NE(busy.err.find("is being installed, updated or repaired"), std::string::npos) << busy.err;
  }
  // Another data folder's game is a copy like any; an installed game takes none.
  auto another = launch({"-from", other(), "adopt"});
  ASSERT_EQ(another.code, 0) << another.err;
  auto own = launch({"-from", root(), "adopt"});
  EXPECT_EQ(own.code, 1);
  EXPECT_NE(own.err.find("is installed already"), std::string::npos) << own.err;
  EXPECT_NE(own.err.find("`repair`"), std::string::npos) << own.err;
  EXPECT_NE(own.err.find("`move`"), std::string::npos) << own.err;
  auto usage = launch({"adopt"});
  EXPECT_EQ(usage.code, 2);
  EXPECT_NE(usage.err.find("-from FOLDER"), std::string::npos) << usage.err;
}

TEST_F(AdoptTest, TheLaunchersOwnFoldersAreNoCopy) {
  // A stopped install's folder inside the data folder named as the copy.
  std::string inside = root() + "/downloads/Morvale";
  fs::create_directories(root() + "/downloads");
  fs::copy(other() + "/versions/r000001", inside, fs::copy_options::recursive);
  auto before = contents(inside);
  auto r = launch({"-from", inside, "adopt"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.err.find("inside the launcher's own folders"), std::string::npos) << r.err;
  EXPECT_EQ(differ(before, contents(inside)), std::vector<std::string>{});
}

TEST_F(AdoptTest, PipesLinksAndDevicesInsideTheCopyAreFetchedNotFollowed) {
  std::string copy = copyWithHoles(dir / "copy");
  fs::remove(copy + "/data/s5.bin");
  ASSERT_EQ(::mkfifo((copy + "/data/s5.bin").c_str(), 0600), 0);
  fs::remove(copy + "/data/s6.bin");
  fs::create_symlink("/dev/zero", copy + "/data/s6.bin");
  fs::remove(copy + "/data/s7.bin");
  fs::create_symlink(other() + "/versions/r000001/data/s7.bin", copy + "/data/s7.bin");
  auto r = launch({"-from", copy, "adopt"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // Each named, with why it wasn't taken.
  for (const char* words : {"data/s5.bin (not a regular file)", "data/s6.bin (not a regular file)", "data/s7.bin (not a regular file)",
                            "data/s2.bin (unreadable, or not the game's bytes)"})
    EXPECT_NE(r.out.find(words), std::string::npos) << words << "\n" << r.out;
  expectInstalled();
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(copy + "/data/s5.bin")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(copy + "/data/s6.bin")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(copy + "/data/s7.bin")));
  EXPECT_TRUE(fs::exists(other() + "/versions/r000001/data/s7.bin")) << "a file behind a link was moved";
}

// Stopped with Ctrl+C while files move (the signal comes at a flush of a
// move's note): the adoption ends at once with every moved file back.
TEST_F(AdoptTest, CtrlCWhileFilesMovePutsThemBackAtOnce) {
  const std::string strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed";
  const std::string pristine = copyWithHoles(dir / "pristine");
  const auto original = contents(pristine);
  const std::string copy = dir / "copy";
  for (int n : {6, 9, 12}) {
    SCOPED_TRACE("interrupted at fsync " + std::to_string(n));
    fs::remove_all(root());
    fs::remove_all(copy);
    fs::copy(pristine, copy, fs::copy_options::recursive);
    std::vector<std::string> args = {
        "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e", "inject=fsync:signal=INT:when=" + std::to_string(n), launch.program};
    for (const auto& f : launch.flags()) args.push_back(f);
    for (const char* w : {"-from", copy.c_str(), "adopt"}) args.push_back(w);
    auto r = testing::runProgram(strace, args, {{"ASAN_OPTIONS", "detect_leaks=0"}});
    if (r.code == 0) continue;  // it was done before the moment came
    EXPECT_NE(r.err.find("Stopped: Morvale is not installed, and " + copy + " is as it was."), std::string::npos) << r.err;
    EXPECT_EQ(differ(original, contents(copy)), std::vector<std::string>{}) << r.out << r.err;
    EXPECT_FALSE(installed());
    EXPECT_FALSE(fs::exists(root() + "/adopting.json"));
    for (const auto& e : fs::directory_iterator(root() + "/versions"))
      EXPECT_FALSE(e.path().filename().string().starts_with(".staging-")) << e.path();
  }
}

// Killed at random moments (each a rename, a flush or a write of its own)
// and then taken up again: every file of the copy is in it still, or in the
// installed game, and nothing of the attempt is left behind.
TEST_F(AdoptTest, AKillAtAnyMomentLosesNothingOfTheCopy) {
  const std::string strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed";
  const std::string pristine = copyWithHoles(dir / "pristine");
  const auto original = contents(pristine);
  const std::string copy = dir / "copy";
  const std::string calls = "trace=rename,renameat,renameat2,fdatasync,fsync,unlink,unlinkat,write";
  auto traced = [&](const std::vector<std::string>& inject) {
    std::vector<std::string> args = {"-f", "-qq", "-o", dir / "trace", "-e", calls};
    args.insert(args.end(), inject.begin(), inject.end());
    args.push_back(launch.program);
    for (const auto& f : launch.flags()) args.push_back(f);
    for (const char* w : {"-from", copy.c_str(), "adopt"}) args.push_back(w);
    return testing::runProgram(strace, args, {{"ASAN_OPTIONS", "detect_leaks=0"}});
  };
  auto reset = [&] {
    fs::remove_all(root());
    fs::remove_all(copy);
    fs::copy(pristine, copy, fs::copy_options::recursive);
    host.forget();
  };
  // How many of each such call a whole adoption makes.
  reset();
  ASSERT_EQ(traced({}).code, 0);
  std::vector<std::pair<std::string, std::size_t>> counts;
  {
    std::map<std::string, std::size_t> seen;
    std::istringstream lines(testing::readText(dir / "trace"));
    for (std::string line; std::getline(lines, line);) {
      // "write(…" or, once there are threads, "12345 write(…".
      std::size_t from = line.find_first_not_of("0123456789 "), paren = line.find('(');
      if (from == std::string::npos || paren == std::string::npos || paren < from) continue;
      std::string name = line.substr(from, paren - from);
      if (calls.find(name) != std::string::npos) seen[name]++;
    }
    counts.assign(seen.begin(), seen.end());
  }
  ASSERT_GE(counts.size(), 3u);
  std::mt19937 pick(50);
  int installedAtKill = 0;
  for (int round = 0; round < 100; ++round) {
    // A call of one kind, and its n-th (counted per thread, so the moment varies further).
    const auto& [call, count] = counts[pick() % counts.size()];
    std::size_t n = 1 + pick() % std::min<std::size_t>(count, 65535);
    SCOPED_TRACE("killed at " + call + " " + std::to_string(n) + " of " + std::to_string(count));
    reset();
    auto killed = traced({"-e", "inject=" + call + ":signal=KILL:when=" + std::to_string(n)});
    bool done = installed();
    installedAtKill += done;
    if (!done) {
      // The next command settles the stop: the copy is whole again, and
      // nothing of the attempt is left.
      auto u = launch({"uninstall"});
      ASSERT_EQ(u.code, 0) << u.out << u.err;
      ASSERT_EQ(differ(original, contents(copy)), std::vector<std::string>{}) << killed.err << u.out;
      EXPECT_FALSE(fs::exists(root() + "/adopting.json"));
      EXPECT_FALSE(fs::exists(root() + "/versions") && !fs::is_empty(root() + "/versions")) << "the attempt's folders are left";
      continue;
    }
    // Stopped after its switch: the next command settles it, and whatever
    // the copy no longer holds is in the game, byte for byte.
    auto r = launch({"repair"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(root() + "/adopting.json"));
    auto now = contents(copy);
    for (const auto& [rel, bytes] : original) {
      if (now.contains(rel)) {
        EXPECT_EQ(now.at(rel), bytes) << rel;
        continue;
      }
      EXPECT_EQ(testing::readText(current() + "/" + rel), bytes) << rel << " is lost";
    }
    EXPECT_TRUE(launcher::VerifyInstall(current()).empty());
  }
  RecordProperty("installed_at_kill", installedAtKill);
}

}  // namespace
}  // namespace tessaron
