// A real HTTP/1.1 server on 127.0.0.1 for the tests: it serves files with
// Range support, can be told to misbehave per request, and records every
// request it received.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaron::testing {

struct Request {
  std::string method, path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// What the host does with one request for a path.
struct Misbehaviour {
  enum Kind {
    Status,               // answer `status` with a short body
    Redirect,             // answer `status` (302 by default) with Location: `location`
    DropAfter,            // serve normally but close the connection after `bytes` body bytes
    Stall,                // send the head and `bytes` body bytes, then nothing for `wait`
    HeadersThenNothing,   // send the head and nothing more for `wait`
    Trickle,              // send the body `bytes` at a time, `wait` apart
    IgnoreRange,          // answer 200 with the whole file whatever Range asks
    IgnoreRangeNoLength,  // the same without Content-Length (the body ends with the connection)
    WrongContentRange,    // answer 206 with a Content-Range that starts elsewhere
    MoreBytes,            // send `bytes` extra bytes after the file (no Content-Length)
    WrongLength,          // answer 200 with a Content-Length `bytes` larger than the file
  };
  Kind kind = Status;
  int status = 0;
  std::string location;
  std::size_t bytes = 0;
  std::chrono::milliseconds wait{0};
  std::string body;

  static Misbehaviour of(Kind k, std::size_t bytes = 0, std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    Misbehaviour m;
    m.kind = k;
    m.bytes = bytes;
    m.wait = wait;
    return m;
  }
  static Misbehaviour answer(int status, std::string body = {}) {
    Misbehaviour m;
    m.status = status;
    m.body = std::move(body);
    return m;
  }
  static Misbehaviour redirect(int status, std::string location) {
    Misbehaviour m;
    m.kind = Redirect;
    m.status = status;
    m.location = std::move(location);
    return m;
  }
};

class ReleaseHost {
 public:
  ReleaseHost();
  ~ReleaseHost();
  ReleaseHost(const ReleaseHost&) = delete;
  ReleaseHost& operator=(const ReleaseHost&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;

  void file(const std::string& path, std::string content);
  // The next request for `path` gets this misbehaviour (queued in order).
  void push(const std::string& path, Misbehaviour m);
  // Every request for `path` gets this, until cleared.
  void always(const std::string& path, Misbehaviour m);
  // Ends what push, always and guard (of this very prefix) set for `path`.
  void clear(const std::string& path);
  // Requests for paths that begin with `prefix` are first shown to `check`; a
  // misbehaviour it answers is served instead (a refused grant, say).
  void guard(const std::string& prefix, std::function<std::optional<Misbehaviour>(const Request&)> check);

  std::vector<Request> requests() const;
  std::vector<Request> requestsFor(const std::string& path) const;
  void forget();

  // Acts as a forward proxy too: a request line with a full http:// address is
  // served from this host's files, and counted here.
  int proxied() const { return proxied_; }

 private:
  void acceptLoop();
  void serve(int fd);

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> proxied_{0};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> workers_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::deque<Misbehaviour>> queued_;
  std::map<std::string, Misbehaviour> always_;
  std::vector<std::pair<std::string, std::function<std::optional<Misbehaviour>(const Request&)>>> guards_;
  std::vector<Request> requests_;
};

}  // namespace tessaron::testing
