#include "launcher/selfupdate/program_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "launcher/errors/errors.h"
#include "launcher/transfer/download.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace tessaron::launcher {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempDir;
using testing::writeText;

TEST(ProgramFiles, NamesBesideTheTargetAndUnderSelf) {
  struct Case {
    std::string target, tag, beside, kept;
  };
  for (const auto& c : std::vector<Case>{
           {"/a/tessaron-launcher.exe", ".new", "/a/.tessaron-launcher.new.exe", "kept/tessaron-launcher.b000005.exe"},
           {"/a/Tessaron-Launcher.EXE", ".old", "/a/.Tessaron-Launcher.old.EXE", "kept/tessaron-launcher.b000005.exe"},
           {"/a/launcher", ".new", "/a/.launcher.new", "kept/tessaron-launcher.b000005"},
           {"/a/b/tessaron-launcher", ".back", "/a/b/.tessaron-launcher.back", "kept/tessaron-launcher.b000005"},
           {"/a/.exe", ".old", "/a/..old.exe", "kept/tessaron-launcher.b000005.exe"},
       }) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(besidePath(c.target, c.tag), c.beside);
    EXPECT_EQ(keptName(c.target, 5), c.kept);
  }
  EXPECT_EQ(keptName("/a/l", 1234567), "kept/tessaron-launcher.b1234567");
  EXPECT_EQ(runPath("/a/l", ""), "/a/l");
  EXPECT_EQ(selfFile("/d", "kept/x"), "/d/self/kept/x");
}

TEST(ProgramFiles, OnlyItsOwnCopiesAreEverDeleted) {
  struct Case {
    std::string path;
    bool own;
  };
  for (const auto& c : std::vector<Case>{
           {"/a/.tessaron-launcher.new", true},
           {"/a/.tessaron-launcher.old.exe", true},
           {"/a/.x.back.app", true},
           {"/d/self/kept/tessaron-launcher.b000004", true},
           {"/d/self/kept/tessaron-launcher.b000004.exe", true},
           {"/a/.Tessaron-Launcher.old.EXE", false},  // the pattern is case-sensitive
           {"/d/self/kept/tessaron-launcher.b4.exe", false},
           {"/d/self/kept/tessaron-launcher.b000004.txt", false},
           {"/d/self/kept/.tessaron-launcher.new", false},  // in `kept` only kept names count
           {"/d/self/tessaron-launcher.b000004", false},
           {"/a/tessaron-launcher.new", false},
           {"/a/.tessaron-launcher.new2", false},
           {"/a/..new", false},
           {"/a/tessaron-launcher", false},
           {"a/.tessaron-launcher.new", false},
           {"/a/../a/.tessaron-launcher.new", false},
           {"/a//.tessaron-launcher.new", false},
           {"", false},
       }) {
    EXPECT_EQ(ownSelfCopy(c.path), c.own) << c.path;
  }
}

TEST(ProgramFiles, RemoveSelfCopyLeavesEverythingElse) {
  TempDir dir;
  std::string target = dir / "tessaron-launcher";
  writeText(target, "running");
  writeText(dir / ".tessaron-launcher.OLD", "player's");
  writeText(dir / ".tessaron-launcher.old", "ours");
  fs::create_directories(dir / "kept");
  writeText(dir / "kept/tessaron-launcher.b4", "player's");
  writeText(dir / "kept/tessaron-launcher.b000004", "ours");
  for (const auto& p : {target, dir / ".tessaron-launcher.OLD", dir / ".tessaron-launcher.old", dir / "kept/tessaron-launcher.b4",
                        dir / "kept/tessaron-launcher.b000004", dir / "kept/../tessaron-launcher"})
    removeSelfCopy(p);
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(fs::exists(dir / ".tessaron-launcher.OLD"));
  EXPECT_TRUE(fs::exists(dir / "kept/tessaron-launcher.b4"));
  EXPECT_FALSE(fs::exists(dir / ".tessaron-launcher.old"));
  EXPECT_FALSE(fs::exists(dir / "kept/tessaron-launcher.b000004"));
}

TEST(ProgramFiles, CopyProgramReplacesWithTheDigestOnDiskAndLeavesNothingWhenItFails) {
  TempDir dir;
  writeText(dir / "src", "program bytes");
  writeText(dir / "dst", "an older, longer copy of something");
  ::chmod((dir / "dst").c_str(), 0444);
  auto d = copyProgram(dir / "src", dir / "dst", 0755);
  ASSERT_TRUE(d.has_value()) << d.error().text();
  EXPECT_EQ(*d, sha256Hex("program bytes"));
  EXPECT_EQ(readText(dir / "dst"), "program bytes");
  EXPECT_EQ(fs::status(dir / "dst").permissions() & fs::perms::all, static_cast<fs::perms>(0755));

  EXPECT_FALSE(copyProgram(dir / "src", dir / "missing/dst", 0755).has_value());
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_FALSE(copyProgram(dir / "nothing", dir / "dst2", 0755).has_value());
  EXPECT_FALSE(fs::exists(dir / "dst2"));
  fs::create_directories(dir / "dir");
  EXPECT_FALSE(copyProgram(dir / "dir", dir / "dst3", 0755).has_value()) << "a folder is no program";
  EXPECT_FALSE(fs::exists(dir / "dst3"));
}

// Renames that fail where a test says, on the real disk otherwise.
struct Renames {
  std::vector<std::pair<std::string, std::string>> calls;
  std::function<bool(int)> fails = [](int) { return false; };
  SelfSystem system(bool byStart) {
    SelfSystem s = SelfSystem::native();
    s.handoverByStart = byStart;
    s.replaceWait = std::chrono::milliseconds(50);
    s.replaceRetry = std::chrono::milliseconds(1);
    s.rename = [this](const std::string& a, const std::string& b) -> Status {
      calls.emplace_back(a, b);
      if (fails(static_cast<int>(calls.size()))) return failure(Error::make("in use"));
      return platform::renameFile(a, b);
    };
    return s;
  }
};

TEST(ProgramFiles, PutBackMovesTheRunningTargetAsideAndBackWhenTheSecondMoveFails) {
  TempDir dir;
  std::string target = dir / "tessaron-launcher", back = dir / ".tessaron-launcher.back", old = dir / ".tessaron-launcher.old";
  writeText(target, "7");
  writeText(back, "6");
  writeText(old, "stale");
  Renames r;
  r.fails = [](int n) { return n == 2; };
  EXPECT_FALSE(putBack(r.system(true), back, target).has_value());
  EXPECT_EQ(readText(target), "7") << "the program that was there stays";
  EXPECT_EQ(readText(back), "6");
  EXPECT_EQ(r.calls.size(), 3u);

  Renames ok;
  ASSERT_TRUE(putBack(ok.system(true), back, target).has_value());
  EXPECT_EQ(readText(target), "6");
  EXPECT_EQ(readText(old), "7");

  writeText(back, "5");
  Renames once;
  ASSERT_TRUE(putBack(once.system(false), back, target).has_value());
  EXPECT_EQ(readText(target), "5");
  EXPECT_EQ(once.calls.size(), 1u) << "a program that may be renamed over moves once";
}

TEST(ProgramFiles, ReplaceFileRetriesOnlyWhileTheOldProcessMayHoldTheTarget) {
  TempDir dir;
  writeText(dir / "a", "new");
  Renames r;
  r.fails = [](int n) { return n < 4; };
  ASSERT_TRUE(replaceFile(r.system(true), dir / "a", dir / "b").has_value());
  EXPECT_EQ(r.calls.size(), 4u);

  Renames always;
  always.fails = [](int) { return true; };
  EXPECT_FALSE(replaceFile(always.system(true), dir / "b", dir / "c").has_value());
  EXPECT_GT(always.calls.size(), 1u);
  Renames single;
  single.fails = [](int) { return true; };
  EXPECT_FALSE(replaceFile(single.system(false), dir / "b", dir / "c").has_value());
  EXPECT_EQ(single.calls.size(), 1u);
}

TEST(ProgramFiles, SelfWordsForEachKindOfFailure) {
  struct Case {
    Error err;
    std::string words;
  };
  for (const auto& c : std::vector<Case>{
           {cantWrite("/opt/t"),
            "it can't write in the folder it is in (/opt/t). Move the launcher to a folder you can change, or get a new one from the page "
            "you downloaded this one from"},
           {withDetail(ErrHashMismatch, "x"), "the download was not the file the release names, so it was thrown away and not run"},
           {ErrSizeMismatch, "the download was not the file the release names, so it was thrown away and not run"},
           {withDetail(ErrUnsafePackage, "x"), "the download holds something unsafe, so it was thrown away and not run"},
           {withDetail(ErrUnreachable, "x"), "the download did not finish, and it carries on from there next time"},
           {Error::wrap("refused: the server said no", ErrRefused), "the server said no"},
           {Error::make("disk trouble"), "disk trouble"},
       }) {
    EXPECT_EQ(selfWords(c.err), c.words);
  }
}

}  // namespace
}  // namespace tessaron::launcher
