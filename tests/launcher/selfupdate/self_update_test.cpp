// Deciding on and staging a newer launcher build, against a test release
// host, with the start of the new program replaced.
#include "launcher/selfupdate/self_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/rfc3339.h"
#include "launcher/errors/errors.h"
#include "launcher/selfupdate/program_files.h"
#include "launcher/transfer/download.h"
#include "support/release_fixture.h"

namespace tessaron::launcher {
namespace {

namespace fs = std::filesystem;
using testing::Publisher;
using testing::ReleaseHost;
using testing::TempDir;
using testing::writeText;

bool has(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

class SelfUpdate : public ::testing::Test {
 public:
  ReleaseHost host;
  Publisher pub{host};
  TempDir dir;
  std::string root = dir / "data";
  std::string target = dir / "app/tessaron-launcher";
  std::vector<std::string> logs;
  std::vector<std::vector<std::string>> argvs, envs;
  std::optional<Error> startFails;
  Manifest m;

  // WhenNothingIsDownloaded calls this again for each case, so it has to rebuild the program and
  // the whole manifest, whatever the case before changed in them.
  void SetUp() override {
    fs::create_directories(dir / "app");
    fs::create_directories(root);
    writeText(target, "build 5");
    ::chmod(target.c_str(), 0755);
    writeText(dir / "new-program", "build 6");
    ::chmod((dir / "new-program").c_str(), 0755);
    m = Publisher::manifest(1, "1.0", pub.game("g1", "exit=0"));
    m.Format = 2;
    m.Launchers["linux-amd64"] = pub.launcher("b6", dir / "new-program", 6);
  }

  SelfHost self(std::uint64_t build = 5) {
    SelfHost h;
    h.Root = root;
    h.Self = target;
    h.Build = build;
    h.SelfArgs = {"-root", root, "update"};
    h.Platform = "linux-amd64";
    h.ManifestURL = pub.releaseURL();
    h.fetcher.RetryDelay = std::chrono::milliseconds(10);
    h.Log = [this](const Words& l) { logs.push_back(l.english()); };
    h.System.handoverByStart = true;
    h.System.pid = 100;
    h.System.start = [this](const std::string&, const std::vector<std::string>& argv, const std::vector<std::string>& env) -> Status {
      argvs.push_back(argv);
      envs.push_back(env);
      if (startFails) return failure(*startFails);
      return {};
    };
    h.System.environment = [] { return std::vector<std::string>{"HOME=/h", "MORVALE_LAUNCHER_SELF_TRIAL=3"}; };
    return h;
  }
  int packageRequests() { return static_cast<int>(host.requestsFor("/alpha/b6.tar.gz").size()); }
  std::set<std::string> under(const std::string& d) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(d, ec)) out.insert(e.path().filename().string());
    return out;
  }
};

TEST_F(SelfUpdate, AStartedBuildIsStagedKeptAndRecordedAsPending) {
  // A hand-over comes back as the error ErrHandedOver, which tells the caller to stop. A plain
  // value means that this launcher carries on, whether or not an update was tried.
  auto r = selfUpdate(self(), Scope{}, nullptr, m);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(is(r.error(), ErrHandedOver));
  std::string staged = besidePath(target, ".new");
  ASSERT_EQ(argvs.size(), 1u);
  EXPECT_EQ(argvs[0], (std::vector<std::string>{staged, "-root", root, "update"}));
  EXPECT_EQ(envs[0], (std::vector<std::string>{"HOME=/h", "MORVALE_LAUNCHER_SELF_TRIAL=6", "MORVALE_LAUNCHER_SELF_PARENT=100"}));
  SelfState s = *loadSelf(root);
  // The comparison covers the trial's process fields too: they stay at their defaults here,
  // because the new program runs as a process of its own.
  EXPECT_EQ(s.Pending, (SelfPending{.Build = 6, .SHA256 = sha256Hex("build 6"), .Staged = staged, .Target = target}));
  // The running build is copied before the hand-over so that there is something to go back to. Its
  // file name pads the build to six digits: 5 becomes b000005.
  EXPECT_EQ(s.Kept, (SelfKept{5, sha256Hex("build 5"), "kept/tessaron-launcher.b000005", ""}));
  EXPECT_FALSE(s.Installed);
  EXPECT_EQ(fs::status(staged).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_TRUE(under(root + "/downloads").empty());
  // No staging folder is left, so the unpacked package was cleared once the program had been
  // copied beside the target.
  EXPECT_EQ(under(root + "/self"), (std::set<std::string>{"kept", "self.json"}));
}

// Where the new program replaces this process, the program file keeps the
// running build until the new one runs: only a running trial moves itself
// over it. Nothing the new build starts may inherit the update lock, so it
// is not passed across: the record names the trial's process instead, and
// what only this process would clean up goes before the hand-over.
TEST_F(SelfUpdate, InPlaceTheStagedCopyStartsWithoutTheLockWhileThePlaceKeepsTheRunningBuild) {
  auto lockFile = platform::LockFile::open(root + "/lock");
  ASSERT_TRUE(lockFile.has_value());
  auto lock = std::make_shared<platform::LockFile>(std::move(*lockFile));
  ASSERT_TRUE(lock->tryLock().value_or(false));
  SelfHost h = self();
  h.System.handoverByStart = false;
  h.System.pid = 4242;
  // Other ids get 0, so the 777 found in the record shows that the stamp was asked for with this
  // process's own id.
  h.System.startStamp = [](int pid) -> std::optional<std::uint64_t> { return pid == 4242 ? 777 : 0; };
  std::string atStart;
  bool inheritable = true, cleanedFirst = false, cleaned = false;
  h.BeforeHandOver = [&] { cleaned = true; };
  // A real start in place does not return on success. This one does, so whatever has to be true at
  // that moment is captured inside the callback, before selfUpdate can change it.
  h.System.start = [&](const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>& env) -> Status {
    argvs.push_back(argv);
    envs.push_back(env);
    atStart = testing::readText(target);
    // A descriptor with FD_CLOEXEC set is closed when the process is replaced, so the new program
    // can't inherit the lock through it.
    inheritable = (::fcntl(lock->fd(), F_GETFD) & FD_CLOEXEC) == 0;
    cleanedFirst = cleaned;
    EXPECT_EQ(path, besidePath(target, ".new"));
    return {};
  };
  // Cut to whole seconds, so that a start time recorded without fractions does not look earlier
  // than this one.
  auto before = std::chrono::floor<std::chrono::seconds>(sysNow());
  auto r = selfUpdate(h, Scope{}, lock, m);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(is(r.error(), ErrHandedOver));
  EXPECT_EQ(atStart, "build 5") << "the place is not touched before the new build runs";
  EXPECT_FALSE(inheritable) << "the lock never goes across the start";
  EXPECT_TRUE(cleanedFirst);
  ASSERT_EQ(envs.size(), 1u);
  // No parent id is passed: the new program takes over this very process, so there is nothing to
  // wait for.
  EXPECT_EQ(envs[0], (std::vector<std::string>{"HOME=/h", "MORVALE_LAUNCHER_SELF_TRIAL=6"}));
  SelfState s = *loadSelf(root);
  ASSERT_TRUE(s.Pending);
  EXPECT_EQ(s.Pending->TrialPID, 4242u);
  EXPECT_EQ(s.Pending->TrialStart, 777u);
  auto since = parseRFC3339(s.Pending->TrialSince);
  ASSERT_TRUE(since) << s.Pending->TrialSince;
  EXPECT_GE(*since, before);
  EXPECT_FALSE(s.Installed) << "nothing is installed before the new build takes over";
}

TEST_F(SelfUpdate, TheNextUpdateClearsWhatAKilledOneLeft) {
  // Only the first name has the form of a staging folder the updater makes. The second begins the
  // same way but must survive.
  fs::create_directories(root + "/self/staging-12345678/x");
  fs::create_directories(root + "/self/staging-mine");
  writeText(besidePath(target, ".back"), "build 4 on its way back");
  writeText(besidePath(target, ".new"), "a staged copy no record names");
  // With no launcher on offer there is nothing to install, and the clearing has to happen all the
  // same.
  m.Launchers.clear();
  ASSERT_TRUE(selfUpdate(self(), Scope{}, nullptr, m).has_value());
  EXPECT_EQ(under(root + "/self"), std::set<std::string>{"staging-mine"}) << "a folder of another name stays";
  EXPECT_EQ(under(dir / "app"), std::set<std::string>{"tessaron-launcher"});

  // A staged copy the record names belongs to a trial under way.
  writeText(besidePath(target, ".new"), "build 6");
  SelfState pending;
  pending.Pending = SelfPending{.Build = 6, .SHA256 = sha256Hex("build 6"), .Staged = besidePath(target, ".new"), .Target = target};
  // The file beside the target is the same kind of leftover as before. What saves it this time is
  // that Pending.Staged names its path.
  ASSERT_TRUE(saveSelf(root, pending).has_value());
  ASSERT_TRUE(selfUpdate(self(), Scope{}, nullptr, m).has_value());
  EXPECT_TRUE(fs::exists(besidePath(target, ".new")));
}

TEST_F(SelfUpdate, ANewProgramThatCantStartIsNeverTriedAgain) {
  // The package still downloads, verifies and unpacks; it is the last step that fails. By then the
  // build is recorded and staged, so both have to be undone.
  startFails = Error::make("boom");
  auto r = selfUpdate(self(), Scope{}, nullptr, m);
  EXPECT_TRUE(r.has_value());
  EXPECT_TRUE(has(logs,
                  "The launcher did not update itself: the new launcher can't start on this computer (boom), and that build won't "
                  "be tried again. This launcher carries on."));
  SelfState s = *loadSelf(root);
  EXPECT_EQ(s.Bad, std::vector<std::uint64_t>{6});
  EXPECT_FALSE(s.Pending);
  EXPECT_FALSE(fs::exists(besidePath(target, ".new")));

  logs.clear();
  // The second run meets build 6 in the Bad list and stops before the download, so the count below
  // is still 1 after two runs.
  EXPECT_TRUE(selfUpdate(self(), Scope{}, nullptr, m).has_value());
  EXPECT_TRUE(has(logs, "A newer launcher (build 6) did not start here earlier, so this one (build 5) carries on."));
  EXPECT_EQ(packageRequests(), 1);
}

TEST_F(SelfUpdate, WhenNothingIsDownloaded) {
  struct Case {
    std::string name;
    std::function<SelfHost(SelfUpdate&)> host;
    std::function<void(SelfUpdate&)> before;
    std::string log;  // empty: nothing is said
  };
  // `before` changes the manifest or the saved record, and `host` then builds the launcher that
  // meets it. Build 0 stands for one without a number: although 0 is less than 6, it is not
  // updated.
  std::vector<Case> cases = {
      {"the same build", [](SelfUpdate& t) { return t.self(6); }, [](SelfUpdate&) {}, ""},
      {"an older build", [](SelfUpdate& t) { return t.self(9); }, [](SelfUpdate&) {}, ""},
      {"a build without a number", [](SelfUpdate& t) { return t.self(0); }, [](SelfUpdate&) {}, ""},
      {"no package for this system",
       [](SelfUpdate& t) {
         auto h = t.self();
         h.Platform = "windows-amd64";
         return h;
       },
       [](SelfUpdate&) {}, ""},
      {"an app", [](SelfUpdate& t) { return t.self(); }, [](SelfUpdate& t) { t.m.Launchers["linux-amd64"].App = "T.app"; },
       "A newer launcher (build 6) is offered as an app, and this one is not in one, so it carries on."},
      {"another start is updating", [](SelfUpdate& t) { return t.self(); },
       [](SelfUpdate& t) {
         // No staged file is written here, so the pending entry in the record is enough to make
         // this start stand back.
         SelfState s;
         s.Pending = SelfPending{.Build = 6, .SHA256 = "x", .Staged = besidePath(t.target, ".new"), .Target = t.target};
         ASSERT_TRUE(saveSelf(t.root, s).has_value());
       },
       "Another start is updating the launcher; this one carries on, and the next start uses the new one."},
      {"another start has updated", [](SelfUpdate& t) { return t.self(); },
       [](SelfUpdate& t) {
         SelfState s;
         // The hash is that of the bytes SetUp writes at the target, so the record agrees with the
         // file there. The running build 5 is then older than the program at its own path.
         s.Installed = SelfInstall{6, sha256Hex("build 5"), t.target, "", false};
         ASSERT_TRUE(saveSelf(t.root, s).has_value());
       },
       "Another start has just updated the launcher; this one carries on, and the next start uses it."},
      {"a program in a folder of the package", [](SelfUpdate& t) { return t.self(); },
       [](SelfUpdate& t) { t.m.Launchers["linux-amd64"].Exec = "bin/tessaron-launcher"; },
       "The launcher did not update itself: the download holds something unsafe, so it was thrown away and not run. This launcher "
       "carries on."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: the root is emptied so that no record carries over, SetUp puts the
    // manifest back, and the requests are forgotten last so that the count starts at zero.
    fs::remove_all(root);
    fs::create_directories(root);
    SetUp();
    logs.clear();
    host.forget();
    c.before(*this);
    EXPECT_TRUE(selfUpdate(c.host(*this), Scope{}, nullptr, m).has_value());
    EXPECT_EQ(packageRequests(), 0);
    // `argvs` is not cleared between cases, so a start in an earlier case would show here too.
    EXPECT_TRUE(argvs.empty());
    if (c.log.empty())
      EXPECT_TRUE(logs.empty());
    else
      EXPECT_TRUE(has(logs, c.log)) << (logs.empty() ? "" : logs[0]);
  }
}

}  // namespace
}  // namespace tessaron::launcher
