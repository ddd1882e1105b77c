#include "platform/system.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/files.h"

namespace tessaron::platform {

std::string_view systemName() { return "linux"; }

std::string_view platformName() {
#if defined(__x86_64__)
  return "linux-amd64";
#elif defined(__aarch64__)
  return "linux-arm64";
#else
  return "linux-unknown";
#endif
}

std::string executablePath() {
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  // readlink adds no terminating null, so the length must come from n.
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::optional<std::string> realPath(const std::string& path) {
  // Given no buffer, realpath allocates the result, which is freed below. It fails when the path
  // doesn't exist.
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

std::optional<std::string> getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

Result<std::string> homeDir() {
  // An empty HOME counts as unset and leads to the user database.
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // A zero return with found null means the user has no entry. pw_dir points into buf, so it is
  // copied before buf goes.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return std::string(found->pw_dir);
  return failure(Error::make("$HOME is not defined"));
}

namespace {
int signalPipe[2] = {-1, -1};
volatile sig_atomic_t sessionStop = 0;

extern "C" void onSignal(int signo) {
  // The handler can run between a failed call and the reading of its errno, so that value is put
  // back.
  int saved = errno;
  // Ctrl-C cancels too but doesn't count as a stop by the session. The flag is never cleared.
  if (signo != SIGINT) sessionStop = 1;
  char b = 1;
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &b, 1);
  errno = saved;
}
}  // namespace

struct SignalWatch::Impl {
  struct sigaction oldInt {
  }, oldTerm{}, oldHup{};
  std::thread watcher;
};

SignalWatch::SignalWatch(Scope scope) : impl_(new Impl) {
  // Without a pipe no handler is installed and no thread started, which the destructor recognises
  // by the watcher not being joinable.
  if (::pipe2(signalPipe, O_CLOEXEC) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // Calls that can be restarted go on after the handler instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &impl_->oldInt);
  ::sigaction(SIGTERM, &sa, &impl_->oldTerm);
  ::sigaction(SIGHUP, &sa, &impl_->oldHup);
  int readEnd = signalPipe[0];
  impl_->watcher = std::thread([scope, readEnd] {
    for (;;) {
      char b = 0;
      ssize_t n = ::read(readEnd, &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || b == 0) return;  // closed, or told to stop
      scope.cancel();
    }
  });
}

bool stoppedBySession() { return sessionStop != 0; }

std::string bootId() {
  auto text = readFile("/proc/sys/kernel/random/boot_id", 64);
  if (!text) return {};
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  return *text;
}

SignalWatch::~SignalWatch() {
  if (impl_->watcher.joinable()) {
    ::sigaction(SIGINT, &impl_->oldInt, nullptr);
    ::sigaction(SIGTERM, &impl_->oldTerm, nullptr);
    ::sigaction(SIGHUP, &impl_->oldHup, nullptr);
    // The old handlers are back by now, so no new signal writes here. The zero byte ends the
    // watcher, and only after the join may the pipe be closed.
    char stop = 0;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &stop, 1);
    impl_->watcher.join();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
  }
  delete impl_;
}

}  // namespace tessaron::platform
