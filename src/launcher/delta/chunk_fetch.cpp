#include "launcher/delta/chunk_fetch.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

#include "launcher/delta/chunk_codec.h"
#include "launcher/delta/chunk_files.h"
#include "launcher/delta/chunk_index.h"
#include "launcher/errors/errors.h"
#include "launcher/errors/http_status_error.h"
#include "launcher/release/crypto.h"
#include "platform/files.h"

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace tessaron::launcher::delta {

namespace {

using Clock = std::chrono::steady_clock;

// At most this many chunks in flight: over HTTP/1.1 one connection each,
// over HTTP/2 streams of one connection. With chunks of 32 KiB, fewer leave
// a line of 20 ms to the host idle between answers.
constexpr int kInFlight = 16;

std::once_flag curlReady;

struct Shared {
  const Scope* scope = nullptr;
  std::int64_t limit = 0;
  SpeedBudget* budget = nullptr;  // the launcher's shared limit, when it has one
  Clock::time_point start;
  std::int64_t bytes = 0;
  Clock::time_point lastByte;  // when the store last sent a body byte
  const std::function<void(std::int64_t)>* onBytes = nullptr;
  std::optional<Error> cancelled;
};

struct Job {
  std::size_t want = 0;  // index into the wants
  int attempt = 0;
  Clock::time_point notBefore;
  bool patch = false;  // the chunk's patch rather than the chunk
  bool fresh = false;  // past any cached copy: the last one was damaged
};

struct Transfer {
  Shared* shared = nullptr;
  std::string body;
  std::int64_t cap = 0;
  bool tooLarge = false;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  Job job;
  std::string url;
};

std::size_t onData(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (static_cast<std::int64_t>(t->body.size() + len) > t->cap) {
    t->tooLarge = true;
    return 0;
  }
  t->body.append(data, len);
  Shared& s = *t->shared;
  s.lastByte = Clock::now();
  // Only a chunk's bytes count as fetched, not an error page.
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return len;
  s.bytes += static_cast<std::int64_t>(len);
  if (*s.onBytes) (*s.onBytes)(static_cast<std::int64_t>(len));
  // One limit for the whole link: the bytes of all transfers so far may not
  // run ahead of it. Waiting here holds every transfer, which is the point.
  if (s.budget) {
    if (!s.budget->take(*s.scope, static_cast<std::int64_t>(len))) {
      s.cancelled = s.scope->err();
      return 0;
    }
    s.lastByte = Clock::now();
  } else if (s.limit > 0) {
    auto due = s.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(static_cast<double>(s.bytes) / s.limit));
    auto now = Clock::now();
    if (due > now && !s.scope->waitFor(due - now)) {
      s.cancelled = s.scope->err();
      return 0;
    }
    s.lastByte = Clock::now();  // the wait was ours, not the store's
  }
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->shared->scope->cancelled() ? 1 : 0;
}

curl_socket_t onOpenSocket(void*, curlsocktype, curl_sockaddr* a) {
#ifdef _WIN32
  return ::socket(a->family, a->socktype, a->protocol);
#else
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
#endif
}

std::string redactedText(const URL& u) { return quote(u.redacted()); }

}  // namespace

Result<FetchCount> fetchChunks(const Scope& scope, const Fetcher& fetcher, const ChunkSource& source, const std::vector<ChunkWant>& wants,
                               const std::string& dir, const std::function<void(std::int64_t)>& onBytes) {
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  FetchCount count;
  if (wants.empty()) return count;
  if (auto r = platform::makeDirs(dir, 0755); !r) return failure(r.error());
  const ClientSettings& settings = fetcher.client();

  // A paid game's chunks are asked for under its grant, as its package is.
  Headers extra;
  if (fetcher.Authorize) {
    auto h = fetcher.Authorize(scope, source.chunks, false);
    if (!h) return failure(h.error());
    extra = std::move(*h);
  }

  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!multi) return failure(Error::make("the HTTP client could not start"));
  curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(kInFlight));
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve(nullptr, curl_slist_free_all);
  for (const auto& entry : settings.resolve) resolve.reset(curl_slist_append(resolve.release(), entry.c_str()));

  Shared shared;
  shared.scope = &scope;
  shared.limit = fetcher.DownloadLimit;
  shared.budget = fetcher.Budget.get();
  shared.start = shared.lastByte = Clock::now();
  shared.onBytes = &onBytes;

  std::deque<Job> queue;
  for (std::size_t i = 0; i < wants.size(); ++i) queue.push_back({i, 0, {}, !wants[i].From.empty() && source.patches, false});
  std::vector<std::unique_ptr<Transfer>> active;
  std::optional<Error> failed;
  const auto stall = std::chrono::duration_cast<Clock::duration>(fetcher.StallTimeout);
  long stallSeconds = std::max<long>(1, static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(fetcher.StallTimeout).count()));

  auto start = [&](Job job) {
    const ChunkWant& w = wants[job.want];
    auto t = std::make_unique<Transfer>();
    t->shared = &shared;
    t->cap = storedBound(w.Size);
    t->job = job;
    const URL& folder = job.patch ? *source.patches : source.chunks;
    std::string rel = job.patch ? patchPath(w.ID, w.From) : chunkPath(w.ID);
    auto u = resolveURL(folder.text, rel);
    t->url = u ? u->text : folder.text + rel;
    t->easy = curl_easy_init();
    if (!t->easy) return false;
    CURL* h = t->easy;
    t->headers = curl_slist_append(nullptr, "Accept:");
    if (job.fresh) t->headers = curl_slist_append(t->headers, "Cache-Control: no-cache");
    for (const auto& [k, v] : extra) t->headers = curl_slist_append(t->headers, (k + ": " + v).c_str());
    curl_easy_setopt(h, CURLOPT_URL, t->url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, t->headers);
    curl_easy_setopt(h, CURLOPT_USERAGENT, fetcher.UserAgent.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(settings.connectTimeout).count()));
    // One chunk that stalls while others flow ends its own attempt.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, t.get());
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt(h, CURLOPT_PRIVATE, t.get());
    if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
    if (!settings.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings.caFile.c_str());
    curl_multi_add_handle(multi.get(), h);
    active.push_back(std::move(t));
    return true;
  };
  auto finish = [&](Transfer* t) {
    curl_multi_remove_handle(multi.get(), t->easy);
    curl_easy_cleanup(t->easy);
    curl_slist_free_all(t->headers);
    t->easy = nullptr;
  };
  // Tries a job again after its failure `err`, or answers the error when it
  // has had its retries. A patch is not tried again: its chunk is fetched.
  auto again = [&](const Job& job, const Error& err, bool damaged) -> std::optional<Error> {
    Job next = job;
    if (job.patch) {
      next = Job{job.want, 0, {}, false, false};
      queue.push_front(next);
      return std::nullopt;
    }
    if (job.attempt >= fetcher.Retries) return err;
    next.attempt++;
    next.fresh = next.fresh || damaged;
    next.notBefore = Clock::now() + fetcher.retryWait(next.attempt);
    fetcher.note(fmt::format("{}; trying again", err.text()));
    queue.push_front(next);
    return std::nullopt;
  };

  // What one finished transfer means: kept, to be tried again, or the end.
  auto settle = [&](Transfer& t, CURLcode rc) -> std::optional<Error> {
    const ChunkWant& w = wants[t.job.want];
    URL u = source.chunks;
    if (auto parsed = parseURL(t.url)) u = *parsed;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (shared.cancelled) return shared.cancelled;
    if (scope.cancelled()) return scope.err();
    const char* what = t.job.patch ? "patch" : "chunk";
    if (t.tooLarge) return again(t.job, Error::make(fmt::format("the {} {} is larger than its size allows", what, redactedText(u))), true);
    if (rc != CURLE_OK)
      return again(t.job, withCause(ErrUnreachable, fmt::format("Get {}: {}", redactedText(u), curl_easy_strerror(rc))), false);
    if (status != 200) {
      Error e = makeStatusError(httpStatusError{static_cast<int>(status), u.redacted(), {}, {}});
      if (!retryable(e) && !t.job.patch) return e;
      return again(t.job, e, false);
    }
    Result<std::string> bytes = failure(Error::make("its base is not on this computer"));
    if (!t.job.patch) {
      bytes = decompressChunk(t.body, w.Size);
    } else if (auto base = source.base ? source.base(w.From) : std::nullopt) {
      bytes = decompressPatch(t.body, *base, w.Size);
    }
    if (!bytes)
      return again(t.job, Error::make(fmt::format("the {} {} is unusable: {}", what, redactedText(u), bytes.error().text())), true);
    if (hexLower(sha256(*bytes)) != w.ID)
      return again(t.job, Error::make(fmt::format("the {} {} does not have its digest", what, redactedText(u))), true);
    if (auto r = writeChunkFile(platform::joinPath(dir, w.ID), *bytes); !r) return r.error();
    count.chunks++;
    if (t.job.patch) count.patched++;
    return std::nullopt;
  };

  // A store that sends nothing at all, to any transfer, for the stall time
  // has stalled: every chunk in flight is tried again once; stalled again,
  // it is given up.
  int storeStalls = 0;
  Clock::time_point quietFrom = Clock::now();
  while (!failed && (!queue.empty() || !active.empty())) {
    auto now = Clock::now();
    for (std::size_t n = queue.size(); n > 0 && static_cast<int>(active.size()) < kInFlight; --n) {
      Job j = queue.front();
      queue.pop_front();
      if (j.notBefore > now) {
        queue.push_back(j);
      } else if (!start(j)) {
        failed = Error::make("the HTTP client could not start");
        break;
      }
    }
    int running = 0;
    curl_multi_perform(multi.get(), &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      CURLcode rc = msg->data.result;
      if (auto e = settle(*t, rc); e && !failed) failed = e;
      finish(t);
      std::erase_if(active, [&](const auto& p) { return p.get() == t; });
    }
    if (failed) break;
    if (scope.cancelled()) {
      failed = scope.err();
      break;
    }
    now = Clock::now();
    if (active.empty() || shared.lastByte > quietFrom) {
      if (shared.lastByte > quietFrom) storeStalls = 0;
      quietFrom = active.empty() ? now : shared.lastByte;
    } else if (now - quietFrom >= stall) {
      Error e = withCause(ErrUnreachable, fmt::format("the chunk store {} sent nothing for {}", redactedText(source.chunks),
                                                      formatDuration(fetcher.StallTimeout)));
      if (++storeStalls >= 2) {
        failed = e;
        break;
      }
      std::vector<Job> stalled;
      for (auto& t : active) {
        stalled.push_back(t->job);
        finish(t.get());
      }
      active.clear();
      fetcher.note(fmt::format("{}; trying again", e.text()));
      for (auto j = stalled.rbegin(); j != stalled.rend(); ++j) {
        Job next = *j;
        next.attempt++;
        next.notBefore = now + fetcher.retryWait(1);
        queue.push_front(next);
      }
      quietFrom = now;
    }
    curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
  }
  for (auto& t : active) finish(t.get());
  count.bytes = shared.bytes;
  if (failed) return failure(*failed);
  return count;
}

}  // namespace tessaron::launcher::delta
