/*
 * Checks the launcher's log from start to end: which outputs count as lost, where the log lies,
 * when it is moved aside, how its lines read and what the crash notice says about it. Most tests
 * call one function on files in a temporary folder. The last one forks a child that goes through a
 * whole failed start, because it changes limits and signals that the other tests must not inherit.
 */
#include "app/desktop/log_outputs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace tessaron::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(LogOutputs, WhichOutputsAreLost) {
  TempDir dir;
  int sockets[2], pipeFds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  ASSERT_EQ(::pipe(pipeFds), 0);
  int null = ::open("/dev/null", O_WRONLY);
  int file = ::open((dir / "f").c_str(), O_WRONLY | O_CREAT, 0600);
  // Opened last and closed at once, so that its number belongs to no open file while the cases
  // run. It is missing from the closing loop below for the same reason.
  int closed = ::open("/dev/null", O_WRONLY);
  ::close(closed);
  struct Case {
    const char* what;
    int fd;
    // The same descriptor is judged by the system's name passed in: a socket or the null device is
    // lost on Linux but not on Windows, a closed one on both.
    bool lostHere, lostOnWindows;
  } cases[] = {
      {"a socket", sockets[0], true, false}, {"the null device", null, true, false},  {"a file", file, false, false},
      {"a pipe", pipeFds[1], false, false},  {"a closed output", closed, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lostOutput("linux", c.fd), c.lostHere) << c.what;
    EXPECT_EQ(lostOutput("windows", c.fd), c.lostOnWindows) << c.what;
  }
  for (int fd : {sockets[0], sockets[1], pipeFds[0], pipeFds[1], null, file}) ::close(fd);
}

// The crash notice names the log by its full path, even when the data folder
// was given relative to where the launcher started.
TEST(LogOutputs, TheLogsPathIsWholeForARelativeDataFolder) {
  auto env = [](const std::string& name) -> std::optional<std::string> {
    if (name == "MORVALE_LAUNCHER_ROOT") return std::string("rel/data");
    return std::nullopt;
  };
  auto path = launcherLogPath(
      "linux", env, [] { return Result<std::string>(std::string("/home/p")); }, false);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, (fs::current_path() / "rel/data/launcher.log").string());
}

TEST(LogOutputs, ALogThatIsNotAFileIsRefusedWithoutWaiting) {
  TempDir dir;
  fs::create_directories(dir / "data");
  ASSERT_EQ(::mkfifo((dir / "data/launcher.log").c_str(), 0600), 0);
  // A regression would block in the open, for ever: the alarm ends it as a failure.
  ::alarm(20);
  auto fd = openLauncherLog(dir / "data/launcher.log");
  ::alarm(0);
  EXPECT_FALSE(fd.has_value()) << "a pipe with no reader would hold the start for ever";
}

TEST(LogOutputs, TheLogMovesAsideOnlyPastOneMebibyte) {
  TempDir dir;
  std::string log = dir / "data/launcher.log";
  // The limit itself still fits: 1048576 bytes are appended to, one byte more moves the log aside.
  for (auto [size, movedAside] : {std::pair{1048576u, false}, {1048577u, true}}) {
    // Clears the round before, whose files would otherwise count in this one.
    fs::remove_all(dir / "data");
    fs::create_directories(dir / "data");
    testing::writeText(log, std::string(size, 'l'));
    auto fd = openLauncherLog(log);
    ASSERT_TRUE(fd) << fd.error().text();
    ASSERT_EQ(::write(*fd, "new\n", 4), 4);
    ::close(*fd);
    EXPECT_EQ(fs::exists(dir / "data/launcher.old.log"), movedAside) << size;
    // A fresh log holds just the 4 bytes written here; the kept one grows to 1048580.
    EXPECT_EQ(fs::file_size(log), movedAside ? 4u : size + 4u) << size;
    // A log the launcher creates is for its user alone, while a kept one retains the mode it had.
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, movedAside ? fs::perms(0600) : fs::perms(0644)) << size;
  }
  EXPECT_TRUE(openLauncherLog(dir / "a/b/launcher.log")) << "the folder is made";
  testing::writeText(dir / "file", "x");
  // A plain file stands where the folder would have to be, so the log can't be made.
  EXPECT_FALSE(openLauncherLog(dir / "file/launcher.log"));
}

TEST(LogOutputs, LinesAndTimes) {
  auto when = std::chrono::system_clock::from_time_t(1765800000);  // 2025-12-15T12:00:00Z
  const char* tz = std::getenv("TZ");
  // Copied before the zone changes, since setenv may leave the pointer from getenv dangling.
  // Afterwards tz only tells whether TZ was set at all.
  std::string saved = tz ? tz : "";
  struct Case {
    const char* zone;
    // The sign in a POSIX TZ value is the reverse of the printed offset: CET-1 lies east, so
    // 12:00Z reads 13:00+01:00, and NST+3:30 lies west, giving 08:30-03:30.
    std::string time;
  } zones[] = {{"UTC0", "2025-12-15T12:00:00Z"}, {"CET-1", "2025-12-15T13:00:00+01:00"}, {"NST+3:30", "2025-12-15T08:30:00-03:30"}};
  for (const auto& z : zones) {
    ::setenv("TZ", z.zone, 1);
    ::tzset();
    EXPECT_EQ(rfc3339Local(when), z.time) << z.zone;
  }
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  EXPECT_EQ(logStartLine(when, "5", {"run", "a b", "q\"t"}),
            "--- 2025-12-15T12:00:00Z tessaron-launcher build 5 [\"run\" \"a b\" \"q\\\"t\"]\n");
  // A build that is not a number is written as 0.
  EXPECT_EQ(logStartLine(when, "x", {}), "--- 2025-12-15T12:00:00Z tessaron-launcher build 0 []\n");
  EXPECT_EQ(logEndLine(when, 3), "--- 2025-12-15T12:00:00Z tessaron-launcher ended with code 3\n");
  if (tz)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST(LogOutputs, TheCrashNoticeNamesTheLogOrSaysThereIsNone) {
  std::string head =
      "Something went wrong, and Tessaron Launcher had to stop.\n\nPlease start it again. If a new version of Morvale caused this, the "
      "launcher goes back to the version that worked.\n\n";
  EXPECT_EQ(crashNotice("help@x.example", "/home/p/.local/share/tessaron-launcher/launcher.log"),
            head +
                "If it keeps happening, email us at help@x.example and attach this file, which records what went wrong:\n"
                "/home/p/.local/share/tessaron-launcher/launcher.log");
  EXPECT_EQ(crashNotice("help@x.example", ""), head +
                                                   "If it keeps happening, email us at help@x.example and tell us what you were "
                                                   "doing. The launcher couldn't save a record of what went wrong this time.");
}

// What the crash notice of a desktop start (both outputs closed) says when
// the launcher ends with 1, run in a child whose log can or can't be written
// (a file size limit of 0 takes every write, as a full disk does).
std::string noticeOfAFailedDesktopStart(const std::string& root, bool logWritable) {
  // The child's notice comes back through this pipe, in place of a dialog.
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  // The child leaves through _exit, so it neither runs the remaining tests nor flushes output
  // buffers copied from the parent.
  if (pid == 0) {
    ::close(fds[0]);
    ::setenv("MORVALE_LAUNCHER_ROOT", root.c_str(), 1);
    if (!logWritable) {
      // A write past the limit raises SIGXFSZ, which would kill the child. Ignored, it lets the
      // write fail with an error instead. The limit applies to files and not to pipes, so the
      // notice still gets out.
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit none{0, 0};
      ::setrlimit(RLIMIT_FSIZE, &none);
    }
    BuildSettings bs;
    bs.launcherBuild = "5";
    bs.channel = "alpha";
    bs.supportEmail = "help@x.example";
    int notice = fds[1];
    auto end = outputs(
        bs, {}, [notice](const std::string&, const std::string& text) { (void)!::write(notice, text.data(), text.size()); }, 0b110);
    end(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  // Reading ends when no write end is left open, which is why the parent closed its own first.
  // Waiting for the child comes after, so that a full pipe can't block both.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

TEST(LogOutputs, TheNoticeSendsThePlayerToTheLogOnlyWhenItWasWritten) {
  TempDir dir;
  std::string written = noticeOfAFailedDesktopStart(dir / "a", true);
  EXPECT_NE(written.find("attach this file, which records what went wrong:\n" + (dir / "a/launcher.log")), std::string::npos) << written;
  EXPECT_NE(testing::readText(dir / "a/launcher.log").find("tessaron-launcher ended with code 1"), std::string::npos);
  // A folder of its own, so that the first start's log can't be taken for this one's.
  std::string lost = noticeOfAFailedDesktopStart(dir / "b", false);
  EXPECT_NE(lost.find("The launcher couldn't save a record of what went wrong this time."), std::string::npos) << lost;
  // The notice must not even name a log that holds nothing.
  EXPECT_EQ(lost.find("launcher.log"), std::string::npos) << lost;
}

}  // namespace
}  // namespace tessaron::app
