// What fetching and downloading need from their owner, held as one value: the
// HTTP client's settings, the retry policy, and where progress and notes go.
// The release engine builds one for each operation from its own fields.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/scope.h"
#include "common/text.h"
#include "launcher/release/address.h"
#include "launcher/release/manifest.h"
#include "launcher/transfer/http.h"
#include "launcher/transfer/speed_budget.h"

namespace tessaron::launcher {

// A download's progress: bytes held (the resume point included), the
// package's size, and a sentence for each quarter reached (else empty).
struct DownloadProgress {
  std::int64_t done = 0;
  std::int64_t total = 0;
  Words message;
};

struct Fetcher {
  std::shared_ptr<const ClientSettings> Client;  // none: the default settings
  std::string UserAgent;
  int Retries = 4;                                // a download's retries after its first attempt
  Duration RetryDelay = std::chrono::seconds(2);  // doubled for each later retry, at most 32 times
  Duration StallTimeout = std::chrono::seconds(30);
  std::int64_t DownloadLimit = 0;  // a package download's bytes per second (0: no limit)
  // The launcher's one limit, shared by every download at once; when set it
  // holds instead of DownloadLimit.
  std::shared_ptr<SpeedBudget> Budget;
  // A paid game: a refusal (401, 403) may carry the account service's error object.
  bool paidGame = false;
  // A paid game's grant, both empty for a free game. Authorize answers the
  // extra headers for one hop of a request (only the grant's origin gets
  // any), asking for a new grant first when `renew` is set; WithGrant runs
  // one request under the grant's refusal and renewal rules.
  std::function<Result<Headers>(const Scope&, const URL& hop, bool renew)> Authorize;
  std::function<Status(const std::function<Status(bool renew)>&)> WithGrant;
  std::function<void(const DownloadProgress&)> Progress;
  std::function<void(const std::string&)> Note;

  const ClientSettings& client() const;
  // The wait before retry number n (1 for the first).
  Duration retryWait(int n) const;
  // Waits before retry number n; an error only when cancelled.
  Status sleep(const Scope& scope, int n) const;

  // A small document into memory: two attempts, `limit` bytes at most.
  Result<std::string> get(const Scope& scope, const std::string& address, std::size_t limit) const;
  Result<std::string> getOnce(const Scope& scope, const URL& u, std::size_t limit, bool renew) const;
  Result<std::string> getGranted(const Scope& scope, const URL& u, std::size_t limit) const;
  // The per-hop header hook of one request: `renew` counts for its first hop
  // only. Its own failure (no grant to be had) is put in `failed`, to be
  // answered as it is rather than as a network failure.
  std::function<Result<Headers>(const URL&)> hopHeaders(const Scope& scope, bool renew, std::optional<Error>& failed) const;
  Error statusError(const Answer& answer, const std::string& body, const URL& u) const;

  // A package to `dest`, through the partial file `part`, resumed and retried.
  Status download(const Scope& scope, const std::string& address, const std::string& part, const std::string& dest,
                  const Package& pkg) const;
  Status transfer(const Scope& scope, const URL& u, const std::string& part, std::int64_t have, bool renew, const Package& pkg) const;

  void note(const std::string& line) const {
    if (Note) Note(line);
  }
};

}  // namespace tessaron::launcher
