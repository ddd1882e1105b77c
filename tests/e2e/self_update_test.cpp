// The launcher updating itself, with real builds 5, 6 and 7 of the test
// launcher installed as a copy in a folder of their own.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "common/json.h"
#include "launcher/selfupdate/self_state.h"
#include "launcher/transfer/download.h"
#include "platform/process.h"
#include "support/archive_builder.h"
#include "support/release_fixture.h"
#include "support/version_fixture.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using launcher::LauncherPackage;
using launcher::Manifest;
using launcher::SelfState;
using testing::ProgramResult;
using testing::Publisher;
using testing::ReleaseHost;
using testing::TempDir;

// Runs real launcher builds from a private folder and checks what a self-update leaves behind when
// it succeeds, is refused, hangs or is killed. A test publishes a release whose manifest names a
// launcher package, starts the program at the launcher's place, and then compares the output, the
// build now at that place, the saved record and the folder contents. What one start leaves on disk
// is the input of the next, so the order of the launches is part of each test. Requests add up on
// the host until they are cleared, which is why a count of downloads is preceded by a reset
// wherever an earlier start already fetched the same package.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Lists names one level deep, hidden ones included, so a leftover staged copy with a leading dot
// shows up. The error code overload makes a folder that can't be opened give an empty set instead
// of an exception.
std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// Keeps the program in app and its data in data, two separate folders, so a test can wipe or lock
// one without touching the other. The program is a copy of build 5, because a self-update replaces
// the file it runs from and the built launcher must stay as it is for the next test.
class SelfUpdateTest : public ::testing::Test {
 protected:
  ReleaseHost host;
  Publisher pub{host};
  TempDir dir;
  std::string folder() const { return dir / "app"; }
  std::string program() const { return dir / "app/tessaron-launcher"; }
  std::string root() const { return dir / "data"; }

  void SetUp() override {
    fs::create_directories(folder());
    fs::copy_file(TEST_LAUNCHER_PATH, program());
  }

  ProgramResult launch(const std::vector<std::string>& words, const std::string& path = "") const {
    // The options common to every start come first and the command words are added after them. The
    // short delays keep retries and the wait for a stable game from slowing the tests.
    std::vector<std::string> args{"-root", root(),         "-manifest-url", pub.releaseURL(), "-catalogue-url",
                                  "",      "-retry-delay", "10ms",          "-stable-after",  "1s"};
    args.insert(args.end(), words.begin(), words.end());
    return testing::runProgram(path.empty() ? program() : path, args);
  }
  // The build number `version` prints for the program at the launcher's place.
  std::string build() const {
    auto v = testing::runProgram(program(), {"version"});
    // The marker ", build " is eight characters long, so the number starts at `at + 8` and runs to
    // the next comma: "build 6," gives "6". Output without the marker, as from a program that
    // didn't start, gives "?", which matches no expected build.
    auto at = v.out.find(", build ");
    if (at == std::string::npos) return "?";
    return v.out.substr(at + 8, v.out.find(',', at + 8) - at - 8);
  }
  SelfState self() const {
    SelfState s;
    // A record that can't be loaded fails the test but still returns an empty state, so the checks
    // after it run and report too.
    auto loaded = launcher::loadSelf(root());
    EXPECT_TRUE(loaded.has_value());
    return loaded ? *loaded : s;
  }
  // A release of the game with a launcher entry.
  void release(std::uint64_t sequence, const std::optional<LauncherPackage>& lp) {
    // The sequence number also names the version and the game package: 2 gives version 2.0 and
    // package g2, so each release has a game of its own to install.
    Manifest m = Publisher::manifest(sequence, std::to_string(sequence) + ".0", pub.game("g" + std::to_string(sequence), "exit=0"));
    if (lp) {
      // Only a manifest that carries a launcher entry is raised to format 2; without one it stays
      // as the publisher made it.
      m.Format = 2;
      m.Launchers["linux-amd64"] = *lp;
    }
    pub.publish(m);
  }
  // An `update` of the program at the launcher's place, left running.
  std::unique_ptr<platform::Child> startUpdate(std::shared_ptr<StringWriter> out = std::make_shared<StringWriter>()) {
    platform::SpawnSpec cmd;
    cmd.program = program();
    cmd.args = {"-root", root(), "-manifest-url", pub.releaseURL(), "-catalogue-url", "", "-retry-delay", "10ms", "update"};
    cmd.env = platform::environment();
    // A caller that wants the output passes its own writer and reads it after waiting for the
    // child. With the default writer the output is captured and dropped.
    cmd.out = std::move(out);
    cmd.err = std::make_shared<StringWriter>();
    auto child = platform::spawn(cmd);
    // A failed spawn is recorded here and returned as null, so callers assert on the pointer
    // before using it.
    EXPECT_TRUE(child.has_value());
    return child ? std::move(*child) : nullptr;
  }
  // Counts the requests since the last `host.forget()` whose path ends in the suffix, so
  // "/b7.tar.gz" picks out one package and ".tar.gz" covers game and launcher packages alike.
  int requestsFor(const std::string& suffix) {
    int n = 0;
    for (const auto& r : host.requests())
      if (r.path.ends_with(suffix)) ++n;
    return n;
  }
};

TEST_F(SelfUpdateTest, UpdatesItselfKeepsTheBuildBeforeAndGoesBackFromABuildThatNeverGotFarEnough) {
  release(1, pub.launcher("b6", LAUNCHER_B6_PATH, 6));
  auto first = launch({"update"});
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  EXPECT_TRUE(has(first.out, "Updating the launcher first (version 5 to 6).")) << first.out;
  EXPECT_TRUE(has(first.out, "The launcher is now build 6.")) << first.out;
  EXPECT_TRUE(has(first.out, "Morvale 1.0 is installed.")) << first.out;
  EXPECT_EQ(build(), "6");
  SelfState s = self();
  ASSERT_TRUE(s.Installed);
  EXPECT_EQ(s.Installed->Build, 6u);
  EXPECT_FALSE(s.Installed->Unconfirmed) << "the update that fetched the release file confirmed it";
  EXPECT_EQ(s.Installed->Target, program());
  // The digest in the record is that of the program file itself, not of the archive it came in, so
  // it can be compared with the built launcher directly.
  EXPECT_EQ(s.Installed->SHA256, *launcher::fileSHA256(LAUNCHER_B6_PATH));
  EXPECT_FALSE(s.Pending);
  ASSERT_TRUE(s.Kept);
  EXPECT_EQ(s.Kept->Build, 5u);
  // The build number is padded to six digits in the file name, so build 5 is kept as b000005.
  EXPECT_EQ(s.Kept->File, "kept/tessaron-launcher.b000005");
  EXPECT_EQ(*launcher::fileSHA256(root() + "/self/kept/tessaron-launcher.b000005"), *launcher::fileSHA256(TEST_LAUNCHER_PATH));
  EXPECT_EQ(entries(folder()), std::set<std::string>{"tessaron-launcher"}) << "no staged copy is left beside it";
  EXPECT_EQ(entries(root() + "/self"), (std::set<std::string>{"kept", "self.json"})) << "no staging folder is left";
  EXPECT_TRUE(fs::is_empty(root() + "/downloads"));
  auto status = launch({"status"});
  EXPECT_TRUE(has(status.out, "Launcher: version 6\nEarlier launcher kept: version 5\n")) << status.out;

  // Build 7 takes over and ends before it is confirmed.
  release(2, pub.launcher("b7", LAUNCHER_B7_PATH, 7));
  auto seventh = launch({"update"});
  // The new build runs on in the process of the update that fetched it, so its early end is seen
  // as the exit code of this update.
  EXPECT_EQ(seventh.code, 70) << seventh.out << seventh.err;
  EXPECT_EQ(build(), "7");
  s = self();
  ASSERT_TRUE(s.Installed);
  EXPECT_EQ(s.Installed->Build, 7u);
  EXPECT_TRUE(s.Installed->Unconfirmed);
  ASSERT_TRUE(s.Kept);
  // Only one earlier build is kept: when 7 takes over, 6 becomes the copy to go back to and the
  // file of build 5 is removed.
  EXPECT_EQ(s.Kept->Build, 6u);
  EXPECT_FALSE(fs::exists(root() + "/self/kept/tessaron-launcher.b000005")) << "the older kept copy gives way";

  // The next start brings 6 back and never tries 7 again.
  host.forget();
  // The release still names build 7, so this one start has to do three things: put 6 back, pass
  // over the launcher on offer, and install the game of release 2.
  auto back = launch({"update"});
  EXPECT_EQ(back.code, 0) << back.out << back.err;
  EXPECT_TRUE(has(back.out, "The new launcher (build 7) did not finish starting, so the earlier one (build 6) is back.")) << back.out;
  EXPECT_TRUE(has(back.out, "A newer launcher (build 7) did not start here earlier, so this one (build 6) carries on.")) << back.out;
  EXPECT_TRUE(has(back.out, "Morvale 2.0 is installed.")) << back.out;
  EXPECT_EQ(requestsFor("/b7.tar.gz"), 0) << "a build that did not start is not downloaded again";
  EXPECT_EQ(build(), "6");
  s = self();
  ASSERT_TRUE(s.Installed);
  EXPECT_EQ(s.Installed->Build, 6u);
  EXPECT_FALSE(s.Installed->Unconfirmed);
  // Build 6 is the running launcher again, so no earlier build is left to keep.
  EXPECT_FALSE(s.Kept);
  EXPECT_EQ(s.Bad, std::vector<std::uint64_t>{7});
  EXPECT_EQ(entries(folder()), std::set<std::string>{"tessaron-launcher"});
  status = launch({"status"});
  EXPECT_TRUE(has(status.out, "Launcher: version 6\nLauncher versions that didn't start on this computer: [7]\n")) << status.out;
}

TEST_F(SelfUpdateTest, ARunConfirmsTheNewBuildAndStartsTheGame) {
  release(1, pub.launcher("b6", LAUNCHER_B6_PATH, 6));
  auto r = launch({"run"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "The launcher is now build 6.")) << r.out;
  EXPECT_EQ(build(), "6");
  SelfState s = self();
  ASSERT_TRUE(s.Installed);
  EXPECT_FALSE(s.Installed->Unconfirmed);
  // A later start of the confirmed build never goes back.
  fs::remove(root() + "/self/kept/tessaron-launcher.b000005");
  // The release is unchanged and the copy of build 5 is gone, so a start that wrongly tried to go
  // back would have nothing to restore.
  ASSERT_EQ(launch({"update"}).code, 0);
  EXPECT_EQ(build(), "6");
}

// A launcher package that is not what the release names is never run.
TEST_F(SelfUpdateTest, ADamagedLauncherPackageIsNeverRunAndTheRunningBuildCarriesOn) {
  // `make` builds a faulty package and its manifest entry, and `words` is the reason expected in
  // the middle of the launcher's message. The maker gets the publisher and the host as arguments,
  // so the cases need no captures.
  struct Case {
    std::string name;
    std::function<LauncherPackage(Publisher&, ReleaseHost&)> make;
    std::string words;
  };
  std::vector<Case> cases = {
      {"wrong digest",
       [](Publisher& p, ReleaseHost&) {
         auto lp = p.launcher("d1", LAUNCHER_B6_PATH, 6);
         // Sixty-four hex digits have the form of a SHA-256 digest, so the entry is well formed
         // and fails only when compared with the download.
         lp.SHA256 = std::string(64, 'a');
         return lp;
       },
       "the download was not the file the release names, so it was thrown away and not run"},
      {"wrong size",
       [](Publisher& p, ReleaseHost&) {
         auto lp = p.launcher("d2", LAUNCHER_B6_PATH, 6);
         // The digest stays right and only the size is off by one byte, so the two checks are
         // tested apart.
         lp.Size += 1;
         return lp;
       },
       "the download was not the file the release names, so it was thrown away and not run"},
      {"program in a folder",
       [](Publisher& p, ReleaseHost&) {
         auto lp = p.launcher("d3", LAUNCHER_B6_PATH, 6);
         // Changed after the package was built, so size and digest still match and the refusal has
         // to come from the path.
         lp.Exec = "bin/tessaron-launcher";
         return lp;
       },
       "the download holds something unsafe, so it was thrown away and not run"},
      {"entry out of its folder",
       [](Publisher&, ReleaseHost& h) {
         testing::ArchiveBuilder a;
         // Holds a working launcher next to an entry that climbs out of the folder it is unpacked
         // in. One such entry is enough to refuse the whole package, even though the program in it
         // is good.
         a.file("tessaron-launcher", testing::readText(LAUNCHER_B6_PATH), 0755).file("../evil", "x");
         h.file("/alpha/d4.tar.gz", a.gzip());
         LauncherPackage lp;
         // Fills only the base part of the entry from the archive. URL and build are set
         // afterwards so that this assignment can't overwrite them.
         static_cast<launcher::Package&>(lp) = a.package("tessaron-launcher");
         lp.URL = "d4.tar.gz";
         lp.Build = 6;
         return lp;
       },
       "the download holds something unsafe, so it was thrown away and not run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the game and the launcher's record between cases, so release 1 is new each time. The
    // program's folder is not reset, since every case must leave build 5 in it.
    fs::remove_all(root());
    release(1, c.make(pub, host));
    auto r = launch({"update"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "The launcher did not update itself: " + c.words + ". This launcher carries on.")) << r.out;
    EXPECT_TRUE(has(r.out, "Morvale 1.0 is installed.")) << r.out;
    EXPECT_EQ(build(), "5");
    EXPECT_EQ(entries(folder()), std::set<std::string>{"tessaron-launcher"});
    SelfState s = self();
    EXPECT_FALSE(s.Pending);
    // A refused download does not count against the build number, so build 6 is not written off by
    // a bad package.
    EXPECT_TRUE(s.Bad.empty());
  }
}

TEST_F(SelfUpdateTest, ANewProgramThisSystemCantStartIsPutBackAndNeverTriedAgain) {
  // Plain text with the execute bit set has no format the system can load, so the attempt to start
  // it fails outright, before any code of the new build runs.
  testing::writeText(dir / "not-a-program", "this is not a program");
  ::chmod((dir / "not-a-program").c_str(), 0755);
  release(1, pub.launcher("broken", dir / "not-a-program", 6));
  auto r = launch({"update"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "The launcher did not update itself: the new launcher can't start on this computer (")) << r.out;
  EXPECT_TRUE(has(r.out, "Morvale 1.0 is installed.")) << r.out;
  EXPECT_EQ(build(), "5");
  EXPECT_EQ(entries(folder()), std::set<std::string>{"tessaron-launcher"});
  SelfState s = self();
  // Here the package was sound but its program could not start, so the build number is written
  // off, unlike with a damaged download.
  EXPECT_EQ(s.Bad, std::vector<std::uint64_t>{6});
  EXPECT_FALSE(s.Pending);
  // Passes with no installed record at all as well as with a confirmed one; only a build still
  // waiting for confirmation would be wrong.
  EXPECT_FALSE(s.Installed && s.Installed->Unconfirmed);
  host.forget();
  ASSERT_EQ(launch({"update"}).code, 0);
  EXPECT_EQ(requestsFor("/broken.tar.gz"), 0);
}

// New builds that can't get as far as taking the launcher's place: the
// program file keeps build 5 throughout, and the next start writes build 6
// off and plays the game.
TEST_F(SelfUpdateTest, ANewBuildThatCantStartNeverTakesTheLaunchersPlace) {
  struct Case {
    std::string name;
    std::function<std::string()> make;  // the package's program
    int hangFor = 0;                    // nonzero: it hangs, and is killed once it runs (waited for up to ten times this, in ms)
    std::string said;                   // what the update says, when it says something
  };
  // Writes an executable script into the temporary folder, outside both the data and the program
  // folder, so wiping those two between cases doesn't remove it.
  auto script = [this](const std::string& name, const std::string& text) {
    std::string path = dir / name;
    testing::writeText(path, text);
    ::chmod(path.c_str(), 0755);
    return path;
  };
  std::vector<Case> cases = {
      {"a shared library is missing",
       [&] {
         std::string path = dir / "b6-no-library";
         // Works on a copy because patchelf edits the file in place, and other tests use the same
         // build 6.
         fs::copy_file(LAUNCHER_B6_PATH, path, fs::copy_options::overwrite_existing);
         // Adds a dependency on a library that doesn't exist. The system accepts the program file,
         // but the dynamic loader stops it before its own code runs, so the failure shows only
         // after the hand-over.
         int rc = std::system(("patchelf --add-needed libtessaron-not-here.so.1 " + path).c_str());
         EXPECT_EQ(rc, 0) << "patchelf";
         return path;
       },
       0, ""},
      {"it exits 1 at once", [&] { return script("b6-exit", "#!/bin/sh\nexit 1\n"); }, 0, ""},
      {"it hangs until killed", [&] { return script("b6-hang", "#!/bin/sh\nexec sleep 60\n"); }, 3000, ""},
      {"it is another build", [&] { return std::string(TEST_LAUNCHER_PATH); }, 0,
       "This launcher is build 5, not the build 6 the release names, so it does not take over."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The program folder is rebuilt too, so a case can't pass or fail because of what the one
    // before left beside the program.
    fs::remove_all(root());
    fs::remove_all(folder());
    fs::create_directories(folder());
    fs::copy_file(TEST_LAUNCHER_PATH, program());
    // The counter gives each case its own package name, n1 to n4, while the build number stays 6
    // throughout.
    release(1, pub.launcher("n" + std::to_string(++n), c.make(), 6));

    auto out = std::make_shared<StringWriter>();
    auto child = startUpdate(out);
    ASSERT_TRUE(child);
    if (c.hangFor) {
      // Checked once the update's process is the staged build (the script's sleep), not after a time.
      std::string comm = "/proc/" + std::to_string(child->pid()) + "/comm";
      // With `hangFor` at 3000 the limit is 30 seconds. The loop normally ends much earlier, as
      // soon as the name changes.
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.hangFor) * 10;
      while (testing::readText(comm) != "sleep\n" && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(testing::readText(comm), "sleep\n") << "the staged build was started";
      EXPECT_EQ(build(), "5") << "while the new build hangs";
      ::kill(child->pid(), SIGKILL);
    }
    child->wait();
    if (!c.said.empty()) {
      EXPECT_TRUE(has(out->str(), c.said)) << out->str();
    }
    EXPECT_EQ(build(), "5");

    auto next = launch({"run"});
    EXPECT_EQ(next.code, 0) << next.out << next.err;
    // Which of the two starts writes the build off depends on how it failed, so the message is
    // looked for in both outputs together.
    EXPECT_TRUE(has(next.out + out->str(), "The new launcher (build 6) did not start, so this one carries on.")) << next.out;
    EXPECT_TRUE(has(next.out, "Morvale 1.0 is installed.") || has(out->str(), "Morvale 1.0 is installed.")) << next.out;
    EXPECT_FALSE(testing::ranLog(root(), "r000001").empty()) << "the game ran";
    EXPECT_EQ(build(), "5");
    SelfState s = self();
    EXPECT_EQ(s.Bad, std::vector<std::uint64_t>{6});
    EXPECT_FALSE(s.Pending);
    EXPECT_FALSE(s.Installed && s.Installed->Build == 6);
    EXPECT_EQ(entries(folder()), std::set<std::string>{"tessaron-launcher"}) << "nothing is left beside the program file";
    host.forget();
    ASSERT_EQ(launch({"update"}).code, 0);
    // Covers game packages too: release 1 is installed by now and build 6 is written off, so this
    // update has no package left to fetch.
    EXPECT_EQ(requestsFor(".tar.gz"), 0) << "build 6 is not offered again";
  }
}

// A new build that hangs before it takes over, having started a program of
// its own: the next start waits its bounded time, ends the trial, writes the
// build off and plays, and what the trial started holds no lock.
TEST_F(SelfUpdateTest, AHungTrialIsEndedByTheNextStartAndWhatItStartedHoldsNoLock) {
  std::string childPid = dir / "child.pid";
  std::string hang = dir / "b6-hang-child";
  // The script starts a long sleep in the background, writes that process's id to a file and then
  // loops without end. The sleep's output goes to /dev/null so that it doesn't hold the update's
  // captured output open after the script is killed.
  testing::writeText(hang, "#!/bin/sh\nsleep 600 >/dev/null 2>&1 &\necho $! > " + childPid + "\nwhile :; do sleep 1; done\n");
  ::chmod(hang.c_str(), 0755);
  release(1, pub.launcher("h6", hang, 6));

  auto trial = startUpdate();
  ASSERT_TRUE(trial);
  // A generous limit for the script to appear; the wait ends as soon as the id file exists.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(childPid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(childPid)) << "the trial started its program";
  // The shell creates the file before it writes the id into it, so the file can exist while still
  // empty. The pause gives the write time to land, as `std::stoi` throws on an empty text.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int child = std::stoi(testing::readText(childPid));
  // Ends the background sleep however the test leaves, including through a failed assertion;
  // otherwise it would run on for up to ten minutes.
  struct EndChild {
    int pid;
    ~EndChild() { ::kill(pid, SIGKILL); }
  } endChild{child};
  SelfState pending = self();
  ASSERT_TRUE(pending.Pending);
  EXPECT_EQ(pending.Pending->TrialPID, static_cast<std::uint64_t>(trial->pid())) << "the trial keeps the updating process's id";

  auto started = std::chrono::steady_clock::now();
  auto next = launch({"run"});
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(next.code, 0) << next.out << next.err;
  // The trial is given 30 seconds, as the message below says, so 60 leaves room for stopping it,
  // installing the game and running it.
  EXPECT_LT(took, std::chrono::seconds(60)) << "bounded by the trial's time, not the lock's patience";
  EXPECT_TRUE(has(next.out, "The new launcher (build 6) is starting; this start waits for it")) << next.out;
  EXPECT_TRUE(has(next.out, "The new launcher (build 6) did not take over within 30s, so it was stopped.")) << next.out;
  EXPECT_TRUE(has(next.out, "Morvale 1.0 is installed.")) << next.out;
  EXPECT_FALSE(testing::ranLog(root(), "r000001").empty()) << "the game ran";
  auto ended = trial->wait();
  // The trial can't end by itself, so this signal shows that the second start stopped it.
  EXPECT_EQ(ended.signal, SIGKILL);
  // Signal 0 delivers nothing and only asks whether the process exists. The sleep must still be
  // alive here, or the test would not show that a surviving child leaves the lock free.
  EXPECT_EQ(::kill(child, 0), 0) << "what the trial started runs on, holding nothing";
  EXPECT_EQ(build(), "5");
  SelfState s = self();
  EXPECT_EQ(s.Bad, std::vector<std::uint64_t>{6});
  EXPECT_FALSE(s.Pending);
  EXPECT_EQ(entries(folder()), std::set<std::string>{"tessaron-launcher"});
  // The lock is free: another update runs at once.
  auto again = launch({"update"});
  EXPECT_EQ(again.code, 0) << again.out << again.err;
}

// A folder the launcher can't change: an immutable one for the superuser,
// who may write anywhere else.
class ReadOnly {
 public:
  // Locks the folder for the lifetime of the object. The destructor must unlock it again, or the
  // temporary folder could not be removed at the end of the test.
  explicit ReadOnly(std::string dir) : dir_(std::move(dir)) { set(true); }
  ~ReadOnly() { set(false); }

 private:
  void set(bool on) {
    // Permission bits don't stop the superuser, so that case sets the immutable attribute with
    // chattr. For other users mode 0555 is enough to prevent new files, and 0755 restores the
    // folder.
    if (::geteuid() == 0)
      EXPECT_EQ(std::system(("chattr " + std::string(on ? "+i " : "-i ") + dir_).c_str()), 0) << "chattr";
    else
      ::chmod(dir_.c_str(), on ? 0555 : 0755);
  }
  std::string dir_;
};

TEST_F(SelfUpdateTest, AFolderItCantWriteInIsNamedAndTheGameStillStarts) {
  release(1, pub.launcher("b6", LAUNCHER_B6_PATH, 6));
  ProgramResult r;
  {
    // Held only for this one start, so the folder is writable again before the checks and the
    // cleanup.
    ReadOnly ro(folder());
    r = launch({"run"});
  }
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "The launcher did not update itself: it can't write in the folder it is in (" + folder() +
                             "). Move the launcher to a folder you can change, or get a new one from the page you downloaded this one "
                             "from. This launcher carries on."))
      << r.out;
  // The folder is found to be unwritable before the package is asked for, so no download is spent
  // on an update that can't be put in place.
  EXPECT_EQ(requestsFor("/b6.tar.gz"), 0) << "nothing is downloaded";
  EXPECT_EQ(build(), "5");
  EXPECT_TRUE(fs::exists(root() + "/versions/r000001/bin/game"));
}

// A launcher the system's package manager installed (its package's marker
// beside the program's folder) never replaces itself, as root or not: the
// package manager would find a changed file and take it back at the next
// upgrade. It says so and carries on.
TEST_F(SelfUpdateTest, APackagedLauncherLeavesItsUpdateToThePackageManager) {
  release(1, pub.launcher("b6", LAUNCHER_B6_PATH, 6));
  fs::create_directories(dir / "share/tessaron-launcher");
  // The program is in app, so the marker lies at ../share/tessaron-launcher relative to the
  // program's folder. The file's presence there is the only thing that sets this test apart from
  // an ordinary update.
  testing::writeText(dir / "share/tessaron-launcher/installed-by-package", "installed by the package manager\n");
  auto before = testing::readText(program());
  auto r = launch({"update"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "A newer launcher is available: install the newer package to update it.")) << r.out;
  EXPECT_EQ(requestsFor("/b6.tar.gz"), 0) << "nothing is downloaded";
  EXPECT_EQ(build(), "5");
  // Compared inside `EXPECT_TRUE` rather than with `EXPECT_EQ`, so a failure doesn't print two
  // whole program files.
  EXPECT_TRUE(testing::readText(program()) == before) << "the program is the package's, unchanged";
  for (const auto& e : fs::directory_iterator(folder()))
    EXPECT_EQ(e.path().filename(), "tessaron-launcher") << "nothing beside the program";
  EXPECT_TRUE(fs::exists(root() + "/versions/r000001/bin/game")) << "the game is still installed";
}

// The launcher's folder on a disk with room for the running launcher but not
// for the new one beside it: the cause is said, the record still names the
// kept build's copy, which is still there, and the game still starts.
TEST_F(SelfUpdateTest, NoRoomForTheNewLauncherIsSaidAsSuch) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs the superuser";
  release(1, pub.launcher("b6", LAUNCHER_B6_PATH, 6));
  fs::create_directories(root() + "/self/kept");
  // A short text can stand as the kept build 4 because it is never started here; the record below
  // carries its real digest, so file and record agree.
  testing::writeText(root() + "/self/kept/tessaron-launcher.b000004", "build 4");
  SelfState before;
  before.Kept = launcher::SelfKept{4, launcher::sha256Hex("build 4"), "kept/tessaron-launcher.b000004", ""};
  ASSERT_TRUE(launcher::saveSelf(root(), before).has_value());
  auto size = fs::file_size(TEST_LAUNCHER_PATH);
  fs::remove_all(folder());
  fs::create_directories(folder());
  // The disk gets one and a half times the size of build 5. With a launcher of 10 MB that is 15
  // MB: the running one fits, and the 5 MB left are too few for a second of similar size.
  ASSERT_EQ(std::system(fmt::format("mount -t tmpfs -o size={} tmpfs {}", size + size / 2, folder()).c_str()), 0);
  // A local object is destroyed before the fixture's members, so the disk is unmounted before the
  // temporary folder around it is deleted.
  struct Unmount {
    std::string dir;
    ~Unmount() { EXPECT_EQ(std::system(("umount " + dir).c_str()), 0); }
  } unmount{folder()};
  // Has to follow the mount, since a file copied before it would be hidden under the new disk.
  fs::copy_file(TEST_LAUNCHER_PATH, program());
  auto r = launch({"run"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "The launcher did not update itself: there's no room left on the disk for the new launcher beside this one (" +
                             folder() + "). Free some space, and the launcher updates itself at a later start. This launcher carries on."))
      << r.out;
  EXPECT_EQ(build(), "5");
  EXPECT_EQ(entries(folder()), std::set<std::string>{"tessaron-launcher"}) << "no partial copy is left";
  EXPECT_FALSE(self().Pending);
  // A failed attempt must not move the record on to build 5 as the kept one, because the copy on
  // disk is still that of build 4.
  EXPECT_EQ(self().Kept, before.Kept) << "the record is as it was";
  EXPECT_TRUE(fs::exists(root() + "/self/kept/tessaron-launcher.b000004"));
  EXPECT_FALSE(testing::ranLog(root(), "r000001").empty()) << "the game ran";
}

TEST_F(SelfUpdateTest, FilesWithNamesLikeItsOwnCopiesSurvive) {
  // Each name comes close to one the launcher might use for itself but differs in an ending, a
  // prefix or the case of its letters, so a cleanup that matches loosely would delete it.
  const std::vector<std::string> beside = {".tessaron-launcher.new2", "tessaron-launcher.old", ".tessaron-launcher.OLD", "x.new",
                                           ".tessaron-launcher.back.txt"};
  // The same idea under the data folder: "b5" lacks the padding of b000005, and "b000004.txt" has
  // the right number but a further ending.
  const std::vector<std::string> underSelf = {"kept/tessaron-launcher.b5", "kept/tessaron-launcher.b000004.txt", "kept/notes",
                                              "staging-mine", "self.json.bak"};
  for (const auto& n : beside) testing::writeText(folder() + "/" + n, "player's");
  fs::create_directories(root() + "/self/kept");
  for (const auto& n : underSelf) testing::writeText(root() + "/self/" + n, "player's");

  release(1, pub.launcher("b6", LAUNCHER_B6_PATH, 6));
  ASSERT_EQ(launch({"update"}).code, 0);
  release(2, pub.launcher("b7", LAUNCHER_B7_PATH, 7));
  // The three updates go from 5 to 6, on to 7, which ends early, and back to 6, so the files have
  // to survive replacing, pruning and going back.
  EXPECT_EQ(launch({"update"}).code, 70);
  ASSERT_EQ(launch({"update"}).code, 0);
  EXPECT_EQ(build(), "6");
  for (const auto& n : beside) EXPECT_TRUE(fs::exists(folder() + "/" + n)) << n;
  for (const auto& n : underSelf) EXPECT_TRUE(fs::exists(root() + "/self/" + n)) << n;
}

TEST_F(SelfUpdateTest, KilledAtRandomMomentsOfASelfUpdateTheProgramAtItsPlaceStillStarts) {
  release(1, pub.launcher("b6", LAUNCHER_B6_PATH, 6));
  auto fresh = [&] {
    fs::remove_all(root());
    fs::remove_all(folder());
    fs::create_directories(folder());
    fs::copy_file(TEST_LAUNCHER_PATH, program());
  };
  // The kills spread over the time a whole self-update takes here: the
  // download, staging, swap, hand-over and the new build's settlement.
  auto started = std::chrono::steady_clock::now();
  // One undisturbed update is timed first, so the kills below fit the speed of the computer the
  // test runs on.
  ASSERT_EQ(launch({"update"}).code, 0);
  int whole = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  std::mt19937 random(20261215);
  // Reaches a fifth past the measured time, so 1000 ms gives delays from 0 to 1200 ms and some
  // kills can fall at the very end or after it. The fixed seed keeps the random sequence the same
  // between runs.
  std::uniform_int_distribution<int> delay(0, whole + whole / 5);
  std::set<std::string> seen;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Rounds 0, 3, 6 and so on start clean; the two after each begin with what a killed update
    // left, so recovery gets interrupted as well.
    if (round % 3 == 0) fresh();
    auto child = startUpdate();
    ASSERT_TRUE(child);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
    ::kill(child->pid(), SIGKILL);
    child->wait();

    std::string b = build();
    EXPECT_TRUE(b == "5" || b == "6") << "version answers " << b;
    seen.insert(b);
    // An early kill can leave no record at all, which is fine. One that exists must parse as a
    // whole, so a half-written file fails here.
    if (fs::exists(root() + "/self/self.json")) {
      SelfState s;
      EXPECT_TRUE(json::read(testing::readText(root() + "/self/self.json"), s).has_value())
          << testing::readText(root() + "/self/self.json");
    }
  }
  // Guards the test itself: if all kills fell on one side of the swap, only one build would be
  // seen and the rounds would have proved less than intended.
  EXPECT_EQ(seen.size(), 2u) << "kills before and after the swap";
  // And the next start settles whatever was left and carries on.
  release(2, pub.launcher("b6", LAUNCHER_B6_PATH, 6));
  auto last = launch({"update"});
  EXPECT_EQ(last.code, 0) << last.out << last.err;
  std::string b = build();
  // Either build is right, since an interrupted trial may have led to build 6 being written off,
  // in which case 5 stays.
  EXPECT_TRUE(b == "5" || b == "6") << b;
  EXPECT_TRUE(launcher::loadSelf(root()).has_value());
  EXPECT_EQ(entries(folder()), std::set<std::string>{"tessaron-launcher"}) << "nothing is left beside the program file";
}

}  // namespace
}  // namespace tessaron
