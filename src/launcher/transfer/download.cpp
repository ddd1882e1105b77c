// Package downloads: streamed to a partial file that survives failures and
// restarts, resumed with range requests, retried with a growing delay, and
// accepted only when the size and SHA-256 are the ones the release names.
#include "launcher/transfer/download.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "launcher/errors/errors.h"
#include "launcher/errors/http_status_error.h"
#include "launcher/release/crypto.h"
#include "launcher/release/manifest.h"
#include "launcher/transfer/fetcher.h"
#include "platform/files.h"
#include "platform/posix_io.h"

namespace tessaron::launcher {

std::optional<ContentRange> parseContentRange(std::string_view h) {
  if (!h.starts_with("bytes ")) return std::nullopt;
  h.remove_prefix(6);
  auto slash = h.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view range = h.substr(0, slash), total = h.substr(slash + 1);
  auto dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first = parseUint64(range.substr(0, dash));
  // A larger number would turn negative in the signed field, and a total could then be taken for
  // the -1 that stands for "*".
  if (!first || *first > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  ContentRange cr;
  cr.first = static_cast<std::int64_t>(*first);
  if (total != "*") {
    auto t = parseUint64(total);
    if (!t || *t > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    cr.total = static_cast<std::int64_t>(*t);
  }
  return cr;
}

// Reads the file in pieces of 4 MiB, so memory use doesn't grow with the package.
Result<std::string> fileSHA256(const std::string& path) {
  int fd = platform::openPath(path, O_RDONLY | O_CLOEXEC | O_BINARY);
  if (fd < 0) return failure(platform::systemError("open", path, errno));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 h;
  std::string buf(4 << 20, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before the close, which may change errno.
      int e = errno;
      ::close(fd);
      return failure(platform::systemError("read", path, e));
    }
    if (n == 0) break;
    h.update(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return h.hex();
}

// With a total of 200 and nothing done, write(50) reports 25 percent together with the message for
// the first quarter. An unknown total (0 or less) is counted but not reported, which also keeps
// the divisions below from dividing by zero.
void progress::write(std::size_t n) {
  done += static_cast<std::int64_t>(n);
  if (total <= 0) return;
  Words message;
  // Bytes asked for again (a retry, a cache's whole answer) can take the
  // count past the plan; what is said stops at all of it.
  int quarter = static_cast<int>(std::min<std::int64_t>(4, done * 4 / total));
  // A jump over several quarters gives one message, for the highest reached. `shown` never goes
  // down, so a download that starts over doesn't repeat its messages.
  if (quarter > shown) {
    shown = quarter;
    message = sayf("Downloading: {}% of {}", quarter * 25, humanBytes(total));
  }
  std::int64_t percent = std::min<std::int64_t>(100, done * 100 / total);
  if (percent > sent || !message.empty()) {
    sent = percent;
    if (sink) sink(DownloadProgress{done, total, std::move(message)});
  }
}

std::string sha256Hex(std::string_view data) { return hexLower(sha256(data)); }

// Tries the largest unit first. The unit is chosen before rounding, so 1048575 bytes come out as
// "1024.0 KiB", not as "1.0 MiB".
Words humanBytes(std::int64_t n) {
  auto tenths = [](double v) { return decimal(fmt::format("{:.1f}", v)); };
  if (n >= (1LL << 30)) return sayf("{} GiB", tenths(static_cast<double>(n) / (1LL << 30)));
  if (n >= (1LL << 20)) return sayf("{} MiB", tenths(static_cast<double>(n) / (1LL << 20)));
  if (n < 1024) return sayN("{n} bytes", "{n} bytes", n);
  return sayf("{} KiB", tenths(static_cast<double>(n) / (1LL << 10)));
}

namespace {

// A missing partial file counts as 0 bytes, which makes download ask for the whole package.
std::int64_t fileSize(const std::string& path) {
  auto facts = platform::fileFacts(path);
  return facts ? facts->size : 0;
}

}  // namespace

// Makes one request and writes its body to `part`. The head callback decides whether the bytes
// start the file or continue it, the body callback writes and counts them, and the checks after
// the exchange turn the outcome into one error. `have` must be the present size of `part`, as an
// accepted 206 is appended to it.
Status Fetcher::transfer(const Scope& scope, const URL& u, const std::string& part, std::int64_t have, bool renew,
                         const Package& pkg) const {
  Scope child = scope.child();
  // Asks for the bytes as they are: sizes, resume offsets and the hash all refer to the package
  // itself, not to a compressed form.
  Headers headers{{"User-Agent", UserAgent}, {"Accept-Encoding", "identity"}};
  if (have > 0) headers.emplace_back("Range", fmt::format("bytes={}-", have));

  int fd = -1;
  // Counts this answer's body only. With a package of 1000 bytes and 400 held, the range is
  // "bytes=400-" and 600 bytes are expected.
  std::int64_t expected = pkg.Size - have;
  std::int64_t received = 0;
  bool tooMany = false;
  std::optional<Answer> head;
  std::string statusBody;
  std::optional<Error> own;  // a failure our callbacks decided, returned as it is
  auto stop = [&](Error e) -> Status {
    own = e;
    return failure(std::move(e));
  };
  // Starts at the resume point: with 600 of 1000 bytes held, the first 10 new ones report 61
  // percent and the 50% message.
  progress prog{Progress, pkg.Size, have};
  // Sets fd to -1, so a second call does nothing and the descriptor is not closed twice.
  auto closeFile = [&]() -> Status {
    if (fd < 0) return {};
    int rc = ::close(fd);
    fd = -1;
    if (rc != 0) return failure(platform::systemError("close", part, errno));
    return {};
  };

  ExchangeLimits limits;
  limits.stall = StallTimeout;
  limits.maxBytesPerSecond = DownloadLimit;
  limits.budget = Budget.get();
  auto r = exchange(
      child, client(), u, headers, limits,
      [&](const Answer& a) -> Status {
        head = a;
        if (a.status == 200) {
          if (auto len = a.header("content-length")) {
            auto n = parseUint64(*len);
            // Refuses a wrong size before the partial file is opened, so the bytes already held
            // are not cut off for it.
            if (n && static_cast<std::int64_t>(*n) != pkg.Size)
              return stop(withDetail(ErrSizeMismatch, fmt::format("the server announces {} bytes, the release names {}", *n, pkg.Size)));
          }
          // A 200 carries the whole package even when a range was asked for, so the count goes
          // back to zero and the file is emptied. Appending here would put the package's start
          // after the bytes held.
          have = 0;
          expected = pkg.Size;
          prog.done = 0;
          fd = platform::openPath(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_BINARY | O_NOFOLLOW, 0600);
          if (fd < 0) return stop(platform::systemError("open", part, errno));
          return {};
        }
        if (a.status == 206) {
          auto cr = parseContentRange(a.header("content-range").value_or(""));
          // The range must start right where the file ends, or the appended bytes would leave a
          // gap or a repeat. A total of "*" is accepted, a different size is not.
          if (!cr || cr->first != have || (cr->total != -1 && cr->total != pkg.Size)) {
            // With the partial file gone, a next attempt finds 0 bytes and asks without a range,
            // so it can't meet the same answer to the same range.
            platform::removePath(part);
            return stop(makeStatusError({503, u.redacted() + " (an unusable Content-Range)", "", ""}));
          }
          fd = platform::openPath(part, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_BINARY | O_NOFOLLOW, 0600);
          if (fd < 0) return stop(platform::systemError("open", part, errno));
          return {};
        }
        if (a.status == 416) {
          // The server won't continue from this offset, so the bytes held are given up and a next
          // attempt starts at zero.
          platform::removePath(part);
          return stop(makeStatusError({503, u.redacted() + " (range refused)", "", ""}));
        }
        return {};  // another status: its body is read (a little) for statusError
      },
      [&](std::string_view chunk) -> Status {
        // No open file here means a status other than 200 or 206. At most 4096 bytes of its body
        // are kept for the error text, and the failure returned then just ends the transfer.
        if (fd < 0) {
          statusBody.append(chunk.substr(0, 4096 - std::min<std::size_t>(4096, statusBody.size())));
          return statusBody.size() >= 4096 ? failure(Error::make("enough of the answer was read")) : Status{};
        }
        // Leaves room for one byte more than expected, enough to prove the answer too long without
        // storing the rest. With 100 expected and 98 received, 3 bytes of a longer chunk are
        // written and the count reaches 101.
        std::int64_t room = expected + 1 - received;
        std::string_view take = chunk.substr(0, static_cast<std::size_t>(std::max<std::int64_t>(room, 0)));
        while (!take.empty()) {
          ssize_t n = ::write(fd, take.data(), take.size());
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return stop(platform::systemError("write", part, errno));
          received += n;
          // Keeps that extra byte out of the progress: in the same example 3 bytes are written but
          // only 2 are counted.
          std::int64_t counted = std::min<std::int64_t>(n, expected - (received - n));
          if (counted > 0) prog.write(static_cast<std::size_t>(counted));
          take.remove_prefix(static_cast<std::size_t>(n));
        }
        if (received > expected) {
          tooMany = true;
          return failure(Error::make("more than expected"));
        }
        return {};
      },
      RequestOptions{"GET", {}, true, hopHeaders(child, renew, own)});

  // The order of these checks matters. A callback that stops the exchange makes `r` a failure too,
  // so the reasons noted by the callbacks are looked at before `r`, whose general error would hide
  // them.
  if (tooMany) {
    (void)closeFile();
    platform::removePath(part);
    return failure(withDetail(ErrSizeMismatch, fmt::format("the server sent more than the {} bytes the release names", pkg.Size)));
  }
  if (own) {
    (void)closeFile();
    return failure(*own);
  }
  // Comes before the check of `r`, because reading enough of an error body also ends the exchange
  // with a failure; the status is the real reason then. A cancel still goes first.
  if (head && head->status != 200 && head->status != 206) {
    (void)closeFile();
    if (!r && is(r.error(), ErrCancelled)) return failure(r.error());
    return failure(statusError(*head, statusBody, u));
  }
  if (!r) {
    (void)closeFile();
    return failure(wrapNet(r.error()));
  }
  if (!head) {
    (void)closeFile();
    return failure(wrapNet(Error::make("the server sent no answer")));
  }
  // The partial file is kept, so a next attempt can go on from where this one ended.
  if (received < expected) {
    (void)closeFile();
    return failure(
        Error::said("The download stopped part way. Try again.",
                    withCause(ErrUnreachable, fmt::format("the connection ended after {} of {} bytes", have + received, pkg.Size))));
  }
  // No flush to disk here: a partial file damaged by a power cut fails its
  // SHA-256 and is fetched again, so waiting for the disk would buy nothing.
  return closeFile();
}

// Each attempt measures the partial file afresh, fetches what is missing, then checks size and
// hash before the file gets its final name. `dest` is therefore not touched until the content has
// matched the release.
Status Fetcher::download(const Scope& scope, const std::string& address, const std::string& part, const std::string& dest,
                         const Package& pkg) const {
  auto u = parseURL(address);
  if (!u) return failure(withDetail(ErrInsecureURL, u.error().text()));
  if (auto r = secureURL(*u); !r) return r;
  std::optional<Error> last;
  // Counts the first attempt as number 0, so with Retries at 4 there are up to five. The wait
  // comes before a retry, not after the last failure.
  for (int attempt = 0; attempt <= Retries; ++attempt) {
    if (attempt > 0)
      if (auto r = sleep(scope, attempt); !r) return r;
    std::int64_t have = fileSize(part);
    // More bytes than the package has can't be its beginning, so nothing of the file is worth
    // keeping.
    if (have > pkg.Size) {
      platform::removePath(part);
      have = 0;
    }
    // A partial file that already has the full size skips the network and goes straight to the
    // hash check, as after a stop between the last byte and the rename.
    if (have < pkg.Size) {
      auto once = [&](bool renew) { return transfer(scope, *u, part, have, renew, pkg); };
      auto r = WithGrant ? WithGrant(once) : once(false);
      if (!r) {
        // An error that trying again can't mend is answered at once; the others are remembered in
        // case this was the last attempt.
        if (retryable(r.error())) {
          last = r.error();
          continue;
        }
        return r;
      }
    }
    // Cleared so that an old errno from an earlier call isn't reported as the reason here; if it
    // stays 0, ENOENT is given instead.
    errno = 0;
    auto facts = platform::fileFacts(part);
    if (!facts) return failure(platform::systemError("stat", part, errno != 0 ? errno : ENOENT));
    if (facts->size != pkg.Size) {
      platform::removePath(part);
      return failure(ErrSizeMismatch);
    }
    auto sum = fileSHA256(part);
    if (!sum) return failure(sum.error());
    if (*sum == pkg.SHA256) return platform::renameFile(part, dest);
    platform::removePath(part);
    // When this attempt began with nothing, the whole package came from the server and is wrong,
    // so fetching it again is not tried. With bytes kept from before, those may be the damaged
    // part, so the file is dropped and the next attempt begins at zero.
    if (have == 0) return failure(ErrHashMismatch);
    note("The partial download was damaged; starting the package again.");
    last = ErrHashMismatch;
  }
  // Each pass that doesn't return sets `last`, so it holds a value here as long as Retries is at
  // least 0.
  return failure(*last);
}

}  // namespace tessaron::launcher
