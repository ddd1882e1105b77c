// A start from the desktop: no console, so both outputs lead nowhere and the
// launcher's lines go to launcher.log in the data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/process.h"
#include "support/release_fixture.h"
#include "support/version_fixture.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using testing::Launch;
using testing::Publisher;
using testing::ReleaseHost;
using testing::TempDir;

// Runs the test launcher with both outputs on the null device and no display.
int desktopStart(const std::vector<std::string>& args, const std::string& root, const std::vector<std::string>& env = {}) {
  platform::SpawnSpec cmd;
  cmd.program = TEST_LAUNCHER_PATH;
  cmd.args = args;
  // Drops the inherited display variables so that a developer's own desktop doesn't open a window,
  // and the root variable so that it can't compete with the one added below.
  for (const auto& e : platform::environment())
    if (!e.starts_with("DISPLAY=") && !e.starts_with("WAYLAND_DISPLAY=") && !e.starts_with("MORVALE_LAUNCHER_ROOT=")) cmd.env.push_back(e);
  cmd.env.push_back("MORVALE_LAUNCHER_ROOT=" + root);
  // Added last, so a caller can put back a variable the filter removed, as one test does with
  // DISPLAY.
  cmd.env.insert(cmd.env.end(), env.begin(), env.end());
  auto child = platform::spawn(cmd);
  // A launcher that couldn't be spawned gives -1, which differs from the 0 and 1 the tests expect.
  return child ? (*child)->wait().code : -1;
}

// Takes the zone either as Z or as an offset such as +02:00, so the test doesn't depend on the
// machine's time zone.
const std::string kStamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))";

TEST(DesktopStart, TheLogKeepsEachStartBetweenItsStartAndEndLines) {
  ReleaseHost host;
  Publisher pub{host};
  TempDir dir;
  std::string root = dir / "data";
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0")));

  ASSERT_EQ(desktopStart({"-manifest-url", pub.releaseURL(), "-retry-delay", "10ms", "update"}, root), 0);
  // Uses the same root as the successful start, so the log has to be appended to: both starts are
  // looked for in one file.
  ASSERT_EQ(desktopStart({"-manifest-url", host.url("/missing.json"), "-retry-delay", "10ms", "update"}, root), 1);
  std::string log = testing::readText(root + "/launcher.log");
  // Progress lines may be absent, as a tiny package can arrive before one is due. The failed start
  // needs at least one line ahead of its details, whatever its wording.
  std::regex want("--- " + kStamp +
                  " tessaron-launcher build 5 \\[\"-manifest-url\" \"http://127.0.0.1:\\d+/alpha/release.json\" \"-retry-delay\" "
                  "\"10ms\" \"update\"\\]\n"
                  "Installing Morvale 1.0 \\([^)]*\\).\n(Downloading: .*\n)*Morvale 1.0 is installed.\n"
                  "--- " +
                  kStamp +
                  " tessaron-launcher ended with code 0\n"
                  "--- " +
                  kStamp +
                  " tessaron-launcher build 5 \\[.*\\]\n"
                  "(.*\n)+"
                  "Details: the server answered 404 for http://127.0.0.1:\\d+/missing.json\n"
                  "--- " +
                  kStamp + " tessaron-launcher ended with code 1\n");
  // Matches the log from beginning to end, so a stray line before, between or after the two starts
  // fails too.
  EXPECT_TRUE(std::regex_match(log, want)) << log;
  // Only the owner may read or write the log. The mask keeps the nine ordinary permission bits and
  // leaves out special ones such as set-user-ID.
  EXPECT_EQ(fs::status(root + "/launcher.log").permissions() & fs::perms::all, fs::perms(0600));
}

TEST(DesktopStart, NoWordsFallsBackToTheWindowlessRunAndStartsTheGame) {
  ReleaseHost host;
  Publisher pub{host};
  TempDir dir;
  std::string root = dir / "data";
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0")));
  // The arguments hold flags but no command word, which is what asks for the window.
  ASSERT_EQ(desktopStart({"-manifest-url", pub.releaseURL(), "-stable-after", "1s"}, root), 0);
  std::string log = testing::readText(root + "/launcher.log");
  EXPECT_NE(log.find("The launcher's window could not open (there is no display to show the window on). "), std::string::npos) << log;
  EXPECT_NE(log.find("Details: the web view (WebKitGTK 4.1) can't be used: no display: DISPLAY is not set\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Morvale 1.0 is installed.\n"), std::string::npos) << log;
  EXPECT_EQ(testing::readState(root).Current->Version, "1.0");
  // The log alone would show only the install; the game's own record in the version folder proves
  // that it was started.
  EXPECT_FALSE(testing::ranLog(root, "r000001").empty()) << "the game ran";
}

TEST(DesktopStart, WithoutTheGraphicalModuleEveryCommandStillWorks) {
  ReleaseHost host;
  Publisher pub{host};
  TempDir dir;
  std::string root = dir / "data";
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0")));
  // A display is named here so that the missing module, not a missing display, is what keeps the
  // window from opening.
  std::vector<std::string> missing{"TESSARON_GUI_MODULE=" + (dir / "no-such-module.so"), "DISPLAY=:9"};
  std::vector<std::string> flags{"-manifest-url", pub.releaseURL(), "-stable-after", "1s"};
  // The order matters: version and status are tried with nothing installed, update then installs
  // the game, and run has it to start.
  for (const char* word : {"version", "status", "update", "run"}) {
    auto args = flags;
    args.push_back(word);
    EXPECT_EQ(desktopStart(args, root, missing), 0) << word;
  }
  EXPECT_EQ(desktopStart(flags, root, missing), 0) << "no words";
  std::string log = testing::readText(root + "/launcher.log");
  EXPECT_NE(log.find("The progress window could not open: no window can open: "), std::string::npos) << log;
  // The path in the message tells a user which file to look for, so the general sentence alone is
  // not enough.
  EXPECT_NE(log.find("no-such-module.so"), std::string::npos) << "the reason names the module: " << log;
}

TEST(DesktopStart, AFolderThatCantBeMadeSendsTheLinesNowhere) {
  TempDir dir;
  // A regular file stands where the data folder's parent would be, so creating the folder must
  // fail, even for root, whom permissions alone wouldn't stop.
  testing::writeText(dir / "file", "x");
  EXPECT_EQ(desktopStart({"version"}, dir / "file/data"), 0);
  EXPECT_FALSE(fs::exists(dir / "file.log"));
}

}  // namespace
}  // namespace tessaron
