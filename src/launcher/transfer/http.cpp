#include "launcher/transfer/http.h"

#include <curl/curl.h>
#include <fmt/format.h>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "launcher/errors/errors.h"
#include "launcher/errors/http_status_error.h"

namespace tessaron::launcher {

std::optional<std::string> Answer::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return std::nullopt;
}

Status checkRedirect(const URL& first, const URL& next, int requestsSoFar) {
  if (requestsSoFar >= 5) return failure(Error::make("too many redirects"));
  if (auto r = secureURL(next); !r) return r;
  if (!isLoopback(first.host) && isLoopback(next.host)) return failure(withDetail(ErrInsecureURL, "redirect to this computer"));
  return {};
}

Error wrapNet(const Error& err) {
  if (is(err, ErrRefused) || is(err, ErrCancelled) || is(err, ErrUnsafeHeader)) return err;
  if (is(err, ErrUnreachable)) return err;
  return withCause(ErrUnreachable, err.text());
}

bool retryable(const Error& err) {
  if (const auto* s = as<httpStatusError>(err)) return s->retryable();
  return is(err, ErrUnreachable);
}

namespace {

std::once_flag curlInit;

using Clock = std::chrono::steady_clock;

// What one curl transfer is doing, shared with its callbacks.
struct Transfer {
  const Scope* scope = nullptr;
  const ExchangeLimits* limits = nullptr;
  const ClientSettings* settings = nullptr;
  const HeadFn* onHead = nullptr;
  const BodyFn* onBody = nullptr;
  const URL* url = nullptr;
  Answer answer;
  bool final = false;     // this answer is the one whose body we want
  bool headDone = false;  // the head callback ran
  Clock::time_point start, lastByte;
  std::optional<Error> abort;  // why a callback stopped the transfer
  std::optional<std::string> location;
  bool guardLoopback = false;  // refuse a connection that lands on this computer
  Clock::time_point headAt;    // when the final answer's head arrived
  std::int64_t bodyBytes = 0;  // the final answer's body bytes so far
  bool follow = true;
};

// The method as the error texts name it: "Get", "Post".
std::string verb(const std::string& method) {
  std::string v = toLowerASCII(method);
  if (!v.empty()) v[0] = static_cast<char>(v[0] - 'a' + 'A');
  return v;
}

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return std::string(s);
}

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {  // a new answer (after a 1xx, or the only one)
    t->answer.headers.clear();
    t->answer.status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) t->answer.status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    int st = t->answer.status;
    if (st >= 100 && st < 200) return size * n;
    if (t->follow && isRedirect(st)) {
      // A redirect without a place to go is an answer like any other: its
      // status is the error, not a hop to the same site.
      t->location = t->answer.header("location");
      if (t->location && t->location->empty()) t->location.reset();
      if (t->location) return size * n;
    }
    t->final = true;
    t->headDone = true;
    t->lastByte = t->headAt = Clock::now();  // the stall timer runs from the head on
    t->answer.url = *t->url;
    if (*t->onHead) {
      if (auto r = (*t->onHead)(t->answer); !r) {
        t->abort = r.error();
        return 0;
      }
    }
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name = toLowerASCII(trim(line.substr(0, colon)));
    t->answer.headers.emplace_back(std::move(name), trim(line.substr(colon + 1)));
  }
  return size * n;
}

// Holds the body to the speed limit: once the bytes so far are ahead of the
// limit since the head arrived, waits until they are not. libcurl's own limit
// averages over seconds and lets a short download through at full speed.
bool pace(Transfer* t, std::size_t len) {
  if (t->limits->budget) {
    if (t->limits->budget->take(*t->scope, static_cast<std::int64_t>(len))) return true;
    t->abort = t->scope->err();
    return false;
  }
  std::int64_t rate = t->limits->maxBytesPerSecond;
  if (rate <= 0) return true;
  t->bodyBytes += static_cast<std::int64_t>(len);
  auto due =
      t->headAt + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(static_cast<double>(t->bodyBytes) / rate));
  auto now = Clock::now();
  if (due > now && !t->scope->waitFor(due - now)) {
    t->abort = t->scope->err();
    return false;
  }
  return true;
}

std::size_t onData(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (!t->final) return len;  // a redirect's body is thrown away
  if (!pace(t, len)) return 0;
  t->lastByte = Clock::now();
  if (*t->onBody) {
    if (auto r = (*t->onBody)(std::string_view(data, len)); !r) {
      t->abort = r.error();
      return 0;
    }
  }
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  auto now = Clock::now();
  if (t->scope->cancelled()) {
    t->abort = t->scope->err();
    return 1;
  }
  if (t->limits->deadline && now > *t->limits->deadline) {
    t->abort = Error::make("the exchange took longer than its time limit (context deadline exceeded)");
    return 1;
  }
  if (!t->headDone && !t->location && now - t->start > t->settings->headerTimeout) {
    t->abort = Error::make(fmt::format("timeout awaiting response headers ({})", formatDuration(t->settings->headerTimeout)));
    return 1;
  }
  if (t->headDone && t->limits->stall.count() > 0 && now - t->lastByte > t->limits->stall) {
    t->abort = withCause(ErrUnreachable, fmt::format("the transfer stalled for {}", formatDuration(t->limits->stall)));
    return 1;
  }
  return 0;
}

// Opens each connection's socket, after the name is resolved and before any
// byte is sent: the one place where the real address is known.
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* a) {
  auto* t = static_cast<Transfer*>(user);
  if (t->guardLoopback) {
    bool home = false;
    if (a->family == AF_INET && a->addrlen >= sizeof(sockaddr_in)) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&a->addr);
      home = isLoopbackAddress(reinterpret_cast<const unsigned char*>(&in->sin_addr), false);
    } else if (a->family == AF_INET6 && a->addrlen >= sizeof(sockaddr_in6)) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a->addr);
      home = isLoopbackAddress(in6->sin6_addr.s6_addr, true);
    }
    if (home) {
      t->abort = withDetail(ErrInsecureURL, fmt::format("redirect to a name that leads to this computer: {}", t->url->host));
      return CURL_SOCKET_BAD;
    }
  }
#ifdef _WIN32
  // Windows sockets are never inherited by a started program.
  return ::socket(a->family, a->socktype, a->protocol);
#else
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
#endif
}

// Whether curl takes a proxy from the environment for this scheme: then the
// connection goes to the proxy, which is where the guard above would look.
bool proxyFor(const std::string& scheme) {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  if (set("all_proxy") || set("ALL_PROXY")) return true;
  if (scheme == "https") return set("https_proxy") || set("HTTPS_PROXY");
  return set("http_proxy");
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

}  // namespace

Status exchange(const Scope& scope, const ClientSettings& settings, const URL& url, const Headers& headers, const ExchangeLimits& limits,
                const HeadFn& onHead, const BodyFn& onBody, const RequestOptions& options) {
  std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  URL current = url;
  for (int requests = 1;; ++requests) {
    if (scope.cancelled()) return failure(scope.err());
    Easy easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) return failure(Error::make("the HTTP client could not start"));
    // Only the headers we name: no Accept, no Expect.
    Headers all = headers;
    if (options.hopHeaders) {
      auto extra = options.hopHeaders(current);
      if (!extra) return failure(extra.error());
      all.insert(all.end(), extra->begin(), extra->end());
    }
    // Every header is made here, so this is where a value from outside (a
    // session token, a grant) is checked: a line break in one would add
    // headers, or a whole request, to what is sent.
    for (const auto& [k, v] : all)
      if (!headerValue(k, v)) return failure(withDetail(ErrUnsafeHeader, k));
    curl_slist* raw = curl_slist_append(nullptr, "Accept:");
    if (options.method != "GET") {
      raw = curl_slist_append(raw, "Expect:");
      // A request without a body says nothing of a type (the client would name a form).
      bool typed = std::any_of(all.begin(), all.end(), [](const auto& h) { return toLowerASCII(h.first) == "content-type"; });
      if (!typed) raw = curl_slist_append(raw, "Content-Type:");
    }
    for (const auto& [k, v] : all) raw = curl_slist_append(raw, (k + ": " + v).c_str());
    Slist list(raw, curl_slist_free_all);

    Transfer t;
    t.scope = &scope;
    t.limits = &limits;
    t.settings = &settings;
    t.onHead = &onHead;
    t.onBody = &onBody;
    t.url = &current;
    t.start = t.lastByte = t.headAt = Clock::now();
    t.follow = options.followRedirects;
    t.guardLoopback = requests > 1 && !isLoopback(url.host) && !proxyFor(current.scheme);
    Slist resolve(nullptr, curl_slist_free_all);
    for (const auto& entry : settings.resolve) resolve.reset(curl_slist_append(resolve.release(), entry.c_str()));
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, current.text.c_str());
    if (options.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, options.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.body.size()));
      if (options.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, options.method.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(settings.connectTimeout).count()));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    long ka = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(settings.keepAlive).count());
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, ka);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, ka);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 2L * 1024L * 1024L);
    if (std::int64_t rate = limits.budget ? limits.budget->rate() : limits.maxBytesPerSecond; rate > 0) {
      // A quarter second's worth at a time keeps the pacing in onData smooth.
      long buffer = static_cast<long>(std::clamp<std::int64_t>(rate / 4, 1024, 2L * 1024 * 1024));
      curl_easy_setopt(h, CURLOPT_BUFFERSIZE, buffer);
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
    if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
    if (!settings.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings.caFile.c_str());
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

    CURLcode rc = curl_easy_perform(h);
    if (t.abort) return failure(*t.abort);
    if (rc != CURLE_OK) {
      std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      return failure(Error::make(fmt::format("{} {}: {}", verb(options.method), quote(current.redacted()), why)));
    }
    if (t.final) {
      if (!t.headDone && onHead) {  // an answer with no header end seen (should not happen)
        t.answer.url = current;
        if (auto r = onHead(t.answer); !r) return r;
      }
      return {};
    }
    if (!t.location) return failure(Error::make(fmt::format("Get {}: the server sent no answer", quote(current.redacted()))));
    auto next = resolveURL(current.text, *t.location);
    if (!next)
      return failure(
          Error::make(fmt::format("Get {}: a redirect to an unreadable address: {}", quote(current.redacted()), next.error().text())));
    if (auto r = checkRedirect(url, *next, requests); !r)
      return failure(Error::wrap(fmt::format("Get {}: {}", quote(next->redacted()), r.error().text()), r.error()));
    current = *next;
  }
}

}  // namespace tessaron::launcher
