// The built program, run as a player or a support person would run it.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/version_fixture.h"

namespace tessaron {
namespace {

using testing::runProgram;
using testing::TempDir;

TEST(Cli, VersionAndNoticesTouchNothing) {
  TempDir dir;
  std::map<std::string, std::optional<std::string>> env = {
      {"HOME", dir / "home"}, {"XDG_DATA_HOME", std::nullopt}, {"MORVALE_LAUNCHER_ROOT", std::nullopt}};
  auto v = runProgram(LAUNCHER_PATH, {"version"}, env);
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out, "tessaron-launcher level 3, build 5, linux-amd64, channel alpha, window yes\n");
  EXPECT_EQ(v.err, "");
  auto n = runProgram(LAUNCHER_PATH, {"notices"}, env);
  EXPECT_EQ(n.code, 0);
  EXPECT_NE(n.out.find("libcurl"), std::string::npos);
  EXPECT_NE(n.out.find("OpenSSL"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "home")) << "no data folder is made for version or notices";
}

TEST(Cli, HelpUnknownFlagAndAnUnusableDataFolder) {
  auto help = runProgram(LAUNCHER_PATH, {"-h"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err.rfind("usage: tessaron-launcher [flags] "
                           "[run|update|repair|verify|status|games|uninstall|move|adopt|signin|buy|subscribe|signout|notices|version]",
                           0),
            0u);

  auto bad = runProgram(LAUNCHER_PATH, {"-nope", "status"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err.rfind("flag provided but not defined: -nope\nusage:", 0), 0u);
  EXPECT_EQ(bad.out, "");

  TempDir dir;
  testing::writeText(dir / "file", "x");
  auto unusable = runProgram(LAUNCHER_PATH, {"-root", dir / "file/data", "status"});
  EXPECT_EQ(unusable.code, 1);
  EXPECT_EQ(unusable.err, "Can't create " + (dir / "file/data") + ": mkdir " + (dir / "file") + ": Not a directory\n");

  auto noHome = runProgram(LAUNCHER_PATH, {"status"},
                           {{"HOME", std::nullopt}, {"XDG_DATA_HOME", "relative"}, {"MORVALE_LAUNCHER_ROOT", std::nullopt}});
  // Without HOME the user's database still knows the home folder; the point is that a relative XDG_DATA_HOME is ignored.
  EXPECT_EQ(noHome.code, 0) << noHome.err;
}

TEST(Cli, StatusAndRunTheInstalledVersion) {
  TempDir dir;
  std::string root = dir / "data";
  auto empty = runProgram(LAUNCHER_PATH, {"status"}, {{"MORVALE_LAUNCHER_ROOT", root}});
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.out, "Launcher: version 5\nNothing is installed.\n");

  auto notInstalled = runProgram(LAUNCHER_PATH, {"-root", root, "-no-update", "run"});
  EXPECT_EQ(notInstalled.code, 1);
  EXPECT_EQ(notInstalled.err, "Morvale isn't installed yet, and the update server couldn't be reached to install it.\n");

  launcher::State s;
  s.Previous = testing::layVersion(root, "r000001", "1.0", 1, "exit=0", true);
  s.Current = testing::layVersion(root, "r000002", "2.0", 2, "exit=7", true);
  s.HighestSequence = 2;
  testing::writeState(root, s);
  auto status = runProgram(LAUNCHER_PATH, {"-root", root, "status"});
  EXPECT_EQ(status.out,
            "Launcher: version 5\nInstalled: 2.0 (release 2, confirmed true)\nPrevious: 1.0 (release 1)\nHighest release seen: 2\n");

  // Releases recorded under a key the launcher no longer trusts no longer hold the floor up.
  launcher::State dropped = s;
  dropped.HighestSequence = 50;
  dropped.UnkeyedSequence = 2;
  dropped.Layout = 2;
  dropped.SequenceKeys = {{"old-key", std::string(43, 'A') + "=", 50}};
  testing::writeState(root, dropped);
  auto floor = runProgram(LAUNCHER_PATH, {"-root", root, "status"});
  EXPECT_NE(floor.out.find("Highest release seen: 50\nLowest release it takes now: 2\n"), std::string::npos) << floor.out;
  testing::writeState(root, s);

  // Words after the command word are the game's, flags included; the confirmed game's exit code is the launcher's.
  auto run = runProgram(LAUNCHER_PATH, {"-root", root, "-no-update", "run", "-no-update", "Run"});
  EXPECT_EQ(run.code, 7) << run.err;
  EXPECT_EQ(run.out, "Starting Morvale 2.0.\nhello from the test game\n");
  EXPECT_NE(testing::ranLog(root, "r000002").find("args -no-update Run\n"), std::string::npos);

  // A word that is not a command (in another case) is the game's first argument.
  auto word = runProgram(LAUNCHER_PATH, {"-root", root, "-no-update", "RUN", "window"});
  EXPECT_EQ(word.code, 7);
  EXPECT_NE(testing::ranLog(root, "r000002").find("args RUN window\n"), std::string::npos);
}

}  // namespace
}  // namespace tessaron
