// Where the launcher's words go for every kind of standard output and
// standard error a caller can give it: a terminal, a pipe, a file, the null
// device or a socket (a desktop session's journal).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

enum class Kind { Terminal, Pipe, File, Null, Socket };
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
  }
  return "?";
}
bool lost(Kind k) { return k == Kind::Null || k == Kind::Socket; }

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
    ::dup2(out, 1);
    ::dup2(err, 2);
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
  const Kind kinds[] = {Kind::Terminal, Kind::Pipe, Kind::File, Kind::Null, Kind::Socket};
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
          EXPECT_EQ(has(o, said), code == 0 && outKind != Kind::Null) << o;
          EXPECT_EQ(has(e, refused), code == 2 && errKind != Kind::Null) << e;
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

}  // namespace
}  // namespace tessaron
