// Installing and updating with the real program against a test release host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <thread>

#include "launcher/engine/state.h"
#include "launcher/errors/errors.h"
#include "platform/process.h"
#include "support/release_fixture.h"
#include "support/version_fixture.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using launcher::Manifest;
using testing::Launch;
using testing::Publisher;
using testing::ReleaseHost;
using testing::TempDir;

// The error_code form of the iterator gives an empty set for a folder that doesn't exist, so the
// checks for empty `versions` and `downloads` also hold when the launcher never made them.
std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// Each test gets its own host, publisher and data folder. A test publishes a release, runs the
// launcher as a child process, then reads the outcome from three places: exit code and output, the
// state file, and the requests the host saw.
class UpdateTest : public ::testing::Test {
 protected:
  // The order of these members matters: `pub` is built on `host`, and `launch` takes its address
  // from `pub` and its root from `dir`. Members are initialised in the order they are declared.
  ReleaseHost host;
  Publisher pub{host};
  TempDir dir;
  Launch launch{dir / "data", pub.releaseURL()};
  std::string root() const { return dir / "data"; }
  // Counts by the `.tar.gz` ending, so fetching the release file itself doesn't count. Tests call
  // host.forget() first to leave earlier installs out of the number.
  int packageRequests() {
    int n = 0;
    for (const auto& r : host.requests())
      if (r.path.ends_with(".tar.gz")) ++n;
    return n;
  }
};

TEST_F(UpdateTest, InstallUpToDateUpdateAndPrune) {
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0")));
  auto first = launch({"update"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.out.find("Installing Morvale 1.0 ("), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("Morvale 1.0 is installed.\n"), std::string::npos);
  auto s = testing::readState(root());
  ASSERT_TRUE(s.Current);
  // A version's folder is `r` and the release number padded to six digits: release 1 is r000001,
  // release 3 is r000003. The version text "1.0" plays no part in it.
  EXPECT_EQ(s.Current->Dir, "r000001");
  EXPECT_EQ(s.Current->Key, pub.key("test-1").trustedLine());
  // `update` installs but doesn't start the game, so nothing has yet shown that this version
  // works. Confirmed turns true only after a good start with `run`.
  EXPECT_FALSE(s.Current->Confirmed);
  EXPECT_EQ(s.Layout, 2);
  EXPECT_TRUE(fs::exists(root() + "/versions/r000001/.morvale-install.json"));

  host.forget();
  auto again = launch({"update"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, "Morvale 1.0 is up to date.\n");
  EXPECT_EQ(packageRequests(), 0);

  pub.publish(Publisher::manifest(2, "2.0", pub.game("v2", "exit=0")));
  ASSERT_EQ(launch({"update"}).code, 0);
  // Signed with a second key while the number still rises from 2 to 3. The state then holds one
  // entry for test-1 and one for test-2, which the SequenceKeys count below relies on.
  pub.publish(Publisher::manifest(3, "3.0", pub.game("v3", "exit=0")), "test-2");
  auto third = launch({"update"});
  ASSERT_EQ(third.code, 0) << third.err;
  s = testing::readState(root());
  EXPECT_EQ(s.Current->Dir, "r000003");
  EXPECT_EQ(s.Previous->Dir, "r000002");
  // Only the current version and the one before it stay on disk. Installing release 3 makes
  // release 2 the previous one and removes r000001.
  EXPECT_EQ(entries(root() + "/versions"), (std::set<std::string>{"r000002", "r000003"}));
  EXPECT_TRUE(entries(root() + "/downloads").empty());
  EXPECT_EQ(s.SequenceKeys.size(), 2u) << "each signing key keeps its own highest release";

  auto status = launch({"status"});
  // MatchesRegex must match the whole output, so an added or missing line fails. Sizes are left
  // open because they depend on how the packages compress, and the part about kept bytes may be
  // absent.
  EXPECT_THAT(
      status.out,
      ::testing::MatchesRegex(
          "Launcher: version 5\nInstalled: 3.0 \\(release 3, confirmed false\\)\nPrevious: 2.0 "
          "\\(release 2\\)\nSize on disk: [0-9.]+ KiB(, and [0-9.]+ (bytes|KiB) kept to go back to 2.0)?\nLast fetched: 3.0, the whole "
          "package: [0-9.]+ KiB\nHighest release seen: 3\n"));
}

TEST_F(UpdateTest, ARelativeDataFolderIsReadFromTheWorkingFolderOnce) {
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0")));
  // `how` labels failures and also picks the folder looked at below, so a new case needs its own
  // branch there.
  struct Case {
    std::string how;
    std::vector<std::string> flags;
    std::map<std::string, std::optional<std::string>> env;
  } cases[] = {
      {"flag", {"-root", "by-flag"}, {}},
      {"environment", {}, {{"MORVALE_LAUNCHER_ROOT", "by-env"}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"-manifest-url", pub.releaseURL(), "-retry-delay", "10ms", "-stable-after", "1s", "run"});
    // The first run installs and starts the game, the second starts from the folder and state the
    // first one left. Both have dir.path() as working folder, so "by-flag" must mean the same
    // place each time.
    for (int i = 0; i < 2; ++i) {
      auto r = testing::runProgram(TEST_LAUNCHER_PATH, args, c.env, dir.path());
      ASSERT_EQ(r.code, 0) << c.how << ": " << r.out << r.err;
    }
    std::string folder = dir / (c.how == "flag" ? "by-flag" : "by-env");
    auto s = testing::readState(folder);
    ASSERT_TRUE(s.Current) << c.how;
    EXPECT_TRUE(s.Current->Confirmed) << c.how;
    EXPECT_TRUE(s.Bad.empty()) << c.how << ": a start from a relative folder marked the release bad";
  }
}

// The cases share one data folder and run in order, each on the state the earlier ones left.
// Moving a case or changing its release number can change which refusal comes first.
TEST_F(UpdateTest, RefusalsEndWithThreeAndInstallNothing) {
  pub.publish(Publisher::manifest(5, "5.0", pub.game("v5", "exit=0")));
  ASSERT_EQ(launch({"update"}).code, 0);
  // One package serves nearly all the cases, so what gets a release refused is its manifest or
  // signature and not the game in it.
  launcher::Package v6 = pub.game("v6", "exit=0");
  const std::string checks(launcher::words::ReleaseChecks);
  // `publish` is a function because each release must go on offer only when its turn comes.
  // `words` is the sentence the player reads, `details` what follows "Details: " on the next line.
  struct Case {
    std::string what;
    std::function<std::string()> publish;
    std::string words, details;
  } cases[] = {
      {"older release", [&] { return pub.publish(Publisher::manifest(4, "4.0", v6)); }, checks,
       launcher::ErrDowngrade.text() + " (release 4, after 5)"},
      {"another channel",
       [&] {
         auto m = Publisher::manifest(6, "6.0", v6);
         m.Channel = "beta";
         return pub.publish(m);
       },
       checks, launcher::ErrChannel.text() + " (\"beta\", not \"alpha\")"},
      {"needs a newer launcher",
       [&] {
         auto m = Publisher::manifest(6, "6.0", v6);
         m.MinLauncher = 4;
         return pub.publish(m);
       },
       "This release needs a newer launcher. Get one from the download page.",
       launcher::ErrLauncherTooOld.text() + " (needs level 4, this is 3)"},
      {"another platform only",
       [&] {
         // Replaces the whole package list, so nothing is left for linux-amd64, the platform the
         // test runs on.
         auto m = Publisher::manifest(7, "7.0", v6);
         m.Packages = {{"windows-amd64", v6}};
         return pub.publish(m);
       },
       "There's no version of this game for your system yet.", launcher::ErrNoPackage.text() + " (linux-amd64)"},
      {"the installed number, another package", [&] { return pub.publish(Publisher::manifest(7, "7.0b", v6)); }, checks,
       launcher::ErrSequenceReused.text()},
      {"an untrusted key", [&] { return pub.publish(Publisher::manifest(8, "8.0", v6), "other-1"); }, checks,
       launcher::ErrUnknownKey.text()},
      {"a damaged signature",
       [&] {
         // Publishes a properly signed release, then swaps one letter inside the signature for
         // another. The text keeps its length and stays valid JSON, so the refusal comes from the
         // signature check and not from reading the file.
         std::string t = pub.publish(Publisher::manifest(8, "8.0", v6));
         auto p = t.find("\"signature\":\"") + 14;
         t[p] = t[p] == 'A' ? 'B' : 'A';
         pub.serveRelease(t);
         return t;
       },
       checks, launcher::ErrBadSignature.text()},
      {"a newer format",
       [&] {
         auto m = Publisher::manifest(8, "8.0", v6);
         m.Format = 4;
         return pub.publish(m);
       },
       "This release needs a newer launcher. Get one from the download page.", launcher::ErrFormatTooNew.text() + " (format 4)"},
  };
  // The min_launcher case raised the floor to 6; the reused-number case needs 7 installed.
  for (auto& c : cases) {
    // Installs release 7 with a package that has an extra file, so the same number then comes back
    // with different contents. Without this step nothing would be installed under 7 to compare
    // with.
    if (c.what == "the installed number, another package") {
      pub.publish(Publisher::manifest(7, "7.0", pub.game("v7", "exit=0", {{"seven.txt", "7"}})));
      ASSERT_EQ(launch({"update"}).code, 0);
    }
    c.publish();
    // Comes after the extra install above, whose package download would otherwise be counted
    // against the refusal.
    host.forget();
    auto r = launch({"update"});
    EXPECT_EQ(r.code, 3) << c.what << ": " << r.err;
    // Compares all of stderr, so a refusal may print these two lines and nothing more.
    EXPECT_EQ(r.err, c.words + "\nDetails: " + c.details + "\n") << c.what;
    EXPECT_EQ(packageRequests(), 0) << c.what;
  }
  // Still 7, although three releases numbered 8 were offered. A release with an unknown key, a bad
  // signature or a format too new must not raise the floor, or it could shut out the real release
  // 8.
  EXPECT_EQ(testing::readState(root()).Current->Version, "7.0");
  EXPECT_EQ(testing::readState(root()).HighestSequence, 7u);
}

TEST_F(UpdateTest, WrongSoftwareReplayedReleasesAndBadReleases) {
  // The host serves other bytes than the release names.
  launcher::Package real = pub.game("v1", "exit=0");
  launcher::Package fake = real;
  // Cuts the other program to no more than the size the release names, so that the digest has to
  // catch it and not an overlong download.
  host.file("/alpha/v1.tar.gz", testing::readText(TEST_GAME_PATH).substr(0, static_cast<std::size_t>(real.Size)));
  pub.publish(Publisher::manifest(1, "1.0", fake));
  auto wrong = launch({"update"});
  EXPECT_EQ(wrong.code, 3);
  EXPECT_NE(wrong.err.find(launcher::ErrHashMismatch.text()), std::string::npos) << wrong.err;
  EXPECT_FALSE(testing::readState(root()).Current);
  EXPECT_TRUE(entries(root() + "/versions").empty());

  // Keeps the signed text of release 2 to serve again later. Its signature stays good, so only its
  // number, 2 after 3, can get it refused.
  std::string old = pub.publish(Publisher::manifest(2, "2.0", pub.game("v2", "exit=0")));
  pub.publish(Publisher::manifest(3, "3.0", pub.game("v3", "exit=0")));
  ASSERT_EQ(launch({"update"}).code, 0);
  pub.serveRelease(old);  // an older signed release, replayed
  auto replay = launch({"update"});
  EXPECT_EQ(replay.code, 3);
  EXPECT_NE(replay.err.find("(release 2, after 3)"), std::string::npos);

  auto s = testing::readState(root());
  // Writes the mark of a failed start by hand. Release 4 is newer than the installed 3 and would
  // be installed without it.
  s.Bad = {4};
  testing::writeState(root(), s);
  pub.publish(Publisher::manifest(4, "4.0", pub.game("v4", "exit=0")));
  host.forget();
  auto skipped = launch({"update"});
  // Skipping a bad release is no refusal: the exit code is 0 and not 3, and the package isn't
  // fetched.
  EXPECT_EQ(skipped.code, 0);
  EXPECT_EQ(skipped.out, "Morvale 4.0 failed to start here earlier and is not installed again; a newer release will be.\n");
  EXPECT_EQ(packageRequests(), 0);
}

TEST_F(UpdateTest, RunUpdatesThenStartsAndRunsOfflineFromWhatIsInstalled) {
  // With nothing published and nothing installed there is no game to start, so `run` fails with 1.
  auto nothing = launch({"run"}, {});
  EXPECT_EQ(nothing.code, 1);
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0")));
  auto run = launch({"run", "hello"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("Morvale 1.0 is installed.\nStarting Morvale 1.0.\nhello from the test game\n"), std::string::npos) << run.out;
  EXPECT_NE(testing::ranLog(root(), "r000001")
                .find("args hello\nMORVALE_LAUNCHER=1\nMORVALE_LAUNCHER_VERSION=1.0\nMORVALE_LAUNCHER_SEQUENCE=1\n"),
            std::string::npos);
  EXPECT_TRUE(testing::readState(root()).Current->Confirmed) << "a clean exit counts as good";

  // A second launcher on the same data folder, with an address where nothing is expected to
  // answer. It must start what the first one installed.
  Launch offline{root(), "http://127.0.0.1:1/alpha/release.json"};
  auto off = offline({"run"});
  EXPECT_EQ(off.code, 0) << off.err;
  // rfind from position 0 checks that the output begins with this text. It stops before the reason
  // for the failure, which is the system's own wording.
  EXPECT_EQ(off.out.rfind("Can't reach the update server (Get \"http://127.0.0.1:1/alpha/release.json\": ", 0), 0u) << off.out;
  EXPECT_NE(off.out.find("; starting the installed version.\nStarting Morvale 1.0.\n"), std::string::npos) << off.out;

  // A new version that fails goes back to the one before, which starts.
  pub.publish(Publisher::manifest(2, "2.0", pub.game("v2", "exit=4")));
  auto back = launch({"run"});
  // The exit code is that of 1.0, which ran last and ended well, not the 4 of the failed 2.0.
  EXPECT_EQ(back.code, 0) << back.out << back.err;
  EXPECT_NE(back.out.find("Morvale 2.0 did not start well (exit code 4).\nWent back to Morvale 1.0.\nStarting Morvale 1.0.\n"),
            std::string::npos)
      << back.out;
  EXPECT_EQ(testing::readState(root()).Bad, std::vector<std::uint64_t>{2});
}

TEST_F(UpdateTest, AnInterruptStopsADownloadAndKeepsWhatArrived) {
  // Bytes that don't compress, so the package trickles for seconds, well past the interrupt.
  std::string noise(400000, '\0');
  // The fixed seed gives the same bytes, and so the same package, on every run.
  std::mt19937 rng(7);
  for (char& c : noise) c = static_cast<char>(rng());
  launcher::Package big = pub.game("big", "exit=0", {{"data.bin", noise}});
  pub.publish(Publisher::manifest(1, "1.0", big));
  // About three seconds of trickle, so the interrupt lands half way whatever the machine's speed.
  host.always("/alpha/big.tar.gz", testing::Misbehaviour::of(testing::Misbehaviour::Trickle, 4096, std::chrono::milliseconds(100)));
  auto err = std::make_shared<StringWriter>();
  auto child = launch.start({"update"}, err);
  ASSERT_TRUE(child);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ::kill(child->pid(), SIGINT);
  // The clock starts after the signal, so it measures how long the launcher takes to stop and not
  // the download before it.
  auto start = std::chrono::steady_clock::now();
  auto st = child->wait();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(st.code, 1) << err->str();
  EXPECT_NE(err->str().find("Details: cancelled"), std::string::npos) << err->str();
  // The partial file is named by the package's digest. file_size throws if it is missing, so this
  // fails both for a deleted file and for an empty one.
  EXPECT_GT(fs::file_size(root() + "/downloads/" + big.SHA256 + ".part"), 0u);
}

}  // namespace
}  // namespace tessaron
