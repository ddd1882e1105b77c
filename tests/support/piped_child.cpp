/*
 * Starts a program with pipes as its standard input and output and keeps the test's end of each.
 * send() writes a line, readLine() gathers output in a buffer and hands it out line by line, and
 * finish() or the destructor closes the input and collects the process. code_ is set once the
 * process has been collected, which keeps it from being signalled or waited for again.
 */
#include "support/piped_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace tessaron::testing {

std::unique_ptr<PipedChild> PipedChild::start(const std::string& path, const std::vector<std::string>& args,
                                              const std::map<std::string, std::optional<std::string>>& env) {
  int in[2], out[2];
  // Close-on-exec keeps the child from inheriting the original four descriptors. With its own copy
  // of in[1] it would not see its input end when the test closes it.
  if (pipe2(in, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return nullptr;
  }
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // Names found in `env` are left out here and those with a value are added below, so one with
    // nullopt ends up absent.
    if (!env.count(entry.substr(0, entry.find('=')))) envText.push_back(entry);
  }
  for (const auto& [name, value] : env)
    if (value) envText.push_back(name + "=" + *value);
  std::vector<std::string> argText{path};
  argText.insert(argText.end(), args.begin(), args.end());
  // The pointers lead into the strings themselves, so both vectors must stay unchanged until the
  // spawn is done.
  auto pointers = [](std::vector<std::string>& v) {
    std::vector<char*> p;
    for (auto& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
  };
  auto argv = pointers(argText);
  auto envp = pointers(envText);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made on 0 and 1 do not carry close-on-exec, so these two survive into the program.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The child's ends are closed here whether or not the spawn worked. If out[1] stayed open,
  // readLine() could not see the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return nullptr;
  }
  std::unique_ptr<PipedChild> c(new PipedChild);
  c->pid_ = pid;
  c->in_ = in[1];
  c->out_ = out[0];
  return c;
}

PipedChild::~PipedChild() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
  if (!code_) {
    // Up to 50 rounds of 20 ms, about one second, before the kill.
    for (int i = 0; i < 50 && !code_; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_)
        code_ = 0;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (out_ >= 0) ::close(out_);
}

void PipedChild::send(const std::string& line) {
  std::string text = line + "\n";
  if (in_ >= 0 && ::write(in_, text.data(), text.size()) < 0) {
    // It ended; what it printed tells the test why.
  }
}

std::optional<std::string> PipedChild::readLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto nl = buffered_.find('\n');
    // One read can bring several lines, so the buffer is searched before reading more: "a\nb"
    // answers "a" and keeps "b" for later.
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check above.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    // Text without a closing newline stays in the buffer and is not answered.
    if (n <= 0) return std::nullopt;
    buffered_.append(buf, static_cast<std::size_t>(n));
  }
}

void PipedChild::terminate() {
  // Once collected, the process id may belong to another process.
  if (!code_) kill(pid_, SIGTERM);
}

int PipedChild::finish() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
  if (!code_) {
    int status = 0;
    waitpid(pid_, &status, 0);
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return *code_;
}

}  // namespace tessaron::testing
