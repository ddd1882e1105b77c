/*
 * Listens on a loopback port and gives each accepted connection its own thread, which reads one
 * request, records it, picks a misbehaviour if one is set, answers and closes. The file table, the
 * misbehaviour tables, the request log and the list of threads are shared under mu_, while the
 * stop flag and the proxy counter are atomic. Tests may therefore change what is served while
 * requests are running. The destructor raises the stop flag, ends the accept loop and joins the
 * threads, so none outlives the host.
 */
#include "support/release_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace tessaron::testing {

namespace {

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that has
    // gone away into an error return; without it SIGPIPE could end the whole test program.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, so the char goes through unsigned
  // char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 307:
      return "Temporary Redirect";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Connection: close matches the one request served per connection, and lets a reply without
// Content-Length end where the connection ends.
std::string head(int status, const std::vector<std::string>& headers) {
  std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& x : headers) h += x + "\r\n";
  h += "Connection: close\r\n\r\n";
  return h;
}

// Reads one request head; false when the connection ends first.
bool readRequest(int fd, Request& req) {
  std::string buf;
  char c[4096];
  // The blank line can arrive split over two reads, so the whole buffer is searched each time.
  // Bytes after it are ignored: a request body is not read.
  while (buf.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, c, sizeof c, 0);
    if (n <= 0) return false;
    buf.append(c, static_cast<std::size_t>(n));
    if (buf.size() > 65536) return false;
  }
  std::istringstream in(buf.substr(0, buf.find("\r\n\r\n")));
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream first(line);
  std::string version;
  first >> req.method >> req.path >> version;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // Names are stored in lower case for Request::header, and a repeated header keeps its last
    // value.
    req.headers[lower(line.substr(0, colon))] = value;
  }
  return true;
}

}  // namespace

ReleaseHost::ReleaseHost() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below, so several hosts
  // can run side by side.
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0)
    throw std::runtime_error("the test host cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, once the socket listens and port_ is set.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ReleaseHost::~ReleaseHost() {
  // Must be set before the socket is shut down: the accept loop leaves on a failed accept only
  // when it sees this flag.
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  ::close(listenFd_);
  // Joined before the workers, so that no new worker can be added to the list taken below.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard g(mu_);
    // The list is moved out and joined without the lock, because a worker still in serve() may
    // need mu_ to finish.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

std::string ReleaseHost::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

void ReleaseHost::file(const std::string& path, std::string content) {
  std::lock_guard g(mu_);
  files_[path] = std::move(content);
}

void ReleaseHost::push(const std::string& path, Misbehaviour m) {
  std::lock_guard g(mu_);
  queued_[path].push_back(std::move(m));
}

void ReleaseHost::always(const std::string& path, Misbehaviour m) {
  std::lock_guard g(mu_);
  always_[path] = std::move(m);
}

// Guards are asked only when neither push nor always has an answer for the path. `check` runs on
// connection threads, possibly several at once, so any state it shares needs its own protection.
void ReleaseHost::guard(const std::string& prefix, std::function<std::optional<Misbehaviour>(const Request&)> check) {
  std::lock_guard g(mu_);
  guards_.emplace_back(prefix, std::move(check));
}

// The served file stays. Guards go only on an exact match: clearing "/alpha/a" leaves a guard on
// "/alpha/" in place.
void ReleaseHost::clear(const std::string& path) {
  std::lock_guard g(mu_);
  always_.erase(path);
  queued_.erase(path);
  std::erase_if(guards_, [&](const auto& g) { return g.first == path; });
}

std::vector<Request> ReleaseHost::requests() const {
  std::lock_guard g(mu_);
  return requests_;
}

std::vector<Request> ReleaseHost::requestsFor(const std::string& path) const {
  std::vector<Request> out;
  // requests() takes mu_ and returns a copy; locking here as well would deadlock, as the mutex is
  // not recursive.
  for (const auto& r : requests())
    if (r.path == path) out.push_back(r);
  return out;
}

void ReleaseHost::forget() {
  std::lock_guard g(mu_);
  requests_.clear();
}

void ReleaseHost::acceptLoop() {
  while (!stopping_) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    // The destructor reads this list too. Finished threads stay in it until then.
    std::lock_guard g(mu_);
    workers_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void ReleaseHost::serve(int fd) {
  Request req;
  if (!readRequest(fd, req)) return;
  if (req.path.starts_with("http://")) {  // a forward proxy's request line
    ++proxied_;
    auto slash = req.path.find('/', 7);
    req.path = slash == std::string::npos ? "/" : req.path.substr(slash);
  }
  std::optional<Misbehaviour> m;
  std::optional<std::string> content;
  {
    // Recording, taking a queued misbehaviour and copying the content happen under one lock, so
    // two simultaneous requests never take the same queued entry, and a later file() call does not
    // alter a reply in progress.
    std::lock_guard g(mu_);
    requests_.push_back(req);
    auto q = queued_.find(req.path);
    if (q != queued_.end() && !q->second.empty()) {
      m = q->second.front();
      q->second.pop_front();
    } else if (auto a = always_.find(req.path); a != always_.end()) {
      m = a->second;
    }
    if (auto f = files_.find(req.path); f != files_.end()) content = f->second;
  }
  if (!m) {
    // The checks are copied and called without the lock, so a check may itself call the host. They
    // run in the order they were added, and the first answer wins.
    std::vector<std::function<std::optional<Misbehaviour>(const Request&)>> checks;
    {
      std::lock_guard g(mu_);
      for (const auto& [prefix, check] : guards_)
        if (req.path.starts_with(prefix)) checks.push_back(check);
    }
    for (const auto& check : checks)
      if (!m) m = check(req);
  }
  // Waits in steps of at most 20 ms, so that neither a stopping host nor a departed client is held
  // for the full time. MSG_PEEK looks for the end of the connection without consuming data.
  auto waitOrStop = [&](std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    while (!stopping_ && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char c;
        if (::recv(fd, &c, 1, MSG_PEEK) <= 0) return;  // the client went away
      }
    }
  };
  if (m && m->kind == Misbehaviour::Status) {
    std::string body = m->body.empty() ? reason(m->status) + "\n" : m->body;
    sendAll(fd, head(m->status, {"Content-Length: " + std::to_string(body.size()), "Content-Type: text/plain"}) + body);
    return;
  }
  if (m && m->kind == Misbehaviour::Redirect) {
    sendAll(fd, head(m->status ? m->status : 302, {"Location: " + m->location, "Content-Length: 0"}));
    return;
  }
  // Status and Redirect above work without a file; the other kinds alter the reply for a real one,
  // so for an unknown path they end here as well.
  if (!content) {
    sendAll(fd, head(404, {"Content-Length: 10"}) + "not found\n");
    return;
  }
  const std::string& data = *content;
  std::size_t from = 0;
  bool ranged = false;
  std::string range = req.header("range");
  if (range.starts_with("bytes=") && !(m && (m->kind == Misbehaviour::IgnoreRange || m->kind == Misbehaviour::IgnoreRangeNoLength))) {
    // stoull stops at the dash: "bytes=100-" on a 250-byte file gives 100, and the reply is marked
    // 100-249/250.
    from = std::stoull(range.substr(6));
    ranged = true;
    // A range starting exactly at the end is refused too, as no byte is left to send; for an empty
    // file that includes "bytes=0-".
    if (from >= data.size()) {
      sendAll(fd, head(416, {"Content-Range: bytes */" + std::to_string(data.size()), "Content-Length: 0"}));
      return;
    }
  }
  std::string_view body = std::string_view(data).substr(from);
  std::vector<std::string> headers;
  int status = ranged ? 206 : 200;
  if (m && m->kind == Misbehaviour::WrongContentRange) {
    status = 206;
    headers.push_back("Content-Range: bytes " + std::to_string(from + 1) + "-" + std::to_string(data.size() - 1) + "/" +
                      std::to_string(data.size()));
    // Drops the first byte so that the body agrees with the shifted header: asked for 100 of 250
    // bytes, the reply says 101-249 and carries 149 bytes. Only the start differs from what was
    // asked.
    body = body.substr(std::min<std::size_t>(1, body.size()));
  } else if (ranged) {
    headers.push_back("Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(data.size() - 1) + "/" +
                      std::to_string(data.size()));
  }
  bool noLength = m && (m->kind == Misbehaviour::IgnoreRangeNoLength || m->kind == Misbehaviour::MoreBytes);
  if (m && m->kind == Misbehaviour::WrongLength)
    headers.push_back("Content-Length: " + std::to_string(body.size() + m->bytes));
  else if (!noLength)
    headers.push_back("Content-Length: " + std::to_string(body.size()));
  headers.push_back("Content-Type: application/octet-stream");
  if (!sendAll(fd, head(status, headers))) return;
  if (!m) {
    sendAll(fd, body);
    return;
  }
  switch (m->kind) {
    case Misbehaviour::DropAfter:
      // A count beyond the body is cut to its size, so the whole body is sent before the
      // connection closes.
      sendAll(fd, body.substr(0, std::min(m->bytes, body.size())));
      ::shutdown(fd, SHUT_RDWR);
      return;
    case Misbehaviour::Stall:
      sendAll(fd, body.substr(0, std::min(m->bytes, body.size())));
      waitOrStop(m->wait);
      return;
    case Misbehaviour::HeadersThenNothing:
      waitOrStop(m->wait);
      return;
    case Misbehaviour::Trickle:
      // `bytes` must be above zero for the loop to advance. A 10-byte body at 4 goes out as 4, 4
      // and 2, with a pause after each piece.
      for (std::size_t i = 0; i < body.size() && !stopping_; i += m->bytes) {
        if (!sendAll(fd, body.substr(i, m->bytes))) return;
        std::this_thread::sleep_for(m->wait);
      }
      return;
    case Misbehaviour::MoreBytes:
      sendAll(fd, body);
      sendAll(fd, std::string(m->bytes, 'X'));
      return;
    // The remaining kinds have already changed the status or headers, so the body goes out
    // unaltered.
    default:
      sendAll(fd, body);
      return;
  }
}

}  // namespace tessaron::testing
