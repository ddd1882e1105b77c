/*
 * Pins down how the launcher's own update record, self/self.json under a root folder, is loaded,
 * encoded and saved. The tests work in temporary roots, where they put a file, a folder or a pipe
 * at the record's path or save one through saveSelf, then check what loadSelf returns and what is
 * left on disk. A load can end three ways: an empty state for a missing or undecodable record, an
 * error for one that can't be read, and the decoded state otherwise.
 */
#include "launcher/selfupdate/self_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace tessaron::launcher {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempDir;
using testing::writeText;

TEST(SelfState, AMissingRecordIsEmptyAndNoError) {
  TempDir dir;
  auto s = loadSelf(dir.path());
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, SelfState{});
}

TEST(SelfState, AnUndecodableRecordIsMovedAsideAndReadsAsEmpty) {
  // These fail at different depths: a number where an object belongs, text that is no JSON, a
  // string in the list of numbers, and a negative build for an unsigned field.
  for (std::string text : {R"({"installed": 5})", "not json", R"({"bad": ["x"]})", R"({"kept": {"build": -1}})"}) {
    SCOPED_TRACE(text);
    TempDir dir;
    fs::create_directories(dir / "self");
    // With an older damaged copy already there, the move has to replace it, not fail or pick
    // another name.
    writeText(dir / "self/self.json.damaged", "an earlier one");
    writeText(dir / "self/self.json", text);
    auto s = loadSelf(dir.path());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(*s, SelfState{});
    EXPECT_FALSE(fs::exists(dir / "self/self.json"));
    EXPECT_EQ(readText(dir / "self/self.json.damaged"), text);
  }
}

TEST(SelfState, AnUnreadableRecordIsAnError) {
  TempDir dir;
  fs::create_directories(dir / "self/self.json");  // a folder where the file should be
  EXPECT_FALSE(loadSelf(dir.path()).has_value());
  // A pipe there is refused at once rather than read for ever.
  fs::remove(dir / "self/self.json");
  // Opening a pipe for reading blocks until a writer comes, so the alarm ends the test after 20
  // seconds if the load ever waits.
  ASSERT_EQ(::mkfifo((dir / "self/self.json").c_str(), 0600), 0);
  ::alarm(20);
  EXPECT_FALSE(loadSelf(dir.path()).has_value());
  ::alarm(0);
}

TEST(SelfState, KeysAreWrittenInTheirOrderAndEmptyOnesLeftOut) {
  SelfState confirmed;
  confirmed.Installed = SelfInstall{7, "ab", "/opt/t/tessaron-launcher", "", false};
  EXPECT_EQ(encodeSelf(confirmed),
            "{\n \"installed\": {\n  \"build\": 7,\n  \"sha256\": \"ab\",\n  \"target\": \"/opt/t/tessaron-launcher\"\n }\n}");

  SelfState all;
  all.Bad = {9, 8};
  all.Kept = SelfKept{5, "k", "kept/tessaron-launcher.b000005", ""};
  all.Pending = SelfPending{.Build = 6, .SHA256 = "p", .Staged = "/t/.l.new", .Target = "/t/l"};
  all.Installed = SelfInstall{5, "i", "/t/l", "", true};
  EXPECT_EQ(encodeSelf(all),
            "{\n \"installed\": {\n  \"build\": 5,\n  \"sha256\": \"i\",\n  \"target\": \"/t/l\",\n  \"unconfirmed\": true\n },\n"
            " \"pending\": {\n  \"build\": 6,\n  \"sha256\": \"p\",\n  \"staged\": \"/t/.l.new\",\n  \"target\": \"/t/l\"\n },\n"
            " \"kept\": {\n  \"build\": 5,\n  \"sha256\": \"k\",\n  \"file\": \"kept/tessaron-launcher.b000005\"\n },\n"
            " \"bad\": [\n  9,\n  8\n ]\n}");
  EXPECT_EQ(encodeSelf(SelfState{}), "{}");

  TempDir dir;
  ASSERT_TRUE(saveSelf(dir.path(), all).has_value());
  EXPECT_EQ(*loadSelf(dir.path()), all);
  EXPECT_FALSE(fs::exists(dir / "self/self.json.tmp"));
}

TEST(SelfState, UnknownKeysAreIgnoredAndABuildIsBadOnce) {
  TempDir dir;
  fs::create_directories(dir / "self");
  writeText(dir / "self/self.json", R"({"later": {"x": 1}, "bad": [4], "KEPT": {"build": 3, "file": "kept/f"}})");
  auto s = loadSelf(dir.path());
  ASSERT_TRUE(s.has_value());
  // The record spells this key "KEPT", so key names match whatever their case.
  EXPECT_EQ(s->Kept->Build, 3u);
  // The 4 is already there from the file, so this call adds nothing.
  s->addBad(4);
  s->addBad(6);
  EXPECT_EQ(s->Bad, (std::vector<std::uint64_t>{4, 6}));
}

TEST(SelfState, AFailedSaveLeavesTheEarlierRecord) {
  TempDir dir;
  SelfState one;
  one.Bad = {1};
  ASSERT_TRUE(saveSelf(dir.path(), one).has_value());
  // A folder nothing can be written in: immutable for the superuser, who
  // may write anywhere else.
  std::string self = dir / "self";
  // The lock must come off again before the test ends, or the temporary folder can't be removed.
  auto lock = [&](bool on) {
    if (::geteuid() == 0)
      EXPECT_EQ(std::system(("chattr " + std::string(on ? "+i " : "-i ") + self).c_str()), 0) << "chattr";
    else
      ::chmod(self.c_str(), on ? 0555 : 0755);
  };
  lock(true);
  SelfState two;
  two.Bad = {2};
  EXPECT_FALSE(saveSelf(dir.path(), two).has_value());
  lock(false);
  EXPECT_EQ(*loadSelf(dir.path()), one);
  EXPECT_EQ(std::distance(fs::directory_iterator(self), fs::directory_iterator()), 1) << "nothing is left beside it";
}

}  // namespace
}  // namespace tessaron::launcher
