/*
 * Runs launchers on version folders laid out on disk and checks which version starts, which is
 * kept and what the player is told. A test usually writes a State naming the current and previous
 * versions, calls Run, then reads the state back, because Run changes it. A short script given to
 * layVersion, such as "exit=1 sleep_ms=50", decides how the game behaves. A version that fails
 * before StableAfter has passed is marked bad and the one before it, if there is one, is started;
 * one that lasts longer or ends well is confirmed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "launcher/engine/launcher.h"
#include "launcher/engine/state.h"
#include "launcher/errors/errors.h"
#include "launcher/transfer/download.h"
#include "launcher/transfer/install_record.h"
#include "support/temp_dir.h"
#include "support/version_fixture.h"

namespace tessaron::launcher {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;
using testing::layVersion;
using testing::ranLog;
using testing::readState;
using testing::readText;
using testing::TempDir;
using testing::writeState;

class RunTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::vector<Event> events;
  // Shared with the launcher as GameOut, so the game's output can be read here after the run.
  std::shared_ptr<StringWriter> out = std::make_shared<StringWriter>();
  Launcher l;

  void SetUp() override {
    l.Root = dir.path();
    // AVersionSignedByADroppedKeyIsNotStarted encodes these same 32 bytes as a version's key, so
    // the two must change together.
    l.Keys = {{"alpha-1", std::string(32, '\x01')}};
    // Far longer than the quick games below run, so a fast failure counts as a bad start. Tests
    // that need a version confirmed while it runs shorten this.
    l.StableAfter = seconds(5);
    l.GameOut = out;
    l.Events = [this](const Event& e) { events.push_back(e); };
  }
  // Leaves out events without a message, such as those that only report a stage.
  std::vector<std::string> messages() const {
    std::vector<std::string> m;
    for (const auto& e : events)
      if (!e.Message.empty()) m.push_back(e.Message.english());
    return m;
  }
  // Matches a whole message, not a part of one, so a change of wording fails the test.
  bool saw(const std::string& message) const {
    auto m = messages();
    return std::find(m.begin(), m.end(), message) != m.end();
  }
};

TEST_F(RunTest, AFailingNewVersionIsRolledBackAndTheOneBeforeStarts) {
  State s;
  // The closing true lays this version as confirmed. The 2.0 below is laid without it and is still
  // on trial, which is what allows a rollback.
  s.Previous = layVersion(l.Root, "r000001", "1.0", 1, "exit=0", true);
  s.Current = layVersion(l.Root, "r000002", "2.0", 2, "exit=1 sleep_ms=50");
  s.HighestSequence = 2;
  writeState(l.Root, s);

  auto r = l.Run(Scope(), {"--flag", "x"}, false);
  ASSERT_FALSE(r.err) << r.err->text();
  // The code is that of 1.0, the version that ran last, not the 1 that 2.0 left with.
  EXPECT_EQ(r.code, 0);
  State after = readState(l.Root);
  ASSERT_TRUE(after.Current);
  EXPECT_EQ(after.Current->Dir, "r000001");
  // The version before has become the current one, so there is nothing further to go back to.
  EXPECT_FALSE(after.Previous);
  // Bad holds sequence numbers, not folder names: 2 stands for r000002.
  EXPECT_EQ(after.Bad, std::vector<std::uint64_t>{2});
  EXPECT_FALSE(std::filesystem::exists(l.Root + "/versions/r000002")) << "the failed version's folder is pruned";
  EXPECT_TRUE(saw("Morvale 2.0 did not start well (exit code 1)."));
  EXPECT_TRUE(saw("Went back to Morvale 1.0."));
  // The arguments given to Run reach the version it went back to, not just the one tried first.
  EXPECT_NE(ranLog(l.Root, "r000001").find("args --flag x"), std::string::npos);
  EXPECT_EQ(events.back().Stage, "done");
  // The greeting appears twice because the game was started twice, first as 2.0 and then as 1.0.
  EXPECT_EQ(out->str(), "hello from the test game\nhello from the test game\n") << "the game's output is the launcher's";
}

// With one version to go back to, a second failure leaves nothing to start.
TEST_F(RunTest, TwoFailuresInARowLeaveTheLastOneForARepair) {
  State s;
  s.Previous = layVersion(l.Root, "r000001", "1.0", 1, "signal=SEGV");
  s.Current = layVersion(l.Root, "r000002", "2.0", 2, "exit=3");
  s.HighestSequence = 2;
  writeState(l.Root, s);

  auto r = l.Run(Scope(), {}, false);
  ASSERT_TRUE(r.err);
  // Neither game's own result: 2.0 left with 3 and 1.0 was ended by a signal. When Run itself
  // fails, the code is 1.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err->text(), "morvale 1.0 failed and there is no earlier version; run `repair`");
  // In the order they failed: 2.0 first, then 1.0.
  EXPECT_EQ(readState(l.Root).Bad, (std::vector<std::uint64_t>{2, 1}));
  EXPECT_EQ(readState(l.Root).Current->Dir, "r000001");
  EXPECT_TRUE(saw("Morvale 1.0 did not start well (exit code -1).")) << "a crash by a signal has no exit code";
  EXPECT_EQ(events.back().Stage, "failed");
}

TEST_F(RunTest, AVersionConfirmedWhileRunningIsNeverRolledBack) {
  // The game runs for 600 ms, so it is confirmed at 150 ms and fails only afterwards. The later
  // exit code 1 is then passed on as the game's own, without an error or a rollback.
  l.StableAfter = milliseconds(150);
  State s;
  s.Previous = layVersion(l.Root, "r000001", "1.0", 1, "exit=0", true);
  s.Current = layVersion(l.Root, "r000002", "2.0", 2, "exit=1 sleep_ms=600");
  s.HighestSequence = 2;
  writeState(l.Root, s);

  auto r = l.Run(Scope(), {}, false);
  EXPECT_FALSE(r.err) << r.err->text();
  EXPECT_EQ(r.code, 1);
  State after = readState(l.Root);
  EXPECT_EQ(after.Current->Dir, "r000002");
  EXPECT_TRUE(after.Current->Confirmed);
  EXPECT_TRUE(after.Bad.empty());
  EXPECT_EQ(ranLog(l.Root, "r000001"), "");
}

TEST_F(RunTest, InterruptedAndCleanExitsCountAsGood) {
  // Both games end long before the 5 seconds are up, so it is the way they end that confirms them,
  // not the time. The state is written anew on each pass, or the second would start with a version
  // already confirmed.
  for (const char* behaviour : {"signal=INT sleep_ms=30", "exit=0"}) {
    State s;
    s.Previous = layVersion(l.Root, "r000001", "1.0", 1, "exit=0", true);
    s.Current = layVersion(l.Root, "r000002", "2.0", 2, behaviour);
    s.HighestSequence = 2;
    writeState(l.Root, s);
    auto r = l.Run(Scope(), {}, false);
    EXPECT_FALSE(r.err) << behaviour << ": " << (r.err ? r.err->text() : "");
    // 130 is the usual shell code for an interrupt: 128 plus signal number 2.
    EXPECT_EQ(r.code, std::string(behaviour).starts_with("signal") ? 130 : 0) << behaviour;
    State after = readState(l.Root);
    EXPECT_EQ(after.Current->Dir, "r000002") << behaviour;
    EXPECT_TRUE(after.Current->Confirmed) << behaviour;
  }
}

// A first install that fails stays; repair is asked for only when it could
// help, that is when the version's files are not as installed.
TEST_F(RunTest, AFirstInstallThatFailsStaysAndAsksForARepairOnlyWhenItsFilesAreDamaged) {
  struct Case {
    bool intact;
    std::string text, words;
    bool played = false;  // it ran a while before it failed: it did start
  };
  std::vector<Case> cases = {
      {false, "morvale 0.5 failed and there is no earlier version; run `repair`",
       "Morvale 0.5 didn't start, and there's no earlier version to go back to. Repair the install."},
      {true, "morvale 0.5 failed and there is no earlier version; its files are intact",
       "Morvale 0.5 didn't start, and there's no earlier version to go back to. Its files are intact, so repairing won't help: wait "
       "for a newer version, or contact support."},
      {true, "morvale 0.5 failed and there is no earlier version; its files are intact",
       "Morvale 0.5 stopped with an error (exit code 2) after 5 seconds, and there's no earlier version to go back to. Its files are "
       "intact: if it keeps happening, wait for a newer version, or contact support.",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.played ? "played" : c.intact ? "intact" : "damaged");
    // Each case starts from an empty root, so no state, bad list or install record carries over.
    fs::remove_all(l.Root);
    // The played case needs a longer limit than its 5,200 ms run, or the version would be
    // confirmed before it failed. Its words then give the time in whole seconds, as 5.
    l.StableAfter = c.played ? seconds(30) : seconds(5);
    State s;
    s.Current = layVersion(l.Root, "r000005", "0.5", 5, c.played ? "exit=2 sleep_ms=5200" : "exit=2");
    s.HighestSequence = 5;
    writeState(l.Root, s);
    std::string folder = l.Root + "/versions/r000005";
    // Without an install record the files can't be shown to be as installed, and that alone makes
    // the damaged case ask for a repair.
    if (c.intact) {
      InstallRecord rec{"0.5", 5, std::string(64, 'a'), {}, {}};
      for (const char* file : {"bin/game", "behaviour.txt"}) {
        std::string bytes = readText(folder + "/" + file);
        // Size and hash are read from the files just laid, so the record matches them.
        rec.Files.push_back({file, static_cast<std::int64_t>(bytes.size()), sha256Hex(bytes), std::string(file) == "bin/game"});
      }
      ASSERT_TRUE(WriteInstall(folder, rec));
      // An empty result means no file differs. Checked first, so a wrong record can't pass for a
      // fault in Run.
      ASSERT_TRUE(VerifyInstall(folder).empty());
    }
    auto r = l.Run(Scope(), {}, false);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err->text(), c.text);
    EXPECT_EQ(WordsOr(*r.err, ""), c.words);
    State after = readState(l.Root);
    EXPECT_EQ(after.Current->Dir, "r000005");
    // Marked bad and yet still current, as there is no other version to put in its place.
    EXPECT_EQ(after.Bad, std::vector<std::uint64_t>{5});
  }
}

TEST_F(RunTest, MissingFilesAndNothingInstalled) {
  auto none = l.Run(Scope(), {}, false);
  ASSERT_TRUE(none.err);
  EXPECT_TRUE(is(*none.err, ErrNotInstalled));

  State s;
  s.Current = layVersion(l.Root, "r000003", "3.0", 3, "exit=0", true);
  // Names a program that was never laid, while the rest of the version is in place and confirmed.
  s.Current->Exec = "bin/missing";
  s.HighestSequence = 3;
  writeState(l.Root, s);
  auto r = l.Run(Scope(), {}, false);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err->text(), "the program is missing; run `repair`");
  EXPECT_EQ(WordsOr(*r.err, ""), "The game's files are missing. Repair the install.");
  EXPECT_TRUE(readState(l.Root).Bad.empty()) << "a confirmed version is not rolled back";

  // Something now exists at the program's path, so a check for mere existence would pass. It must
  // be a file.
  std::filesystem::create_directories(l.Root + "/versions/r000003/bin/missing");
  auto folder = l.Run(Scope(), {}, false);
  ASSERT_TRUE(folder.err);
  EXPECT_TRUE(is(*folder.err, errMissingFiles)) << "a folder is not a program";
}

TEST_F(RunTest, AVersionSignedByADroppedKeyIsNotStarted) {
  State s;
  s.Previous = layVersion(l.Root, "r000001", "1.0", 1, "exit=0", true);
  s.Previous->Key = "alpha-1:" + encodeBase64(std::string(32, '\x01'));
  s.Current = layVersion(l.Root, "r000002", "2.0", 2, "exit=0", true);
  // Since the id is the same, comparing ids would let this version through; the key's bytes have
  // to be compared.
  s.Current->Key = "alpha-1:" + encodeBase64(std::string(32, '\x07'));  // same id, another key
  writeState(l.Root, s);
  auto r = l.Run(Scope(), {}, false);
  // No error, because 1.0 carries the key the launcher knows and starts instead, even though 2.0
  // was confirmed.
  EXPECT_FALSE(r.err);
  EXPECT_TRUE(saw("Morvale 2.0 came with a key this launcher no longer trusts, so it is not started."));
  EXPECT_EQ(ranLog(l.Root, "r000002"), "");
  EXPECT_NE(ranLog(l.Root, "r000001"), "");

  State alone;
  alone.Current = s.Current;
  writeState(l.Root, alone);
  // Makes sure the folder is there, so that the key and not a missing folder is what stops this
  // run.
  std::filesystem::create_directories(l.Root + "/versions/r000002");
  auto r2 = l.Run(Scope(), {}, false);
  ASSERT_TRUE(r2.err);
  EXPECT_EQ(r2.err->text(),
            "morvale 2.0 was signed by a key this launcher no longer trusts and there is no earlier version; an update is needed");
  EXPECT_EQ(
      WordsOr(*r2.err, ""),
      "Morvale needs an update before it can start: the installed version is no longer trusted. Check your connection and try again.");
}

TEST_F(RunTest, TheGameGetsTheLaunchersEnvironmentAndNoLeakedCode) {
  ::setenv("MORVALE_LAUNCHER_CODE", "leaked-from-parent", 1);
  l.Self = "/opt/tessaron/tessaron-launcher";
  // The second entry competes with the hand-off's code, and the parent's environment holds a third
  // value.
  l.GameEnv = {"MORVALE_LAUNCHER_EXTRA=1", "MORVALE_LAUNCHER_CODE=from-game-env"};
  l.HandOff = [](const Scope&, const std::string& game) -> Result<std::string> { return "code-for-" + game; };
  State s;
  s.Current = layVersion(l.Root, "r000009", "9.0", 9, "exit=0", true);
  s.HighestSequence = 9;
  writeState(l.Root, s);
  auto r = l.Run(Scope(), {}, false);
  ::unsetenv("MORVALE_LAUNCHER_CODE");
  ASSERT_FALSE(r.err);
  // The whole log is compared, so a variable too many fails as well. Of the three codes only the
  // hand-off's, code-for-morvale, reaches the game.
  EXPECT_EQ(
      ranLog(l.Root, "r000009"),
      "args\nMORVALE_LAUNCHER=1\nMORVALE_LAUNCHER_VERSION=9.0\nMORVALE_LAUNCHER_SEQUENCE=9\n"
      "MORVALE_LAUNCHER_PATH=/opt/tessaron/tessaron-launcher\nMORVALE_LAUNCHER_EXTRA=1\nMORVALE_LAUNCHER_CODE=code-for-morvale\nend\n");

  // A hand-off that fails for another reason than a missing sign-in is told, and the game starts without a code.
  l.HandOff = [](const Scope&, const std::string&) -> Result<std::string> { return failure(Error::make("hub down")); };
  ASSERT_FALSE(l.Run(Scope(), {}, false).err);
  EXPECT_TRUE(saw("Morvale will ask you to sign in: the launcher couldn't pass on its sign-in (hub down)."));
  l.HandOff = [](const Scope&, const std::string&) -> Result<std::string> { return failure(ErrNotSignedIn); };
  // Without this, the message from the run before would still be found and fail the loop below.
  events.clear();
  ASSERT_FALSE(l.Run(Scope(), {}, false).err);
  for (const auto& m : messages()) EXPECT_EQ(m.find("will ask you to sign in"), std::string::npos);
}

TEST_F(RunTest, CancellationDoesNotStopARunningGame) {
  // The version is confirmed at 100 ms, the cancel comes at about 150 ms and the game ends at 400
  // ms, so the cancel falls in the middle of a run.
  l.StableAfter = milliseconds(100);
  State s;
  s.Current = layVersion(l.Root, "r000001", "1.0", 1, "exit=0 sleep_ms=400");
  s.HighestSequence = 1;
  writeState(l.Root, s);
  Scope scope;
  std::thread t([&] {
    std::this_thread::sleep_for(milliseconds(150));
    scope.cancel();
  });
  auto start = steady_clock::now();
  auto r = l.Run(scope, {}, false);
  // The thread uses scope by reference and must end before scope does; a std::thread destroyed
  // unjoined would end the program.
  t.join();
  EXPECT_FALSE(r.err);
  EXPECT_GE(steady_clock::now() - start, milliseconds(400)) << "the launcher waits for the game to end";
}

}  // namespace
}  // namespace tessaron::launcher
