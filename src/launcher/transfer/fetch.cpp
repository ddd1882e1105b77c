// Fetching small signed documents into memory: two attempts, a size limit,
// a time limit and a fixed set of headers.
#include <fmt/format.h>

#include <algorithm>

#include "common/json.h"
#include "launcher/errors/errors.h"
#include "launcher/errors/http_status_error.h"
#include "launcher/errors/hub_error.h"
#include "launcher/release/address.h"
#include "launcher/transfer/fetcher.h"
#include "launcher/transfer/http.h"

namespace tessaron::launcher {

// Answers a reference: to the shared defaults, or to settings that live only as long as someone
// holds `Client`.
const ClientSettings& Fetcher::client() const {
  static const ClientSettings defaults;
  return Client ? *Client : defaults;
}

Duration Fetcher::retryWait(int n) const {
  // With a delay of 2 s the waits are 2, 4, 8, 16, 32 and, from n = 6 on, 64 s. The max keeps an n
  // below 1 from giving a negative shift.
  int doublings = std::min(std::max(n, 1) - 1, 5);
  return RetryDelay * (1 << doublings);
}

Status Fetcher::sleep(const Scope& scope, int n) const {
  if (!scope.waitFor(retryWait(n))) return failure(scope.err());
  return {};
}

namespace {
// Ends a body read early once enough of it is in hand; not a failure.
const Error errEnough = Error::make("enough of the body was read");
}  // namespace

Error Fetcher::statusError(const Answer& answer, const std::string& body, const URL& u) const {
  httpStatusError s;
  s.Status = answer.status;
  s.URL = u.redacted();
  // The server's code and message are used only when the body parses and both pass their length
  // and text checks; otherwise the error carries just the status and the redacted address.
  if (paidGame && (answer.status == 401 || answer.status == 403)) {
    HubErrorBody b;
    if (json::read(body, b) && shortText(b.error.code, 64) && displayText(b.error.message, 300)) {
      s.Code = b.error.code;
      s.Message = b.error.message;
    }
  }
  return makeStatusError(std::move(s));
}

// The hook keeps references to `scope` and `failed`, so both must outlive the request. An empty
// function, given when there is no Authorize, tells exchange() to add nothing.
std::function<Result<Headers>(const URL&)> Fetcher::hopHeaders(const Scope& scope, bool renew, std::optional<Error>& failed) const {
  if (!Authorize) return {};
  // Shared, so that copies of the hook agree on whether the first hop has passed.
  auto first = std::make_shared<bool>(true);
  return [this, &scope, renew, first, &failed](const URL& hop) -> Result<Headers> {
    bool fresh = renew && *first;
    *first = false;
    auto h = Authorize(scope, hop, fresh);
    if (!h) failed = h.error();
    return h;
  };
}

Result<std::string> Fetcher::getGranted(const Scope& scope, const URL& u, std::size_t limit) const {
  if (!WithGrant) return getOnce(scope, u, limit, false);
  // WithGrant passes only a Status along, so the body leaves the callback through this variable.
  // The last line relies on a success meaning that the callback succeeded.
  std::optional<std::string> body;
  auto r = WithGrant([&](bool renew) -> Status {
    auto got = getOnce(scope, u, limit, renew);
    if (!got) return failure(got.error());
    body = std::move(*got);
    return {};
  });
  if (!r) return failure(r.error());
  return std::move(*body);
}

Result<std::string> Fetcher::getOnce(const Scope& scope, const URL& u, std::size_t limit, bool renew) const {
  ExchangeLimits limits;
  // A fixed point in time, so redirects share one allowance instead of each starting a new one.
  limits.deadline = std::chrono::steady_clock::now() + client().fetchTimeout;
  Headers headers{{"Cache-Control", "no-cache"}, {"User-Agent", UserAgent}};
  std::optional<Answer> head;
  std::string body;
  bool tooLarge = false;
  std::optional<Error> noGrant;
  auto r = exchange(
      scope, client(), u, headers, limits,
      [&](const Answer& a) -> Status {
        head = a;
        return {};
      },
      [&](std::string_view chunk) -> Status {
        // One byte over the limit is enough to prove a body too large: with a limit of 100, a body
        // of exactly 100 never reaches the cap of 101. Error answers are cut at 4096.
        std::size_t cap = head && head->status == 200 ? limit + 1 : 4096;
        body.append(chunk.substr(0, cap - std::min(cap, body.size())));
        if (body.size() >= cap) {
          tooLarge = head && head->status == 200 && body.size() > limit;
          return failure(errEnough);
        }
        return {};
      },
      RequestOptions{"GET", {}, true, hopHeaders(scope, renew, noGrant)});
  // Looked at before the exchange's own result, which wrapNet() would turn into a network failure.
  if (noGrant) return failure(*noGrant);
  // errEnough is our own early stop, so it goes on to the status and size checks.
  if (!r && !r.error().same(errEnough)) return failure(wrapNet(r.error()));
  if (!head) return failure(wrapNet(Error::make("the server sent no answer")));
  if (head->status != 200) return failure(statusError(*head, body, u));
  if (tooLarge) return failure(withDetail(ErrMalformed, fmt::format("larger than {} bytes", limit)));
  return body;
}

// The address is checked once, before any request. The second attempt follows a plain RetryDelay
// and happens only for a retryable error.
Result<std::string> Fetcher::get(const Scope& scope, const std::string& address, std::size_t limit) const {
  auto u = parseURL(address);
  if (!u) return failure(withDetail(ErrInsecureURL, u.error().text()));
  if (auto r = secureURL(*u); !r) return failure(r.error());
  std::optional<Error> last;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0 && !scope.waitFor(RetryDelay)) return failure(scope.err());
    auto body = getGranted(scope, *u, limit);
    if (body) return body;
    if (!retryable(body.error())) return failure(body.error());
    last = body.error();
  }
  return failure(*last);
}

}  // namespace tessaron::launcher
