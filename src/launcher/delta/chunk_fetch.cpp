#include "launcher/delta/chunk_fetch.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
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
#include "launcher/transfer/speed_budget.h"
#include "platform/files.h"

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace tessaron::launcher::delta {

namespace {

using Clock = std::chrono::steady_clock;

// At most this many requests in flight: over HTTP/1.1 one connection each,
// over HTTP/2 streams of one connection. With chunks of 32 KiB, fewer leave
// a line of 20 ms to the host idle between answers.
constexpr int kInFlight = 16;

// curl's global setup has to be done once before other curl use; concurrent first callers wait
// here until it is complete.
std::once_flag curlReady;

// A request to make: one loose chunk or patch (`pack` -1, one piece), or a
// run of one pack's pieces.
struct Job {
  std::int64_t pack = -1;
  std::vector<PackPiece> pieces;
  int attempt = 0;
  Clock::time_point notBefore;
  bool fresh = false;  // past any cached copy: the last one was wrong
};

class ChunkFetch;

struct Transfer {
  ChunkFetch* owner = nullptr;
  Job job;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string url;
  std::int64_t cap = 0;  // the most body bytes it may bring
  std::int64_t got = 0;
  bool tooLarge = false;
  std::string body;  // a loose file's, or the start of an error page
  // A pack's answer, read as it comes: the range asked, where the answer
  // starts, the pack offset of the next byte, the piece being read.
  std::int64_t from = 0, to = 0;
  std::optional<std::int64_t> rangeStart;
  bool started = false;
  bool placed = false;
  long status = 0;
  std::int64_t pos = 0;
  std::size_t next = 0;
  std::string piece;
  bool enough = false;  // every piece in hand before the body's end
  std::optional<Error> damaged;
};

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
std::size_t onData(char* data, std::size_t size, std::size_t n, void* user);
std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user);

curl_socket_t onOpenSocket(void*, curlsocktype, curl_sockaddr* a) {
#ifdef _WIN32
  return ::socket(a->family, a->socktype, a->protocol);
#else
  // Keeps the socket from being inherited by programs the process starts.
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
#endif
}

std::string redactedText(const std::string& address) {
  auto u = parseURL(address);
  return quote(u ? u->redacted() : address);
}

class ChunkFetch {
 public:
  ChunkFetch(const Scope& scope, const Fetcher& fetcher, const ChunkSource& source, const std::vector<ChunkWant>& wants, std::string dir,
             const std::function<void(std::int64_t)>& onBytes)
      : scope_(scope), fetcher_(fetcher), source_(source), wants_(wants), dir_(std::move(dir)), onBytes_(onBytes), done_(wants.size()) {}

  Result<FetchCount> run();

  // Body bytes as they arrive; false ends the transfer.
  bool received(Transfer& t, std::string_view data);
  bool cancelled() const { return scope_.cancelled(); }

 private:
  bool start(Job job);
  void finish(Transfer* t);
  std::optional<Error> settle(Transfer& t, CURLcode rc);
  std::optional<Error> settleLoose(Transfer& t, CURLcode rc);
  std::optional<Error> settlePack(Transfer& t, CURLcode rc);
  std::optional<Error> again(const Job& job, std::vector<PackPiece> left, const Error& err, bool fresh);
  void queuePieces(std::vector<PackPiece> pieces, int attempt, Clock::time_point notBefore, bool fresh, bool front);
  void queueChunk(std::size_t want, int attempt);
  // Checks and keeps a piece's bytes: an error when they are not its chunk;
  // a failure to keep them ends everything through `fatal_`.
  std::optional<Error> keep(const PackPiece& p, std::string_view stored, const std::string& where);
  bool pace(std::size_t len);
  bool readPack(Transfer& t, std::string_view data);
  void absorb(Transfer& t);
  const PackRef& packOf(std::int64_t pack) const { return (*source_.packList)[static_cast<std::size_t>(pack)]; }
  std::string packURL(std::int64_t pack) const;

  const Scope& scope_;
  const Fetcher& fetcher_;
  const ChunkSource& source_;
  const std::vector<ChunkWant>& wants_;
  std::string dir_;
  const std::function<void(std::int64_t)>& onBytes_;
  std::vector<char> done_;
  FetchCount count_;
  Headers grant_;
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi_{nullptr, curl_multi_cleanup};
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve_{nullptr, curl_slist_free_all};
  std::deque<Job> queue_;
  std::vector<std::unique_ptr<Transfer>> active_;
  std::optional<Error> fatal_, cancelledBy_;
  Clock::time_point start_, lastByte_;
};

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->owner->cancelled() ? 1 : 0;
}

std::size_t onData(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  return t->owner->received(*t, std::string_view(data, len)) ? len : 0;
}

// Notes the Content-Range of a pack's answer; a new status line (after a
// 100 Continue, say) starts afresh.
std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) t->rangeStart.reset();
  constexpr std::string_view name = "content-range:";
  if (line.size() > name.size() && toLowerASCII(std::string(line.substr(0, name.size()))) == name) {
    std::string_view v = line.substr(name.size());
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    if (v.starts_with("bytes ")) {
      v.remove_prefix(6);
      std::int64_t a = 0;
      std::size_t i = 0;
      for (; i < v.size() && i < 15 && v[i] >= '0' && v[i] <= '9'; ++i) a = a * 10 + (v[i] - '0');
      if (i > 0 && i < v.size() && v[i] == '-') t->rangeStart = a;
    }
  }
  return size * n;
}

std::string ChunkFetch::packURL(std::int64_t pack) const {
  std::string rel = packPath(packOf(pack).ID);
  auto u = resolveURL(source_.packs->text, rel);
  return u ? u->text : source_.packs->text + rel;
}

bool ChunkFetch::start(Job job) {
  auto t = std::make_unique<Transfer>();
  t->owner = this;
  const bool packed = job.pack >= 0;
  if (packed) {
    t->from = job.pieces.front().at;
    t->to = job.pieces.back().at + job.pieces.back().stored;
    t->cap = t->to - t->from;
    t->url = packURL(job.pack);
  } else {
    const PackPiece& p = job.pieces.front();
    const ChunkWant& w = wants_[p.want];
    t->cap = storedBound(w.Size);
    const URL& folder = p.patch ? *source_.patches : source_.chunks;
    std::string rel = p.patch ? patchPath(w.ID, w.From) : chunkPath(w.ID);
    auto u = resolveURL(folder.text, rel);
    t->url = u ? u->text : folder.text + rel;
  }
  t->job = std::move(job);
  t->easy = curl_easy_init();
  if (!t->easy) return false;
  CURL* h = t->easy;
  const ClientSettings& settings = fetcher_.client();
  t->headers = curl_slist_append(nullptr, "Accept:");
  if (t->job.fresh) t->headers = curl_slist_append(t->headers, "Cache-Control: no-cache");
  // A paid game's loose chunks are asked for under its grant, as its
  // package is; its packs never are.
  if (!packed)
    for (const auto& [k, v] : grant_) t->headers = curl_slist_append(t->headers, (k + ": " + v).c_str());
  std::string range;
  // A run of the whole pack is asked for as the pack itself, the object a
  // cache keeps best.
  if (packed && (t->from > 0 || t->to < packOf(t->job.pack).Size)) range = fmt::format("{}-{}", t->from, t->to - 1);
  curl_easy_setopt(h, CURLOPT_URL, t->url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, t->headers);
  if (!range.empty()) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, fetcher_.UserAgent.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(settings.connectTimeout).count()));
  // One request that stalls while others flow ends its own attempt.
  long stallSeconds = std::max<long>(1, static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(fetcher_.StallTimeout).count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stallSeconds);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, t.get());
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  curl_easy_setopt(h, CURLOPT_PRIVATE, t.get());
  if (resolve_) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve_.get());
  if (!settings.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings.caFile.c_str());
  curl_multi_add_handle(multi_.get(), h);
  active_.push_back(std::move(t));
  count_.requests++;
  return true;
}

void ChunkFetch::finish(Transfer* t) {
  curl_multi_remove_handle(multi_.get(), t->easy);
  curl_easy_cleanup(t->easy);
  curl_slist_free_all(t->headers);
  t->easy = nullptr;
}

// One limit for the whole link: the bytes of all transfers so far may not
// run ahead of it. Waiting here holds every transfer, which is the point.
bool ChunkFetch::pace(std::size_t len) {
  count_.bytes += static_cast<std::int64_t>(len);
  if (onBytes_) onBytes_(static_cast<std::int64_t>(len));
  if (fetcher_.Budget) {
    // The launcher's one limit, shared with every other download under way.
    if (!fetcher_.Budget->take(scope_, static_cast<std::int64_t>(len))) {
      cancelledBy_ = scope_.err();
      return false;
    }
    lastByte_ = Clock::now();
  } else if (fetcher_.DownloadLimit > 0) {
    auto due = start_ + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(static_cast<double>(count_.bytes) / fetcher_.DownloadLimit));
    auto now = Clock::now();
    if (due > now && !scope_.waitFor(due - now)) {
      cancelledBy_ = scope_.err();
      return false;
    }
    lastByte_ = Clock::now();  // the wait was ours, not the store's
  }
  return true;
}

bool ChunkFetch::received(Transfer& t, std::string_view data) {
  lastByte_ = Clock::now();
  if (!t.started) {
    t.started = true;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.status);
    if (t.job.pack >= 0 && t.status == 200) absorb(t);
  }
  // Only a chunk's bytes count as fetched, not an error page.
  const bool chunkBytes = t.status == 200 || (t.status == 206 && t.job.pack >= 0);
  if (!chunkBytes) {
    t.body.append(data.substr(0, 4096 - std::min<std::size_t>(4096, t.body.size())));
    return true;
  }
  bool past = false;
  if (auto room = t.cap - t.got; static_cast<std::int64_t>(data.size()) > room) {
    if (t.job.pack < 0) {
      t.tooLarge = true;
      return false;
    }
    // An answer that runs past the range asked for (a server that ignores
    // where a range ends): what lies past it is not read.
    data = data.substr(0, static_cast<std::size_t>(room));
    past = true;
  }
  t.got += static_cast<std::int64_t>(data.size());
  bool more = true;
  if (t.job.pack < 0)
    t.body.append(data);
  else
    more = readPack(t, data);
  if (!pace(data.size())) return false;
  if (more && past) {
    t.enough = t.next == t.job.pieces.size();
    t.tooLarge = !t.enough;
    return false;
  }
  return more;
}

// An answer of the whole pack (a cache that ignores ranges): it brings every
// piece of the pack still waiting to be asked for, and only once.
void ChunkFetch::absorb(Transfer& t) {
  t.from = 0;
  t.cap = packOf(t.job.pack).Size;
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->pack == t.job.pack) {
      t.job.pieces.insert(t.job.pieces.end(), it->pieces.begin(), it->pieces.end());
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
  std::stable_sort(t.job.pieces.begin() + static_cast<std::ptrdiff_t>(t.next), t.job.pieces.end(),
                   [](const PackPiece& a, const PackPiece& b) { return a.at < b.at; });
  t.to = t.cap;
}

// Reads a pack's body: the bytes between pieces are dropped, each piece
// checked and kept as soon as it is whole.
bool ChunkFetch::readPack(Transfer& t, std::string_view data) {
  if (!t.placed) {
    t.placed = true;
    if (t.status == 206 && !t.rangeStart) {
      t.damaged = Error::make(fmt::format("the pack {} answered a range without saying which", redactedText(t.url)));
      return false;
    }
    t.pos = t.status == 206 ? *t.rangeStart : 0;
  }
  while (!data.empty() && t.next < t.job.pieces.size()) {
    const PackPiece& p = t.job.pieces[t.next];
    if (t.piece.empty()) {
      // Had already from another answer, or this answer starts past it (it
      // is asked for again).
      if (done_[p.want] || t.pos > p.at) {
        t.next++;
        continue;
      }
      if (t.pos < p.at) {
        auto skip = static_cast<std::size_t>(std::min<std::int64_t>(p.at - t.pos, static_cast<std::int64_t>(data.size())));
        data.remove_prefix(skip);
        t.pos += static_cast<std::int64_t>(skip);
        continue;
      }
    }
    auto take = static_cast<std::size_t>(
        std::min<std::int64_t>(p.stored - static_cast<std::int64_t>(t.piece.size()), static_cast<std::int64_t>(data.size())));
    t.piece.append(data.substr(0, take));
    data.remove_prefix(take);
    t.pos += static_cast<std::int64_t>(take);
    if (static_cast<std::int64_t>(t.piece.size()) < p.stored) break;
    auto bad = done_[p.want] ? std::nullopt : keep(p, t.piece, t.url);
    if (fatal_) return false;
    if (bad && !t.damaged) t.damaged = bad;
    t.piece.clear();
    t.next++;
  }
  // Every piece in hand: the rest of a whole pack is not needed.
  if (t.next == t.job.pieces.size() && t.pos < t.to) {
    t.enough = true;
    return false;
  }
  return true;
}

std::optional<Error> ChunkFetch::keep(const PackPiece& p, std::string_view stored, const std::string& where) {
  const ChunkWant& w = wants_[p.want];
  const char* what = p.patch ? "patch" : "chunk";
  Result<std::string> bytes = failure(Error::make("its base is not on this computer"));
  if (!p.patch) {
    bytes = decompressChunk(stored, w.Size);
  } else if (auto base = source_.base ? source_.base(w.From) : std::nullopt) {
    bytes = decompressPatch(stored, *base, w.Size);
  }
  if (!bytes)
    return Error::make(fmt::format("the {} {} in {} is unusable: {}", what, w.ID.substr(0, 12), redactedText(where), bytes.error().text()));
  if (hexLower(sha256(*bytes)) != w.ID)
    return Error::make(fmt::format("the {} {} in {} does not have its digest", what, w.ID.substr(0, 12), redactedText(where)));
  if (auto r = writeChunkFile(platform::joinPath(dir_, w.ID), *bytes); !r) {
    fatal_ = r.error();
    return std::nullopt;
  }
  done_[p.want] = 1;
  count_.chunks++;
  if (p.patch) count_.patched++;
  return std::nullopt;
}

void ChunkFetch::queuePieces(std::vector<PackPiece> pieces, int attempt, Clock::time_point notBefore, bool fresh, bool front) {
  std::vector<Job> jobs;
  std::vector<PackPiece> packed;
  for (auto& p : pieces) {
    if (p.pack >= 0)
      packed.push_back(p);
    else
      jobs.push_back(Job{-1, {p}, attempt, notBefore, fresh});
  }
  for (auto& r : packRuns(std::move(packed))) jobs.push_back(Job{r.pack, std::move(r.pieces), attempt, notBefore, fresh});
  if (front)
    queue_.insert(queue_.begin(), jobs.begin(), jobs.end());
  else
    queue_.insert(queue_.end(), jobs.begin(), jobs.end());
}

void ChunkFetch::queueChunk(std::size_t want, int attempt) {
  const ChunkWant& w = wants_[want];
  queuePieces({PackPiece{w.Pack, w.At, w.Stored, want, false}}, attempt, {}, false, true);
}

// Asks again for the pieces `left` of a failed job, or answers the error
// when it has had its retries. A patch is not tried again: its chunk is
// fetched.
std::optional<Error> ChunkFetch::again(const Job& job, std::vector<PackPiece> left, const Error& err, bool fresh) {
  std::vector<PackPiece> chunks;
  for (const auto& p : left) {
    if (done_[p.want]) continue;
    if (p.patch)
      queueChunk(p.want, 0);
    else
      chunks.push_back(p);
  }
  if (chunks.empty()) return std::nullopt;
  if (job.attempt >= fetcher_.Retries) return err;
  int attempt = job.attempt + 1;
  fetcher_.note(fmt::format("{}; trying again", err.text()));
  queuePieces(std::move(chunks), attempt, Clock::now() + fetcher_.retryWait(attempt), fresh || job.fresh, true);
  return std::nullopt;
}

std::optional<Error> ChunkFetch::settle(Transfer& t, CURLcode rc) {
  if (cancelledBy_) return cancelledBy_;
  if (scope_.cancelled()) return scope_.err();
  if (fatal_) return fatal_;
  return t.job.pack >= 0 ? settlePack(t, rc) : settleLoose(t, rc);
}

std::optional<Error> ChunkFetch::settleLoose(Transfer& t, CURLcode rc) {
  const PackPiece& p = t.job.pieces.front();
  const char* what = p.patch ? "patch" : "chunk";
  if (t.tooLarge)
    return again(t.job, t.job.pieces, Error::make(fmt::format("the {} {} is larger than its size allows", what, redactedText(t.url))),
                 true);
  if (rc != CURLE_OK)
    return again(t.job, t.job.pieces, withCause(ErrUnreachable, fmt::format("Get {}: {}", redactedText(t.url), curl_easy_strerror(rc))),
                 false);
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    auto u = parseURL(t.url);
    Error e = makeStatusError(httpStatusError{static_cast<int>(status), u ? u->redacted() : t.url, {}, {}});
    if (!retryable(e) && !p.patch) return e;
    return again(t.job, t.job.pieces, e, false);
  }
  if (auto bad = keep(p, t.body, t.url); bad) return again(t.job, t.job.pieces, *bad, true);
  return fatal_;
}

std::optional<Error> ChunkFetch::settlePack(Transfer& t, CURLcode rc) {
  std::vector<PackPiece> left;
  for (const auto& p : t.job.pieces)
    if (!done_[p.want]) left.push_back(p);
  if (left.empty()) return std::nullopt;
  const std::string where = redactedText(t.url);
  if (t.damaged) return again(t.job, left, *t.damaged, true);
  if (t.tooLarge) return again(t.job, left, Error::make(fmt::format("the pack {} sent more than it holds", where)), true);
  if (rc != CURLE_OK && !t.enough)
    return again(t.job, left, withCause(ErrUnreachable, fmt::format("Get {}: {}", where, curl_easy_strerror(rc))), false);
  long status = t.status;
  if (!t.started) curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200 && status != 206) {
    auto u = parseURL(t.url);
    Error e = makeStatusError(httpStatusError{static_cast<int>(status), u ? u->redacted() : t.url, {}, {}});
    // A range past the pack's end: the pack (or a cache's copy) is shorter
    // than its index says, which a fresh copy may mend.
    if (status == 416) return again(t.job, left, e, true);
    if (!retryable(e)) return e;
    return again(t.job, left, e, false);
  }
  // The answer ended before every piece was in: a pack cut short.
  return again(t.job, left, Error::make(fmt::format("the pack {} ends before the chunks its index places in it", where)), true);
}

Result<FetchCount> ChunkFetch::run() {
  if (wants_.empty()) return count_;
  if (auto r = platform::makeDirs(dir_, 0755); !r) return failure(r.error());
  bool loose = false;
  for (const auto& w : wants_) {
    if (w.Pack < 0 || (!w.From.empty() && w.PatchPack < 0)) loose = true;
    if ((w.Pack >= 0 || w.PatchPack >= 0) && (!source_.packs || !source_.packList))
      return failure(Error::make("the index places chunks in packs but names no folder of packs"));
  }
  if (loose && fetcher_.Authorize) {
    auto h = fetcher_.Authorize(scope_, source_.chunks, false);
    if (!h) return failure(h.error());
    grant_ = std::move(*h);
  }
  multi_.reset(curl_multi_init());
  if (!multi_) return failure(Error::make("the HTTP client could not start"));
  curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(multi_.get(), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(kInFlight));
  for (const auto& entry : fetcher_.client().resolve) resolve_.reset(curl_slist_append(resolve_.release(), entry.c_str()));
  start_ = lastByte_ = Clock::now();

  std::vector<PackPiece> pieces;
  for (std::size_t i = 0; i < wants_.size(); ++i) {
    const ChunkWant& w = wants_[i];
    bool patch = !w.From.empty() && (w.PatchPack >= 0 || source_.patches);
    if (patch)
      pieces.push_back({w.PatchPack, w.PatchAt, w.PatchStored, i, true});
    else
      pieces.push_back({w.Pack, w.At, w.Stored, i, false});
  }
  queuePieces(std::move(pieces), 0, {}, false, false);

  std::optional<Error> failed;
  const auto stall = std::chrono::duration_cast<Clock::duration>(fetcher_.StallTimeout);
  // A store that sends nothing at all, to any transfer, for the stall time
  // has stalled: everything in flight is tried again once; stalled again,
  // it is given up.
  int storeStalls = 0;
  Clock::time_point quietFrom = Clock::now();
  while (!failed && (!queue_.empty() || !active_.empty())) {
    auto now = Clock::now();
    for (std::size_t n = queue_.size(); n > 0 && static_cast<int>(active_.size()) < kInFlight; --n) {
      Job j = std::move(queue_.front());
      queue_.pop_front();
      if (j.notBefore > now) {
        queue_.push_back(std::move(j));
      } else if (!start(std::move(j))) {
        failed = Error::make("the HTTP client could not start");
        break;
      }
    }
    int running = 0;
    curl_multi_perform(multi_.get(), &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      CURLcode rc = msg->data.result;
      if (auto e = settle(*t, rc); e && !failed) failed = e;
      finish(t);
      std::erase_if(active_, [&](const auto& p) { return p.get() == t; });
    }
    if (failed) break;
    if (scope_.cancelled()) {
      failed = scope_.err();
      break;
    }
    now = Clock::now();
    if (active_.empty() || lastByte_ > quietFrom) {
      if (lastByte_ > quietFrom) storeStalls = 0;
      quietFrom = active_.empty() ? now : lastByte_;
    } else if (now - quietFrom >= stall) {
      Error e = withCause(ErrUnreachable, fmt::format("the chunk store {} sent nothing for {}", quote(source_.chunks.redacted()),
                                                      formatDuration(fetcher_.StallTimeout)));
      if (++storeStalls >= 2) {
        failed = e;
        break;
      }
      std::vector<Job> stalled;
      for (auto& t : active_) {
        stalled.push_back(t->job);
        finish(t.get());
      }
      active_.clear();
      fetcher_.note(fmt::format("{}; trying again", e.text()));
      for (auto j = stalled.rbegin(); j != stalled.rend(); ++j) {
        std::erase_if(j->pieces, [&](const PackPiece& p) { return done_[p.want] != 0; });
        if (j->pieces.empty()) continue;
        Job next = std::move(*j);
        next.attempt++;
        next.notBefore = now + fetcher_.retryWait(1);
        queue_.push_front(std::move(next));
      }
      quietFrom = now;
    }
    curl_multi_poll(multi_.get(), nullptr, 0, 100, nullptr);
  }
  for (auto& t : active_) finish(t.get());
  if (failed) return failure(*failed);
  return count_;
}

}  // namespace

std::vector<PackRun> packRuns(std::vector<PackPiece> pieces) {
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const PackPiece& a, const PackPiece& b) { return std::tie(a.pack, a.at) < std::tie(b.pack, b.at); });
  std::vector<PackRun> runs;
  for (auto& p : pieces) {
    if (runs.empty() || runs.back().pack != p.pack || p.at - runs.back().to >= kGapThrough || p.at < runs.back().to) {
      runs.push_back(PackRun{p.pack, p.at, p.at + p.stored, {}});
    } else {
      runs.back().to = p.at + p.stored;
    }
    runs.back().pieces.push_back(p);
  }
  return runs;
}

std::int64_t bytesToFetch(const std::vector<ChunkWant>& wants) {
  std::int64_t bytes = 0;
  std::vector<PackPiece> packed;
  for (const auto& w : wants) {
    const bool patch = !w.From.empty();
    if ((patch ? w.PatchPack : w.Pack) < 0)
      bytes += patch ? w.PatchStored : w.Stored;
    else
      packed.push_back(patch ? PackPiece{w.PatchPack, w.PatchAt, w.PatchStored} : PackPiece{w.Pack, w.At, w.Stored});
  }
  for (const auto& r : packRuns(std::move(packed))) bytes += r.to - r.from;
  return bytes;
}

Result<FetchCount> fetchChunks(const Scope& scope, const Fetcher& fetcher, const ChunkSource& source, const std::vector<ChunkWant>& wants,
                               const std::string& dir, const std::function<void(std::int64_t)>& onBytes) {
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  ChunkFetch fetch(scope, fetcher, source, wants, dir, onBytes);
  return fetch.run();
}

}  // namespace tessaron::launcher::delta
