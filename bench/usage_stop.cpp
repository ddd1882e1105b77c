// What usage data costs at a launcher's end: the time Stop takes with a
// service that answers at once, one that never answers, and none reachable,
// against a launcher without usage data (which has nothing to stop). Each
// run records one play session first, as a game's end does, signed in.
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher/account/account.h"
#include "launcher/usage/usage.h"

using namespace tessaron;
using namespace std::chrono;

namespace {

// A listener on 127.0.0.1 that answers every request with `answer`, or
// takes the connection and never answers when `answer` is empty.
struct Service {
  int fd = -1;
  int port = 0;
  std::atomic<bool> done{false};
  std::vector<int> held;
  std::thread t;
  explicit Service(std::string answer) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 64);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    t = std::thread([this, answer] {
      while (!done) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) break;
        if (answer.empty()) {
          held.push_back(c);
          continue;
        }
        char buf[65536];
        ::recv(c, buf, sizeof buf, 0);
        ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~Service() {
    done = true;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    t.join();
    for (int c : held) ::close(c);
  }
};

double stopMs(const std::string& hub, bool withReporter) {
  auto dir = std::filesystem::temp_directory_path() / fmt::format("usage-bench-{}", ::getpid());
  std::filesystem::remove_all(dir);
  auto t0 = steady_clock::now();
  if (withReporter) {
    // Signed in, so that the session is sent and not only kept.
    auto account = std::make_shared<launcher::Account>();
    account->Root = dir.string();
    std::filesystem::create_directories(dir);
    if (!account->keep("ses_" + std::string(43, 'A'), time_point_cast<SysTime::duration>(system_clock::now() + hours(1)))) std::abort();
    launcher::UsageOptions o;
    o.account = account;
    o.Root = dir.string();
    o.Hub = hub;
    o.Build = 5;
    auto u = launcher::NewUsage(o);
    if (!u) std::abort();
    u->Start();
    u->session({"morvale", "1.0", 1000, "clean"});
    t0 = steady_clock::now();
    u->Stop(seconds(2));
  }
  double ms = duration<double, std::milli>(steady_clock::now() - t0).count();
  std::filesystem::remove_all(dir);
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  Service answering("HTTP/1.1 202 Accepted\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  Service silent("");
  struct Case {
    std::string name, hub;
    bool reporter;
  };
  std::vector<Case> cases = {
      {"no usage data (the shipped build)", "", false},
      {"a service that answers at once", fmt::format("http://127.0.0.1:{}", answering.port), true},
      {"a service that never answers", fmt::format("http://127.0.0.1:{}", silent.port), true},
      {"no service listening", "http://127.0.0.1:1", true},
  };
  fmt::print("the launcher's end with usage data: Stop after one recorded session, median of {} runs\n", runs);
  double base = 0;
  for (const auto& c : cases) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) ms.push_back(stopMs(c.hub, c.reporter));
    double m = median(ms);
    if (!c.reporter) base = m;
    fmt::print("  {:<36} {:8.2f} ms  (+{:.2f} ms over the shipped build; the limit is 2000 ms)\n", c.name, m, m - base);
  }
}
