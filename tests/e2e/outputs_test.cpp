// Where the launcher's words go for every kind of standard output and
// standard error a caller can give it: a terminal, a pipe, a file, the null
// device or a socket (a desktop session's journal).
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "support/release_fixture.h"
#include "support/temp_dir.h"
#include "support/version_fixture.h"

extern char** environ;

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

enum class Kind { Terminal, Pipe, File, Null, Socket, Closed };
const char* name(Kind k) {
  switch (k) {
    case Kind::Terminal:
      return "a terminal";
    case Kind::Pipe:
      return "a pipe";
    case Kind::File:
      return "a file";
    case Kind::Null:
      return "the null device";
    case Kind::Socket:
      return "a socket";
    case Kind::Closed:
      return "closed";
  }
  return "?";
}
bool lost(Kind k) { return k == Kind::Null || k == Kind::Socket || k == Kind::Closed; }
// An output whose words reach no reader.
bool silent(Kind k) { return k == Kind::Null || k == Kind::Closed; }

// One output given to the launcher, and the end where a caller reads it.
struct Output {
  int give = -1, read = -1;
  std::string file;

  Output(Kind k, const std::string& path) {
    int fds[2];
    switch (k) {
      case Kind::Terminal:
        EXPECT_EQ(::openpty(&read, &give, nullptr, nullptr, nullptr), 0);
        break;
      case Kind::Pipe:
        EXPECT_EQ(::pipe(fds), 0);
        read = fds[0], give = fds[1];
        break;
      case Kind::Socket:
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        read = fds[0], give = fds[1];
        break;
      case Kind::File:
        file = path;
        give = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        break;
      case Kind::Null:
        give = ::open("/dev/null", O_WRONLY);
        break;
      case Kind::Closed:
        break;  // the launcher is started with it closed
    }
  }
  ~Output() {
    if (give >= 0) ::close(give);
    if (read >= 0) ::close(read);
  }
  // What reached the caller, once the launcher has ended.
  std::string text() {
    if (give >= 0) ::close(give), give = -1;
    if (!file.empty()) return testing::readText(file);
    std::string out;
    char buf[4096];
    pollfd p{read, POLLIN, 0};
    while (read >= 0 && ::poll(&p, 1, 200) > 0) {
      ssize_t n = ::read(read, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    std::erase(out, '\r');  // a terminal's line ends
    return out;
  }
};

int run(const std::vector<std::string>& args, int out, int err, const std::string& root) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (out >= 0)
      ::dup2(out, 1);
    else
      ::close(1);
    if (err >= 0)
      ::dup2(err, 2);
    else
      ::close(2);
    ::setenv("MORVALE_LAUNCHER_ROOT", root.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    std::vector<char*> argv{const_cast<char*>(TEST_LAUNCHER_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(TEST_LAUNCHER_PATH, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An output that leads somewhere keeps what is written to it; what goes to a
// lost one is dropped, as its caller asked. Only when both are lost (a start
// from the desktop) do both go to launcher.log, and only then would a failed
// end show the crash notice.
TEST(Outputs, EachOutputKeepsItsPlaceAndTheLogTakesOverOnlyWhenBothAreLost) {
  const Kind kinds[] = {Kind::Terminal, Kind::Pipe, Kind::File, Kind::Null, Kind::Socket, Kind::Closed};
  const std::string said = "tessaron-launcher level 3, build 5";       // `version`, on the standard output
  const std::string refused = "flag provided but not defined: -nope";  // on the standard error
  for (Kind outKind : kinds) {
    for (Kind errKind : kinds) {
      SCOPED_TRACE(std::string("stdout ") + name(outKind) + ", stderr " + name(errKind));
      TempDir dir;
      std::string root = dir / "data";
      bool toLog = lost(outKind) && lost(errKind);
      for (const auto& [args, code] : {std::pair<std::vector<std::string>, int>{{"version"}, 0}, {{"-nope", "version"}, 2}}) {
        Output out(outKind, dir / "out.txt"), err(errKind, dir / "err.txt");
        EXPECT_EQ(run(args, out.give, err.give, root), code);
        std::string o = out.text(), e = err.text();
        if (toLog) {
          EXPECT_EQ(o + e, "");
        } else {
          // A socket left alone is the caller's journal, and gets its words.
          EXPECT_EQ(has(o, said), code == 0 && !silent(outKind)) << o;
          EXPECT_EQ(has(e, refused), code == 2 && !silent(errKind)) << e;
          EXPECT_FALSE(has(o, refused)) << "nothing moves to the other output";
          EXPECT_FALSE(has(e, said)) << "nothing moves to the other output";
        }
      }
      std::string log = fs::exists(root + "/launcher.log") ? testing::readText(root + "/launcher.log") : "";
      EXPECT_EQ(fs::exists(root + "/launcher.log"), toLog);
      if (toLog) {
        EXPECT_TRUE(has(log, said)) << log;
        EXPECT_TRUE(has(log, refused)) << log;
        EXPECT_TRUE(has(log, "tessaron-launcher ended with code 2")) << log;
      }
    }
  }
}

// Standard descriptors closed by the caller (a service manager, `>&-`): the
// launcher's own files (its log, its signal pipe, the game's pipes) never
// take their numbers, so a run is not mistaken for a cancelled one, a game
// never writes into the launcher's pipes, and with both outputs gone the log
// keeps every line.
TEST(Outputs, ClosedStandardDescriptorsAreNeverTakenByTheLaunchersOwnFiles) {
  testing::ReleaseHost host;
  testing::Publisher pub{host};
  pub.publish(testing::Publisher::manifest(1, "1.0", pub.game("v1", "exit=0")));
  const std::vector<std::vector<int>> closings = {{0}, {1}, {2}, {0, 1}, {1, 2}, {0, 1, 2}};
  for (const auto& closed : closings) {
    for (const std::string command : {"version", "status", "run"}) {
      std::string what = command + " with";
      for (int fd : closed) what += " " + std::to_string(fd);
      SCOPED_TRACE(what + " closed");
      TempDir dir;
      std::string root = dir / "data";
      auto isClosed = [&](int fd) { return std::find(closed.begin(), closed.end(), fd) != closed.end(); };
      // Everything the child needs is made before the fork: the host's threads
      // may hold the allocator's lock at that moment.
      std::string out = dir / "out.txt", err = dir / "err.txt", url = pub.releaseURL();
      std::vector<const char*> argv{TEST_LAUNCHER_PATH, "-root", root.c_str(),    "-manifest-url", url.c_str(), "-catalogue-url", "",
                                    "-stable-after",    "1s",    command.c_str(), nullptr};
      std::vector<std::string> env;
      for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("DISPLAY=") && !std::string_view(*e).starts_with("WAYLAND_DISPLAY=") &&
            !std::string_view(*e).starts_with("MORVALE_LAUNCHER_ROOT="))
          env.emplace_back(*e);
      // The log's place: the data folder given as the variable, as the
      // desktop's start would.
      env.push_back("MORVALE_LAUNCHER_ROOT=" + root);
      std::vector<const char*> envp;
      for (const auto& e : env) envp.push_back(e.c_str());
      envp.push_back(nullptr);
      bool close0 = isClosed(0), close1 = isClosed(1), close2 = isClosed(2);
      pid_t pid = ::fork();
      if (pid == 0) {
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::close(in);
        ::close(o);
        ::close(e);
        if (close0) ::close(0);
        if (close1) ::close(1);
        if (close2) ::close(2);
        ::execve(TEST_LAUNCHER_PATH, const_cast<char**>(argv.data()), const_cast<char**>(envp.data()));
        ::_exit(127);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << testing::readText(dir / "err.txt");
      if (command == "run") {
        EXPECT_FALSE(testing::ranLog(root, "r000001").empty()) << "the game ran";
      }
      bool logged = isClosed(1) && isClosed(2);
      std::string log = fs::exists(root + "/launcher.log") ? testing::readText(root + "/launcher.log") : "";
      EXPECT_EQ(fs::exists(root + "/launcher.log"), logged);
      if (logged) {
        EXPECT_TRUE(has(log, "tessaron-launcher ended with code 0")) << log;
        if (command == "version") {
          EXPECT_TRUE(has(log, "tessaron-launcher level 3, build 5")) << log;
        }
        if (command == "run") {
          EXPECT_TRUE(has(log, "hello from the test game")) << "the game writes where the launcher does: " << log;
        }
      }
      if (!isClosed(1) && command == "run") {
        EXPECT_TRUE(has(testing::readText(dir / "out.txt"), "hello from the test game")) << testing::readText(dir / "out.txt");
      }
    }
  }
}

// `run | head -n 1`: the reader goes away after the launcher's first line.
// A game that dies writing into the gone reader's pipe has said nothing
// about its version, which is neither written off nor confirmed.
TEST(Outputs, AReaderThatGoesAwayNeverDecidesAVersionsFate) {
  struct Case {
    std::string name, behaviour;
    bool confirmed;
  };
  for (const auto& c : std::vector<Case>{{"the game writes after a second", "exit=0 say_ms=1000", false},
                                         {"the game writes nothing", "exit=0 quiet=1 sleep_ms=300", true}}) {
    SCOPED_TRACE(c.name);
    testing::ReleaseHost host;
    testing::Publisher pub{host};
    pub.publish(testing::Publisher::manifest(1, "1.0", pub.game("v1", c.behaviour)));
    TempDir dir;
    std::string root = dir / "data";
    std::string line = fmt::format("{} -root {} -manifest-url {} -catalogue-url '' -stable-after 5s run | head -n 1 > {}",
                                   TEST_LAUNCHER_PATH, root, pub.releaseURL(), dir / "first.txt");
    ASSERT_EQ(std::system(("env -u DISPLAY -u WAYLAND_DISPLAY sh -c \"" + line + "\"").c_str()), 0);
    EXPECT_EQ(testing::readText(dir / "first.txt").find('\n'), testing::readText(dir / "first.txt").size() - 1) << "one line";
    EXPECT_FALSE(testing::ranLog(root, "r000001").empty()) << "the game ran";
    auto state = testing::readState(root);
    ASSERT_TRUE(state.Current);
    EXPECT_EQ(state.Current->Version, "1.0");
    EXPECT_TRUE(state.Bad.empty()) << "not written off";
    EXPECT_EQ(state.Current->Confirmed, c.confirmed);
  }
}

}  // namespace
}  // namespace tessaron
