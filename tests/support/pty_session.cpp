/*
 * Starts a program on a new pseudo-terminal and works it through the master side. pump() is the
 * one place that reads, adding output to screen_; expect() and wait() call it in short steps while
 * they watch their deadlines. expect() moves seen_ forward, so its calls must follow the order in
 * which the texts appear. code_ holds the exit code once wait() has collected the process.
 */
#include "support/pty_session.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tessaron::testing {

PtySession::PtySession(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::optional<std::string>>& env) {
  std::vector<std::string> envList;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!env.count(entry.substr(0, entry.find('=')))) envList.push_back(entry);
  }
  for (const auto& [k, v] : env)
    if (v) envList.push_back(k + "=" + *v);
  std::vector<std::string> argList{program};
  argList.insert(argList.end(), args.begin(), args.end());
  // The argument and environment lists are complete before the fork, so the child has nothing to
  // do but execve.
  std::vector<char*> argv, envp;
  for (auto& a : argList) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envList) envp.push_back(e.data());
  envp.push_back(nullptr);

  // 24 rows and 200 columns.
  winsize ws{24, 200, 0, 0};
  pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  // The child gets here with 0. execve returns only when it fails, and wait() then answers 127.
  if (pid_ == 0) {
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
}

PtySession::~PtySession() {
  if (!code_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

void PtySession::pump(std::chrono::milliseconds wait) {
  pollfd p{master_, POLLIN, 0};
  // One poll and at most one read, so callers must loop. At the end of the terminal the read gives
  // nothing and the screen stays as it is.
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
  char buf[4096];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n > 0) screen_.append(buf, static_cast<std::size_t>(n));
}

bool PtySession::expect(const std::string& text, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // On "Name: Name: " the first search for "Name:" finds 0 and sets seen_ to 5; the second finds
    // 6 and sets it to 11.
    if (auto at = screen_.find(text, seen_); at != std::string::npos) {
      seen_ = at + text.size();
      return true;
    }
    // Checked after the search, so text that is already there is found even with a zero timeout.
    if (std::chrono::steady_clock::now() > end) return false;
    pump(std::chrono::milliseconds(20));
  }
}

void PtySession::type(const std::string& text) {
  std::string_view rest = text;
  // A write may take only part of the text; the rest is sent in further rounds.
  while (!rest.empty()) {
    ssize_t n = ::write(master_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool PtySession::echoOn() const {
  termios t{};
  // A terminal that can't be read counts as echo off.
  if (::tcgetattr(master_, &t) != 0) return false;
  return (t.c_lflag & ECHO) != 0;
}

bool PtySession::waitEcho(bool on, std::chrono::milliseconds timeout) const {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (echoOn() != on) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int PtySession::wait(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!code_) {
    // Reading goes on while waiting, since a program whose terminal buffer is full would block and
    // not end.
    pump(std::chrono::milliseconds(20));
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    // -2 means still running, apart from -1 for a signal; the caller may wait again.
    if (std::chrono::steady_clock::now() > end) return -2;
  }
  for (int i = 0; i < 5; ++i) pump(std::chrono::milliseconds(10));  // what is left on the screen
  return *code_;
}

}  // namespace tessaron::testing
