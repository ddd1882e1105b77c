/*
 * Checks the launcher's record of what is installed: its exact text, the lowest release number it
 * still accepts, and what a reader gets when the file is missing, broken or was being written when
 * the writer died. The first tests work on State values in memory; the StateFile tests go through
 * files in a temporary folder, using Launcher's loadState and saveState. In the floor tests, a
 * number recorded for a key counts only while that key is trusted.
 */
#include "launcher/engine/state.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <random>

#include "common/json.h"
#include "launcher/engine/launcher.h"
#include "launcher/errors/errors.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace tessaron::launcher {
namespace {

using testing::TempDir;

Keys trusted() { return Keys{{"alpha-1", std::string(32, '\x01')}, {"alpha-2", std::string(32, '\x02')}}; }
// Gives the text form of a test key, so b64('\x01') matches alpha-1 in trusted() and b64('\x09')
// matches neither key.
std::string b64(char c) { return encodeBase64(std::string(32, c)); }

TEST(State, WritesTheExactLayout) {
  State s;
  s.Current = Install{"r000012", "1.2", 12, std::string(64, 'a'), "bin/game", false, "alpha-1:" + b64('\x01')};
  s.HighestSequence = 12;
  EXPECT_EQ(encodeState(s),
            "{\n \"current\": {\n  \"dir\": \"r000012\",\n  \"version\": \"1.2\",\n  \"sequence\": 12,\n"
            "  \"package_sha256\": \"" +
                std::string(64, 'a') + "\",\n  \"exec\": \"bin/game\",\n  \"confirmed\": false,\n  \"key\": \"alpha-1:" + b64('\x01') +
                "\"\n },\n \"highest_sequence\": 12\n}");
  // Members without a value are left out, but highest_sequence is written even when it is 0.
  EXPECT_EQ(encodeState(State{}), "{\n \"highest_sequence\": 0\n}");
  s.Previous = Install{"r000011", "1.1", 11, std::string(64, 'b'), "bin/game", true, ""};
  s.Bad = {13};
  s.Layout = 2;
  s.SequenceKeys = {{"alpha-1", b64('\x01'), 12}};
  s.UnkeyedSequence = 5;
  std::string text = encodeState(s);
  State back;
  ASSERT_TRUE(json::read(text, back));
  EXPECT_EQ(back, s);
  // The round trip would also succeed if writer and reader agreed on a wrong name, so the names
  // are looked up in the text itself.
  for (const char* member : {"\"previous\"", "\"bad\": [\n  13\n ]", "\"layout\": 2", "\"sequence_keys\"", "\"unkeyed_sequence\": 5"})
    EXPECT_NE(text.find(member), std::string::npos) << member;
}

TEST(State, FloorFollowsTrustedKeysOnly) {
  State empty;
  EXPECT_EQ(empty.Floor(trusted()), 0u);

  State old;  // written before keys were recorded
  old.HighestSequence = 40;
  EXPECT_EQ(old.Floor(trusted()), 40u);
  EXPECT_EQ(old.Floor(Keys{}), 40u);
  // The first recorded release moves the old 40 into UnkeyedSequence, where it goes on counting
  // without a key, and enters 41 under the key it came with.
  EXPECT_TRUE(old.record(trusted(), "alpha-1", 41));
  EXPECT_EQ(old.UnkeyedSequence, 40u);
  EXPECT_EQ(old.HighestSequence, 41u);
  EXPECT_EQ(old.Layout, 2);
  ASSERT_EQ(old.SequenceKeys.size(), 1u);
  EXPECT_EQ(old.SequenceKeys[0], (KeySequence{"alpha-1", b64('\x01'), 41}));

  State dropped;  // its key is no longer trusted
  dropped.HighestSequence = 50;
  dropped.UnkeyedSequence = 10;
  // The 50 belongs to a key outside trusted(), so the floor falls back to the unkeyed 10.
  dropped.SequenceKeys = {{"gone-1", b64('\x09'), 50}};
  EXPECT_EQ(dropped.Floor(trusted()), 10u);
  dropped.SequenceKeys = {{"alpha-1", b64('\x09'), 50}};  // the id stays, the key changed
  EXPECT_EQ(dropped.Floor(trusted()), 10u);
  // The floor is now the larger of the unkeyed 10 and the trusted 30. The 50 is still passed over,
  // because its key bytes differ from those of alpha-1.
  dropped.SequenceKeys.push_back({"alpha-2", b64('\x02'), 30});
  EXPECT_EQ(dropped.Floor(trusted()), 30u);
}

TEST(State, RecordChangesOnlyWhatItShould) {
  State s;
  // True means that the state changed: 7 is new, a second 7 and a 6 don't rise above it, and 8
  // does.
  EXPECT_TRUE(s.record(trusted(), "alpha-2", 7));
  EXPECT_FALSE(s.record(trusted(), "alpha-2", 7)) << "the same release twice changes nothing";
  EXPECT_FALSE(s.record(trusted(), "alpha-2", 6));
  EXPECT_TRUE(s.record(trusted(), "alpha-2", 8));
  // The 8 took the place of the 7 in the key's own entry; no second entry was added.
  EXPECT_EQ(s.SequenceKeys.size(), 1u);
  State before = s;
  EXPECT_FALSE(s.record(trusted(), "unknown", 99));
  EXPECT_EQ(s, before);

  State layout0;  // an entry already high enough, but the record's layout is old
  layout0.HighestSequence = 8;
  layout0.SequenceKeys = {{"alpha-2", b64('\x02'), 8}};
  // True although 8 isn't above 8, because the layout itself is raised to 2.
  EXPECT_TRUE(layout0.record(trusted(), "alpha-2", 8));
  EXPECT_EQ(layout0.Layout, 2);
}

TEST(MinSequence, Parse) {
  EXPECT_EQ(ParseMinSequence("12").value(), 12u);
  EXPECT_EQ(ParseMinSequence("").value(), 0u);
  // A sign, an exponent or a leading space is refused, not read in part: "1e3" must not pass as 1.
  for (const char* bad : {"-1", "1e3", " 12", "x"}) {
    auto r = ParseMinSequence(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), quote(bad) + " is not a release number");
  }
}

TEST(StateFile, MissingUnreadableAndSkeleton) {
  TempDir dir;
  Launcher l;
  l.Root = dir / "game";
  ASSERT_TRUE(l.prepare());
  for (const char* sub : {"versions", "downloads"}) EXPECT_TRUE(std::filesystem::is_directory(l.Root + "/" + sub)) << sub;
  // No file yet is a normal start and gives an empty state, not an error.
  auto missing = l.loadState();
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, State{});

  testing::writeText(l.Root + "/state.json", "{not json");
  auto bad = l.loadState();
  ASSERT_FALSE(bad);
  EXPECT_EQ(WordsOr(bad.error(), "x"), "The launcher couldn't read its record of the install, so a repair starts over.");
  // Searching backwards from position 0 can only match at the very start. The detail inside the
  // brackets is left open.
  EXPECT_EQ(bad.error().text().rfind("state.json can't be read (", 0), 0u);
  EXPECT_NE(bad.error().text().find("); `repair` starts again"), std::string::npos);

  State s;
  s.HighestSequence = 3;
  ASSERT_TRUE(l.saveState(s));
  EXPECT_EQ(l.loadState().value(), s);
  EXPECT_FALSE(std::filesystem::exists(l.Root + "/state.json.tmp"));
}

// A writer killed at any moment leaves a record that reads as the old or the new one.
TEST(StateFile, KilledWriterLeavesAWholeRecord) {
  TempDir dir;
  // The fixed seed repeats the same delays in each run, though the point where the kill lands in
  // the writer's work still varies.
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> delayUs(0, 3000);
  Launcher reader;
  reader.Root = dir.path();
  for (int round = 0; round < 60; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    // If exec fails, _exit ends the child without running the exit handlers it inherited from the
    // test program.
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::execl(STATE_WRITER_PATH, STATE_WRITER_PATH, dir.path().c_str(), nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    char buf[8];
    // Waits for the writer's first output, so the delay is counted from a running writer. If exec
    // failed, the pipe closes, read returns 0 and the test stops here.
    ASSERT_GT(::read(fds[0], buf, sizeof buf), 0);
    ::close(fds[0]);
    ::usleep(static_cast<useconds_t>(delayUs(rng)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // An early kill can come before there is any record, which leaves nothing to check. Rounds
    // share the folder, so later ones also find records left by earlier ones.
    if (!std::filesystem::exists(dir / "state.json")) continue;
    auto s = reader.loadState();
    ASSERT_TRUE(s) << "round " << round << ": " << s.error().text();
    EXPECT_TRUE(s->HighestSequence == 1 || s->HighestSequence == 2) << round;
    // The record with sequence 2 carries three bad entries; a 2 with another count would be a mix
    // of two records.
    if (s->HighestSequence == 2) {
      EXPECT_EQ(s->Bad.size(), 3u);
    }
  }
}

}  // namespace
}  // namespace tessaron::launcher
