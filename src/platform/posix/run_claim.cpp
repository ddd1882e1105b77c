#include "platform/run_claim.h"

#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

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

// The socket lives in the abstract namespace, so its address fits whatever
// the folder's length (a path beside a long data folder's lock would not),
// and nothing is left on disk. Anyone may take a name there, so the name
// holds a random key the holder writes into its lock file, which only this
// user can read: another user can't take the name first, not knowing it
// (the names in use can be listed, so each side still checks the other is
// this user).
socklen_t socketAddress(const std::string& name, const std::string& key, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  std::string abstractName = "tessaron-launcher-" + std::to_string(::geteuid()) + "-" + name + "-" + key;
  if (abstractName.size() + 1 > sizeof a.sun_path) return 0;
  std::memcpy(a.sun_path + 1, abstractName.data(), abstractName.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName.size());
}

constexpr std::size_t kKeyBytes = 16;

std::string newKey() {
  unsigned char bytes[kKeyBytes];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The key the holder wrote, when it has written one.
std::string keyIn(const std::string& lockPath) {
  auto text = readFile(lockPath, 64);
  if (!text || text->size() != 2 * kKeyBytes || text->find_first_not_of("0123456789abcdef") != std::string::npos) return {};
  return *text;
}

bool writeKey(int fd, const std::string& key) {
  return ::ftruncate(fd, 0) == 0 && ::pwrite(fd, key.data(), key.size(), 0) == static_cast<ssize_t>(key.size());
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
  // A connection that has not yet asked: it gets a second to ask, and at
  // most kAsking wait at once, so idle ones never hold up a real request.
  struct Asking {
    int fd;
    std::chrono::steady_clock::time_point until;
    std::string got;
  };
  static constexpr std::size_t kAsking = 32;

  void serve() {
    std::vector<Asking> asking;
    auto drop = [&](std::size_t i) {
      ::close(asking[i].fd);
      asking.erase(asking.begin() + static_cast<std::ptrdiff_t>(i));
    };
    while (!stop_) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (const auto& a : asking) fds.push_back({a.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 100) < 0) continue;
      // What the connections said (from the end, so erasing keeps indices).
      for (std::size_t i = asking.size(); i-- > 0;) {
        if (fds[i + 1].revents == 0) continue;
        char buf[16];
        ssize_t n = ::read(asking[i].fd, buf, sizeof buf);
        if (n <= 0) {
          drop(i);
          continue;
        }
        asking[i].got.append(buf, static_cast<std::size_t>(n));
        if (asking[i].got.starts_with("forward")) {
          const char* answer = forward_ && forward_() ? "yes\n" : "no\n";
          (void)!::write(asking[i].fd, answer, std::strlen(answer));
          drop(i);
        } else if (asking[i].got.size() >= 16) {
          drop(i);
        }
      }
      auto now = std::chrono::steady_clock::now();
      for (std::size_t i = asking.size(); i-- > 0;)
        if (asking[i].until <= now) drop(i);
      if (fds[0].revents & POLLIN) {
        for (;;) {
          int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (c < 0) break;
          if (!sameUser(c)) {
            ::close(c);
            continue;
          }
          if (asking.size() >= kAsking) drop(0);
          asking.push_back({c, now + std::chrono::seconds(1), {}});
        }
      }
    }
    for (const auto& a : asking) ::close(a.fd);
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
  std::string key = newKey();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un a;
  socklen_t len = socketAddress(name, key, a);
  bool listening = fd >= 0 && len != 0 && !key.empty() && ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd, 64) == 0 &&
                   writeKey(lock->fd(), key);
  if (!listening && fd >= 0) {
    ::close(fd);
    fd = -1;
  }
  return {false, std::make_unique<PosixClaim>(std::move(*lock), fd, std::move(forward))};
}

bool bringRunForward(const std::string& name, const std::string& fallbackDir, Duration wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  std::string lockPath = joinPath(claimDir(fallbackDir), name + ".lock");
  for (;;) {
    // Read again each time: the holder writes its key once it listens.
    std::string key = keyIn(lockPath);
    int fd = key.empty() ? -1 : ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a;
    socklen_t len = key.empty() ? 0 : socketAddress(name, key, a);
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
