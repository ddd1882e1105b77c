// Settling the launcher's own update at start, with the system calls that
// start, wait for and move programs replaced, for both ways of handing over.
#include "launcher/selfupdate/settlement.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "common/rfc3339.h"
#include "launcher/selfupdate/program_files.h"
#include "launcher/selfupdate/self_state.h"
#include "launcher/transfer/download.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace tessaron::launcher {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// Looks for a part of a line, so a test can leave out wording that is not its concern.
bool has(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// What the launcher's own update tells the usage reporter, as text.
struct UsageLines final : UsageReporter {
  std::vector<std::string> lines;
  void Stage(const std::string&) override {}
  void opEnded(const OperationEnd&) override {}
  void session(const PlaySession&) override {}
  // Gives the result first and then both builds, for example "updated 5->6", so one string
  // comparison checks the event and its direction.
  void selfUpdate(const SelfUpdateEnd& e) override { lines.push_back(fmt::format("{} {}->{}", e.result, e.from, e.to)); }
  void HandOver() override { lines.push_back("hand-over"); }
  void Resume() override { lines.push_back("resume"); }
};

class Settlement : public ::testing::Test {
 protected:
  TempDir dir;
  std::string root = dir / "data";
  std::string target = dir / "app/tessaron-launcher";
  // Stands in for the process environment. StartSelf reads and removes variables through the
  // callbacks in host(), so an empty map afterwards means that the handshake can't leak into
  // programs started later.
  std::map<std::string, std::string> env;
  std::vector<std::string> started, logs;
  std::shared_ptr<UsageLines> usage = std::make_shared<UsageLines>();
  std::vector<int> waited;
  std::optional<Error> startFails;
  int renames = 0;
  bool renameFails = false;

  void SetUp() override {
    fs::create_directories(dir / "app");
    fs::create_directories(root);
    writeText(target, "build 5");
  }

  SelfHost host(std::uint64_t build, bool byStart, const std::string& self = "") {
    SelfHost h;
    h.Root = root;
    h.Self = self.empty() ? target : self;
    h.Build = build;
    h.SelfArgs = {"update"};
    h.Log = [this](const Words& l) { logs.push_back(l.english()); };
    h.Usage = usage;
    std::string lockPath = root + "/lock";
    h.Lock = [lockPath](const Scope&) -> Result<SelfLock> {
      auto f = platform::LockFile::open(lockPath);
      if (!f) return failure(f.error());
      auto l = std::make_shared<platform::LockFile>(std::move(*f));
      auto t = l->tryLock();
      if (!t || !*t) return failure(Error::make("locked"));
      return l;
    };
    SelfSystem& s = h.System;
    s.handoverByStart = byStart;
    s.pid = 100;
    s.replaceWait = std::chrono::milliseconds(20);
    s.replaceRetry = std::chrono::milliseconds(1);
    s.rename = [this](const std::string& a, const std::string& b) -> Status {
      ++renames;
      if (renameFails) return failure(Error::make("in use"));
      return platform::renameFile(a, b);
    };
    s.waitForExit = [this](int pid, Duration) -> Status {
      waited.push_back(pid);
      return {};
    };
    s.start = [this](const std::string& path, const std::vector<std::string>&, const std::vector<std::string>&) -> Status {
      started.push_back(path);
      if (startFails) return failure(*startFails);
      return {};
    };
    s.sleep = [](Duration) {};
    s.environment = [] { return std::vector<std::string>{"HOME=/h"}; };
    s.getEnv = [this](const std::string& n) -> std::optional<std::string> {
      auto it = env.find(n);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    s.unsetEnv = [this](const std::string& n) { env.erase(n); };
    return h;
  }

  // Reads from disk on each call, so the checks see what StartSelf saved.
  SelfState record() { return *loadSelf(root); }
  void save(const SelfState& s) { ASSERT_TRUE(saveSelf(root, s).has_value()); }
  // The kept copy of a build, as an update leaves it.
  SelfKept keep(std::uint64_t build, const std::string& bytes) {
    // Only the file is written. The returned entry counts once the test puts it in the state it
    // saves.
    fs::create_directories(root + "/self/kept");
    std::string name = keptName(target, build);
    writeText(selfFile(root, name), bytes);
    return SelfKept{build, sha256Hex(bytes), name, ""};
  }
  // Build 6 staged beside the program and recorded as pending; its path.
  std::string stageSix() {
    std::string staged = besidePath(target, ".new");
    writeText(staged, "build 6");
    SelfState s;
    s.Pending = SelfPending{.Build = 6, .SHA256 = sha256Hex("build 6"), .Staged = staged, .Target = target};
    // Saves a fresh state, so an Installed, Kept or Bad entry from earlier in the test is gone.
    save(s);
    return staged;
  }
  // Whether the update lock is free again.
  bool lockFree() {
    // Uses a descriptor of its own, so the answer is also false while this test holds the lock
    // through another one. The lock it takes goes again on return.
    auto f = platform::LockFile::open(root + "/lock");
    return f && f->tryLock().value_or(false);
  }
};

TEST_F(Settlement, ATrialStartedByItsParentTakesThePlaceAndKeepsTheLock) {
  std::string staged = besidePath(target, ".new");
  writeText(staged, "build 6");
  SelfState s;
  s.Pending = SelfPending{.Build = 6, .SHA256 = sha256Hex("build 6"), .Staged = staged, .Target = target};
  s.Kept = keep(5, "build 5");
  save(s);
  env = {{"MORVALE_LAUNCHER_SELF_TRIAL", "6"}, {"MORVALE_LAUNCHER_SELF_PARENT", "4242"}};
  writeText(besidePath(target, ".old"), "the parent's own program");
  // The trial runs from the staged path while build 5 is still at the target, and StartSelf has to
  // move the one over the other.
  auto out = StartSelf(host(6, true, staged), Scope{});
  EXPECT_EQ(out.outcome, "took-over");
  // The lock is handed to the caller still held, so no other start can settle the record between
  // the take-over and the work that follows.
  EXPECT_TRUE(out.held);
  EXPECT_FALSE(lockFree());
  EXPECT_TRUE(env.empty()) << "the handshake is removed";
  EXPECT_EQ(waited, std::vector<int>{4242});
  EXPECT_TRUE(fs::exists(besidePath(target, ".old"))) << "a trial start removes no .old copy";
  EXPECT_EQ(readText(target), "build 6");
  EXPECT_FALSE(fs::exists(staged));
  SelfState after = record();
  // The last field marks the build as unconfirmed. Until confirmSelf clears it, an ordinary start
  // of this build takes it for one that failed.
  EXPECT_EQ(after.Installed, (SelfInstall{6, sha256Hex("build 6"), target, "", true}));
  EXPECT_FALSE(after.Pending);
  EXPECT_EQ(after.Kept, s.Kept);
  EXPECT_TRUE(has(logs, "The launcher is now build 6."));
  // The running build is 6, so the 5 is taken from the kept copy.
  EXPECT_EQ(usage->lines, std::vector<std::string>{"updated 5->6"});
}

TEST_F(Settlement, ATrialStartedInPlaceTakesUpTheLockAndThenThePlace) {
  std::string staged = besidePath(target, ".new");
  writeText(staged, "build 6");
  SelfState s;
  s.Pending = SelfPending{.Build = 6, .SHA256 = sha256Hex("build 6"), .Staged = staged, .Target = target};
  save(s);
  auto parents = host(5, false).Lock(Scope{});
  ASSERT_TRUE(parents.has_value());
  // The descriptor the replaced process kept across the start.
  int fd = ::dup((*parents)->fd());
  (*parents)->close();
  // A duplicated descriptor shares the lock with the one it came from, so closing the parent's
  // object does not release it. The lock now hangs on `fd` alone, as it would after the process
  // was replaced.
  env = {{"MORVALE_LAUNCHER_SELF_TRIAL", "6"}, {"MORVALE_LAUNCHER_SELF_LOCK", std::to_string(fd)}};
  auto out = StartSelf(host(6, false, staged), Scope{});
  EXPECT_EQ(out.outcome, "took-over");
  ASSERT_TRUE(out.held);
  // The same number means that the handed descriptor was taken up, not that the file was opened
  // and locked again.
  EXPECT_EQ(out.held->fd(), fd);
  EXPECT_EQ(out.self, target) << "from now on the program is the one at the place";
  EXPECT_TRUE(env.empty());
  EXPECT_EQ(readText(target), "build 6");
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_EQ(record().Installed, (SelfInstall{6, sha256Hex("build 6"), target, "", true}));
  EXPECT_FALSE(lockFree());
  out.held->close();
}

// Handed the work in this process's stead without the lock (which nothing it
// starts may inherit), the trial takes the lock itself.
TEST_F(Settlement, ATrialStartedInPlaceWithoutTheLockTakesItItself) {
  std::string staged = stageSix();
  // Neither a lock nor a parent is named, which is what selfUpdate passes when it hands over in
  // place.
  env = {{"MORVALE_LAUNCHER_SELF_TRIAL", "6"}};
  auto out = StartSelf(host(6, false, staged), Scope{});
  EXPECT_EQ(out.outcome, "took-over");
  ASSERT_TRUE(out.held);
  EXPECT_FALSE(lockFree());
  EXPECT_EQ(readText(target), "build 6");
  // Given back, because the second half needs the lock for another holder.
  out.held->close();

  // When another holds the lock past its patience, the earlier build gets
  // the work back (and writes this one off as one that never took over).
  writeText(target, "build 5");
  stageSix();
  auto other = host(5, false).Lock(Scope{});
  ASSERT_TRUE(other.has_value());
  env = {{"MORVALE_LAUNCHER_SELF_TRIAL", "6"}};
  // `other` is held throughout this start, so the trial can't get the lock however often it tries.
  out = StartSelf(host(6, false, staged), Scope{});
  EXPECT_EQ(out.outcome, "handed-back");
  EXPECT_EQ(started, std::vector<std::string>{target});
  EXPECT_TRUE(has(logs, "The new launcher could not take the update lock, so the earlier one carries on."));
  // Without the lock the trial may touch neither the program nor the record, so both are as they
  // were.
  EXPECT_EQ(readText(target), "build 5");
  EXPECT_TRUE(record().Pending) << "left for the earlier build to settle";
  EXPECT_FALSE(fs::exists(root + "/self/trial.lock")) << "its waiting lock goes with it";
}

// A trial that waits for the update lock (held by another launcher's long
// download, say) shows it by its waiting lock: a later start waits for it
// past its time rather than ending it.
TEST_F(Settlement, ATrialWaitingForTheLockIsNeverEnded) {
  std::string staged = stageSix();
  SelfState s = record();
  s.Pending->TrialPID = 4242;
  s.Pending->TrialStart = 77;
  // By the clock alone this trial is overdue. The lock on trial.lock, taken below, is what has to
  // keep it from being ended.
  s.Pending->TrialSince = formatRFC3339(std::chrono::floor<std::chrono::seconds>(sysNow() - std::chrono::hours(1)));
  save(s);
  auto waiting = platform::LockFile::open(root + "/self/trial.lock");
  ASSERT_TRUE(waiting && waiting->tryLock().value_or(false));
  int sleeps = 0, kills = 0;
  SelfHost h = host(5, false);
  // The stamp and the program both match the record, so this really is the trial and nothing but
  // its waiting lock speaks against ending it.
  h.System.startStamp = [](int) -> std::optional<std::uint64_t> { return 77; };
  h.System.runs = [&](int, const std::string& program) { return program == staged; };
  h.System.kill = [&](int, const std::function<bool()>&) -> Result<bool> {
    ++kills;
    return true;
  };
  // The first four sleeps change nothing and the fifth completes the take-over. The waiting lock
  // goes last, so whoever sees it free finds the record already updated. A sixth sleep would
  // throw, because the staged file is gone by then.
  h.System.sleep = [&](Duration) {
    if (++sleeps < 5) return;
    // The trial gets the lock and takes over.
    fs::rename(staged, target);
    SelfState took;
    took.Installed = SelfInstall{6, sha256Hex("build 6"), target, "", true};
    save(took);
    waiting->close();
  };
  EXPECT_EQ(StartSelf(h, Scope{}).outcome, "");
  EXPECT_EQ(kills, 0);
  EXPECT_GE(sleeps, 5);
  EXPECT_TRUE(record().Bad.empty());
  EXPECT_EQ(readText(target), "build 6");
}

// A trial started in this process's stead, found by another start before it
// took over: waited for while it may still take over (with the lock let go,
// which it needs), ended once its time is up, and never mistaken for a
// process that merely has its id now.
TEST_F(Settlement, AnotherStartWaitsForATrialThenEndsOneThatHangs) {
  struct Case {
    std::string name;
    Duration startedAgo;
    std::uint64_t stamp;  // what the system says of the process now
    // Whether the process with the recorded id still runs the staged program. An id by itself
    // proves nothing, since the system hands ids out again.
    bool runsStaged;
    bool takesOverWhileWaited;
    bool killed;
    std::vector<std::uint64_t> bad;
    std::string log;
  };
  // With the 2-second limit set below, a trial started just now is waited for and one from an hour
  // ago is already overdue. A process counts as the trial only if it has the recorded stamp 77 and
  // runs the staged program; failing either, the build is written off and the process left alone.
  std::vector<Case> cases = {
      {"takes over while waited for",
       std::chrono::seconds(0),
       77,
       true,
       true,
       false,
       {},
       "The new launcher (build 6) is starting; this start waits for it (at most 2s)."},
      {"hangs past its time",
       std::chrono::seconds(0),
       77,
       true,
       false,
       true,
       {6},
       "The new launcher (build 6) did not take over within 2s, so it was stopped."},
      {"hung since long ago", std::chrono::hours(1), 77, true, false, true, {6}, "did not take over within 2s"},
      {"its id now runs another program",
       std::chrono::seconds(0),
       77,
       false,
       false,
       false,
       {6},
       "The new launcher (build 6) did not start, so this one carries on."},
      {"its id was given to a later process",
       std::chrono::seconds(0),
       78,
       true,
       false,
       false,
       {6},
       "The new launcher (build 6) did not start, so this one carries on."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string staged = besidePath(target, ".new");
    writeText(staged, "build 6");
    writeText(target, "build 5");
    SelfState s;
    s.Pending = SelfPending{.Build = 6, .SHA256 = sha256Hex("build 6"), .Staged = staged, .Target = target};
    s.Pending->TrialPID = 4242;
    s.Pending->TrialStart = 77;
    s.Pending->TrialSince = formatRFC3339(std::chrono::floor<std::chrono::seconds>(sysNow() - c.startedAgo));
    save(s);
    logs.clear();
    usage->lines.clear();
    std::vector<int> kills;
    int sleeps = 0;
    // Stays true only if the lock was free at every sleep. One sleep with the lock held is enough
    // to fail the case, since a real trial could not take over then.
    bool lockFreeWhileWaiting = true;
    SelfHost h = host(5, false);
    h.System.trialWait = std::chrono::seconds(2);
    // Once killed, the process has no stamp any more, which is how StartSelf can see that it is
    // gone.
    h.System.startStamp = [&](int pid) -> std::optional<std::uint64_t> {
      if (pid != 4242 || !kills.empty()) return std::nullopt;
      return c.stamp;
    };
    h.System.runs = [&](int pid, const std::string& program) { return pid == 4242 && program == staged && c.runsStaged; };
    // Asks again right before the kill, because the id may have passed to another process since
    // the last look.
    h.System.kill = [&](int pid, const std::function<bool()>& stillIt) -> Result<bool> {
      if (!stillIt()) return false;
      kills.push_back(pid);
      return true;
    };
    h.System.sleep = [&](Duration d) {
      ++sleeps;
      lockFreeWhileWaiting = lockFreeWhileWaiting && lockFree();
      // The third sleep falls well within the limit, so the wait has to end because of the new
      // record and not because time ran out.
      if (c.takesOverWhileWaited && sleeps == 3) {
        // The trial gets the lock and moves itself over the place.
        fs::rename(staged, target);
        SelfState took;
        took.Installed = SelfInstall{6, sha256Hex("build 6"), target, "", true};
        save(took);
      }
      // Really sleeps, unlike the default, so that the 2-second limit can run out by the clock.
      std::this_thread::sleep_for(d);
    };
    auto out = StartSelf(h, Scope{});
    // Whatever became of the trial, this start goes on as an ordinary one and does not hold the
    // lock.
    EXPECT_EQ(out.outcome, "");
    EXPECT_TRUE(lockFreeWhileWaiting);
    EXPECT_TRUE(lockFree());
    EXPECT_EQ(kills, c.killed ? std::vector<int>{4242} : std::vector<int>{});
    EXPECT_EQ(record().Bad, c.bad);
    EXPECT_FALSE(record().Pending);
    EXPECT_TRUE(has(logs, c.log)) << (logs.empty() ? "" : logs.back());
    if (c.takesOverWhileWaited) {
      EXPECT_EQ(readText(target), "build 6");
      EXPECT_TRUE(record().Installed->Unconfirmed) << "the trial's own to confirm";
    } else {
      // The trial never reached the place, so nothing has to be restored; dropping the staged copy
      // is enough.
      EXPECT_EQ(readText(target), "build 5");
      EXPECT_FALSE(fs::exists(staged));
    }
  }
}

TEST_F(Settlement, ATrialThatCantTakeOverHandsBackToTheProgramAtThePlace) {
  struct Case {
    std::string name;
    std::uint64_t running;
    bool renameFails;
    std::string log;
  };
  // The first trial is refused before anything is moved: it says it is build 8 and the record says
  // 6. The second is the right build, but its move fails on every try.
  for (const auto& c : std::vector<Case>{
           {"another build", 8, false, "This launcher is build 8, not the build 6 the release names, so it does not take over."},
           {"the move fails", 6, true, "The new launcher could not take the old one's place (in use)."},
       }) {
    SCOPED_TRACE(c.name);
    std::string staged = besidePath(target, ".new");
    writeText(staged, "build 6");
    SelfState s;
    s.Pending = SelfPending{.Build = 6, .SHA256 = sha256Hex("build 6"), .Staged = staged, .Target = target};
    save(s);
    env = {{"MORVALE_LAUNCHER_SELF_TRIAL", "6"}};
    started.clear();
    logs.clear();
    renameFails = c.renameFails;
    // A hand-over by start, with no parent named, so nothing is waited for.
    auto out = StartSelf(host(c.running, true, staged), Scope{});
    EXPECT_EQ(out.outcome, "handed-back");
    // The lock has to be let go, since the earlier launcher started here needs it to settle the
    // record.
    EXPECT_FALSE(out.held);
    EXPECT_EQ(started, std::vector<std::string>{target});
    EXPECT_TRUE(has(logs, c.log));
    EXPECT_TRUE(lockFree());
    EXPECT_EQ(readText(target), "build 5");
  }
}

TEST_F(Settlement, AHandOverThatFailsToStartIsSaidAndThisOneCarriesOn) {
  std::string staged = stageSix();
  env = {{"MORVALE_LAUNCHER_SELF_TRIAL", "6"}};
  startFails = Error::make("no such program");
  // Build 9 is not the pending 6, so it hands back to the program at the place, and that start is
  // the one that fails.
  auto out = StartSelf(host(9, true, staged), Scope{});
  EXPECT_EQ(out.outcome, "handed-back");
  EXPECT_TRUE(has(logs, "Start Morvale again: the earlier launcher carries on (no such program)."));
  // The reporter is told of the hand-over before the start is tried, so a failed start has to be
  // followed by a resume.
  EXPECT_EQ(usage->lines, (std::vector<std::string>{"hand-over", "resume"})) << "the run's marker is back";
}

TEST_F(Settlement, ATrialWithNothingPendingIsAnOrdinaryStart) {
  // The variable asks for a trial, but the record has no pending build to back it up. The record
  // decides, and no lock is kept.
  env = {{"MORVALE_LAUNCHER_SELF_TRIAL", "6"}};
  auto out = StartSelf(host(6, true), Scope{});
  EXPECT_EQ(out.outcome, "");
  EXPECT_FALSE(out.held);
  EXPECT_TRUE(lockFree());
}

TEST_F(Settlement, AParentThatIsNoProcessIdIsNotWaitedForAndTheVariableStillGoes) {
  // 0 and -1 name no single process, "word" is no number, and the last has too many digits for a
  // process id. The variable is removed in each case, so a bad value is not passed on.
  for (std::string parent : {"0", "-1", "word", "99999999999999"}) {
    SCOPED_TRACE(parent);
    env = {{"MORVALE_LAUNCHER_SELF_PARENT", parent}};
    EXPECT_EQ(StartSelf(host(5, true), Scope{}).outcome, "");
    EXPECT_TRUE(waited.empty());
    EXPECT_TRUE(env.empty());
  }
  // An ordinary start after a hand-over clears the `.old` copy it left.
  env = {{"MORVALE_LAUNCHER_SELF_PARENT", "77"}};
  writeText(besidePath(target, ".old"), "7");
  // Differs from the `.old` copy only in case. The clean-up has to match the exact name, or it
  // would delete a file that is not the launcher's.
  writeText(dir / "app/.tessaron-launcher.OLD", "player's");
  EXPECT_EQ(StartSelf(host(5, true), Scope{}).outcome, "");
  EXPECT_EQ(waited, std::vector<int>{77});
  EXPECT_FALSE(fs::exists(besidePath(target, ".old")));
  EXPECT_TRUE(fs::exists(dir / "app/.tessaron-launcher.OLD"));
}

TEST_F(Settlement, ASwappedStartTakesUpTheLockItWasHanded) {
  SelfState s;
  // The hash is that of the bytes at the target, so the record fits the program there although
  // they read "build 5".
  s.Installed = SelfInstall{6, sha256Hex("build 5"), target, "", true};
  save(s);
  auto mine = host(6, false).Lock(Scope{});
  ASSERT_TRUE(mine.has_value());
  // The descriptor a replaced process would have kept: the same open lock.
  int fd = ::dup((*mine)->fd());
  // Without the swapped marker, an unconfirmed build looks like one that died on an earlier start.
  // The marker says that this is its first, so it takes over instead of going back.
  env = {{"MORVALE_LAUNCHER_SELF_SWAPPED", "1"}, {"MORVALE_LAUNCHER_SELF_LOCK", std::to_string(fd)}};
  auto out = StartSelf(host(6, false), Scope{});
  EXPECT_EQ(out.outcome, "took-over");
  ASSERT_TRUE(out.held);
  EXPECT_EQ(out.held->fd(), fd);
  EXPECT_TRUE(env.empty());
  (*mine)->close();
  // The test's own descriptor is closed by now, so the one StartSelf took up is all that holds the
  // lock.
  EXPECT_FALSE(lockFree()) << "the taken-up descriptor holds the lock";
  out.held->close();
  EXPECT_TRUE(lockFree());
}

TEST_F(Settlement, ALockThatIsNotTheUpdateLockIsNotTakenUp) {
  SelfState s;
  s.Installed = SelfInstall{6, sha256Hex("build 5"), target, "", true};
  s.Kept = keep(5, "build 5");
  save(s);
  // An open descriptor, but on the program file. Being open is not enough: it has to be the update
  // lock.
  int other = ::open(target.c_str(), O_RDONLY);
  for (const std::string& value : std::vector<std::string>{std::to_string(other), "", "word", "100000"}) {
    SCOPED_TRACE(value);
    env = {{"MORVALE_LAUNCHER_SELF_SWAPPED", "1"}, {"MORVALE_LAUNCHER_SELF_LOCK", value}};
    // Not taken over, so the ordinary start finds a build that never got far
    // enough and brings the kept one back.
    EXPECT_NE(StartSelf(host(6, false), Scope{}).outcome, "took-over");
    // The start changed the record, so the unconfirmed build is put back for the next value.
    save(s);
  }
  ::close(other);
}

TEST_F(Settlement, ABuildThatTookOverAndEndedUnconfirmedGivesWayToTheKeptOne) {
  for (bool byStart : {true, false}) {
    SCOPED_TRACE(byStart ? "by start" : "in place");
    writeText(target, "build 7");
    SelfState s;
    // Unconfirmed, and no handshake variable is set: build 7 took the place in an earlier run and
    // ended before it was confirmed.
    s.Installed = SelfInstall{7, sha256Hex("build 7"), target, "", true};
    s.Kept = keep(6, "build 6");
    save(s);
    started.clear();
    logs.clear();
    usage->lines.clear();
    renames = 0;
    auto out = StartSelf(host(7, byStart), Scope{});
    EXPECT_EQ(out.outcome, "handed-back");
    // The event names the builds as the update had them, from 6 to 7, although the move now goes
    // the other way. It is reported before the hand-over, while this process still has the
    // reporter.
    EXPECT_EQ(usage->lines, (std::vector<std::string>{"went_back 6->7", "hand-over"}));
    EXPECT_EQ(readText(target), "build 6");
    EXPECT_EQ(started, std::vector<std::string>{target});
    // By start, the running program is first moved aside to `.old` and the kept one then moved in,
    // which makes two moves. In place, the kept one goes straight over it in a single move.
    EXPECT_EQ(renames, byStart ? 2 : 1);
    SelfState after = record();
    // Build 6 has run before, so it comes back already confirmed. If it were on trial again, its
    // next start could be taken for a failed one, with no kept copy left to go back to.
    EXPECT_EQ(after.Installed, (SelfInstall{6, sha256Hex("build 6"), target, "", false}));
    EXPECT_FALSE(after.Kept);
    // Without this entry the next update would fetch build 7 again and the two would take turns.
    EXPECT_EQ(after.Bad, std::vector<std::uint64_t>{7});
    EXPECT_FALSE(fs::exists(selfFile(root, s.Kept->File)));
    EXPECT_FALSE(fs::exists(besidePath(target, ".back")));
    EXPECT_TRUE(has(logs, "The new launcher (build 7) did not finish starting, so the earlier one (build 6) is back."));
    EXPECT_TRUE(lockFree());
    // Cleared for the next round, since the running program was moved there in the hand-over by
    // start.
    fs::remove(besidePath(target, ".old"));
  }
}

TEST_F(Settlement, WithoutAGoodKeptCopyTheBuildCarriesOnConfirmedAndBad) {
  struct Case {
    std::string name;
    std::function<void(SelfState&)> spoil;
    std::string reason;
  };
  // The kept copy has to pass several tests: right bytes, a path inside its folder, a build below
  // the running one (7 is not below 7), and the same kind of program. Each case breaks one of them
  // or takes the copy away.
  for (const auto& c : std::vector<Case>{
           {"deleted by hand", [&](SelfState& s) { fs::remove(selfFile(root, s.Kept->File)); }, "the earlier one kept is damaged"},
           {"changed", [&](SelfState& s) { writeText(selfFile(root, s.Kept->File), "other"); }, "the earlier one kept is damaged"},
           {"outside its folder",
            [&](SelfState& s) {
              // The right bytes, but where no kept copy may lie.
              writeText(root + "/x", "build 6");
              // Seen from the self folder this leads to root/x, the file just written, whose hash
              // is right. So it has to be the path that is refused.
              s.Kept->File = "kept/../../x";
            },
            "the earlier one kept is damaged"},
           {"none", [](SelfState& s) { s.Kept.reset(); }, "no earlier one is kept"},
           {"not earlier", [](SelfState& s) { s.Kept->Build = 7; }, "no earlier one is kept"},
           {"another kind", [](SelfState& s) { s.Kept->Program = "Contents/MacOS/x"; },
            "the earlier one kept is not the same kind of launcher"},
       }) {
    SCOPED_TRACE(c.name);
    writeText(target, "build 7");
    SelfState s;
    s.Installed = SelfInstall{7, sha256Hex("build 7"), target, "", true};
    s.Kept = keep(6, "build 6");
    // Runs after the copy is made, because it needs its path, and before the save, because some
    // cases change the entry itself.
    c.spoil(s);
    save(s);
    logs.clear();
    EXPECT_EQ(StartSelf(host(7, false), Scope{}).outcome, "");
    EXPECT_EQ(readText(target), "build 7");
    SelfState after = record();
    // There is nothing to go back to, so the build is confirmed and the next start does not settle
    // it again. It still goes on the Bad list as one that failed once.
    EXPECT_FALSE(after.Installed->Unconfirmed);
    EXPECT_EQ(after.Bad, std::vector<std::uint64_t>{7});
    EXPECT_TRUE(has(logs, "This launcher (build 7) did not finish starting last time and " + c.reason + "."));
    EXPECT_TRUE(started.empty());
  }
}

TEST_F(Settlement, AConfirmedBuildNeverGoesBack) {
  SelfState s;
  s.Installed = SelfInstall{7, sha256Hex("build 5"), target, "", false};
  s.Kept = keep(6, "build 6");
  save(s);
  EXPECT_EQ(StartSelf(host(7, false), Scope{}).outcome, "");
  // The whole record is compared, so the kept copy also stays for later and nothing is added to
  // Bad.
  EXPECT_EQ(record(), s);
  EXPECT_EQ(readText(target), "build 5");
}

TEST_F(Settlement, APendingBuildFoundByAnOrdinaryStart) {
  // Its staged copy gone and it never reached the place: written off.
  SelfState s;
  // The staged file is never written, and the target holds other bytes than the recorded hash, so
  // the build is found in neither place.
  s.Pending = SelfPending{.Build = 6, .SHA256 = sha256Hex("build 6"), .Staged = besidePath(target, ".new"), .Target = target};
  save(s);
  EXPECT_EQ(StartSelf(host(5, false), Scope{}).outcome, "");
  SelfState after = record();
  EXPECT_FALSE(after.Pending);
  EXPECT_EQ(after.Bad, std::vector<std::uint64_t>{6});
  EXPECT_TRUE(has(logs, "The new launcher (build 6) did not start, so this one carries on."));
  // No copy is kept in this record, so the 5 is the running build.
  EXPECT_EQ(usage->lines, std::vector<std::string>{"did_not_start 5->6"});

  // Already at the place, and this is it: on trial, then back to the kept build.
  writeText(target, "build 6");
  writeText(besidePath(target, ".new"), "build 6");
  s = SelfState{};
  // The target already has the pending hash, which is how a trial looks that moved in but ended
  // before it saved the record.
  s.Pending = SelfPending{.Build = 6, .SHA256 = sha256Hex("build 6"), .Staged = besidePath(target, ".new"), .Target = target};
  s.Kept = keep(5, "build 5");
  save(s);
  // The pending build counts as installed and unconfirmed, and since no handshake came with this
  // start, it goes back to build 5 in the same call.
  EXPECT_EQ(StartSelf(host(6, false), Scope{}).outcome, "handed-back");
  EXPECT_FALSE(fs::exists(besidePath(target, ".new")));
  EXPECT_EQ(readText(target), "build 5");
  EXPECT_EQ(record().Bad, std::vector<std::uint64_t>{6});
}

TEST_F(Settlement, ABuildIsConfirmedOnlyWhenItIsTheOneOnTrial) {
  SelfState s;
  // "x" is not the hash of the program at the target, and build 6 is still confirmed below, so
  // confirming does not depend on the bytes.
  s.Installed = SelfInstall{6, "x", target, "", true};
  save(s);
  // Build 5 is not the one on trial. Were it able to confirm build 6, a new build that never
  // finished starting would pass as good.
  confirmSelfLocked(host(5, false));
  confirmSelf(host(5, false), Scope{});
  EXPECT_TRUE(record().Installed->Unconfirmed);
  confirmSelf(host(6, false), Scope{});
  EXPECT_FALSE(record().Installed->Unconfirmed);
  // confirmSelf is given no lock, and it must not leave one held behind it.
  EXPECT_TRUE(lockFree());
  // Puts the unconfirmed state back, so that the variant for callers already holding the lock is
  // checked by itself.
  save(s);
  confirmSelfLocked(host(6, false));
  EXPECT_FALSE(record().Installed->Unconfirmed);
}

}  // namespace
}  // namespace tessaron::launcher
