#include "platform/run_claim.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>

#include "platform/files.h"
#include "platform/lock.h"
#include "platform/system.h"

namespace tessaron::platform {

namespace {

std::string claimDir(const std::string& fallbackDir) {
  auto runtime = getEnv("XDG_RUNTIME_DIR");
  if (runtime && !runtime->empty() && runtime->front() == '/') return *runtime;
  return fallbackDir;
}

// The socket lives in the abstract namespace, named for the user and the
// claim, so its address fits whatever the folder's length (a path beside a
// long data folder's lock would not), and nothing is left on disk. Anyone
// may take a name there, so each side checks the other is this user.
socklen_t socketAddress(const std::string& name, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  std::string abstractName = "tessaron-launcher-" + std::to_string(::geteuid()) + "-" + name;
  if (abstractName.size() + 1 > sizeof a.sun_path) return 0;
  std::memcpy(a.sun_path + 1, abstractName.data(), abstractName.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName.size());
}

// A peer of another user is not answered.
bool sameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

class PosixClaim final : public RunClaim {
 public:
  PosixClaim(LockFile lock, int listenFd, std::function<bool()> forward)
      : lock_(std::move(lock)), listen_(listenFd), forward_(std::move(forward)) {
    if (listen_ >= 0) server_ = std::thread([this] { serve(); });
  }
  ~PosixClaim() override {
    stop_ = true;
    if (server_.joinable()) server_.join();
    if (listen_ >= 0) ::close(listen_);
    lock_.unlock();
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      char buf[16] = {0};
      pollfd q{c, POLLIN, 0};
      if (sameUser(c) && ::poll(&q, 1, 1000) > 0 && ::read(c, buf, sizeof buf - 1) > 0 && std::strncmp(buf, "forward", 7) == 0) {
        const char* answer = forward_ && forward_() ? "yes\n" : "no\n";
        (void)!::write(c, answer, std::strlen(answer));
      }
      ::close(c);
    }
  }

  LockFile lock_;
  int listen_;
  std::function<bool()> forward_;
  std::atomic<bool> stop_{false};
  std::thread server_;
};

}  // namespace

ClaimAnswer claimRun(const std::string& name, const std::string& fallbackDir, std::function<bool()> forward) {
  std::string dir = claimDir(fallbackDir);
  auto lock = LockFile::open(joinPath(dir, name + ".lock"));
  if (!lock) return {};
  auto taken = lock->tryLock();
  if (!taken) return {};
  if (!*taken) return {true, nullptr};

  // An abstract socket goes with the process that made it: none is stale.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a;
  socklen_t len = socketAddress(name, a);
  bool listening = fd >= 0 && len != 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd, 4) == 0;
  if (!listening && fd >= 0) {
    ::close(fd);
    fd = -1;
  }
  return {false, std::make_unique<PosixClaim>(std::move(*lock), fd, std::move(forward))};
}

bool bringRunForward(const std::string& name, const std::string&, Duration wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a;
    socklen_t len = socketAddress(name, a);
    if (fd >= 0 && len != 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && sameUser(fd) &&
        ::write(fd, "forward\n", 8) == 8) {
      char buf[8] = {0};
      pollfd p{fd, POLLIN, 0};
      bool yes = ::poll(&p, 1, 2000) > 0 && ::read(fd, buf, sizeof buf - 1) > 0 && std::strncmp(buf, "yes", 3) == 0;
      ::close(fd);
      if (yes) return true;
    } else if (fd >= 0) {
      ::close(fd);
    }
    if (std::chrono::steady_clock::now() + std::chrono::milliseconds(100) > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace tessaron::platform
