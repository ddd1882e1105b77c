// One HTTP GET over libcurl, with our own redirect loop so that every hop
// passes the address rule, and the time limits of the launcher's transfers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/scope.h"
#include "common/text.h"
#include "launcher/release/address.h"
#include "launcher/transfer/speed_budget.h"

namespace tessaron::launcher {

// The client's settings; tests pass a private certificate authority this way.
struct ClientSettings {
  std::string caFile;  // extra trusted authorities (PEM), or empty for the system's
  Duration connectTimeout = std::chrono::seconds(15);
  Duration headerTimeout = std::chrono::seconds(30);
  Duration keepAlive = std::chrono::seconds(30);
  Duration fetchTimeout = std::chrono::seconds(60);  // a small document's whole exchange
  // Fixed name-to-address entries ("host:port:address"), as curl's resolve
  // list takes them; tests use it to point names at this computer.
  std::vector<std::string> resolve;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Answer {
  int status = 0;
  Headers headers;  // names in lower case
  URL url;          // the address that answered (after redirects)
  // The header's value, or nothing when it is absent.
  std::optional<std::string> header(std::string_view name) const;
};

struct ExchangeLimits {
  std::optional<std::chrono::steady_clock::time_point> deadline;  // the whole exchange, body included
  Duration stall{0};                   // once the answer's head is in, this long without a byte ends the attempt (0: no limit)
  std::int64_t maxBytesPerSecond = 0;  // the body's speed limit (0: none)
  SpeedBudget* budget = nullptr;       // a limit shared with other downloads; it replaces maxBytesPerSecond
};

// Called with the final answer's head, before any of its body; an error ends
// the exchange. Then the body arrives in pieces; an error ends it too.
using HeadFn = std::function<Status(const Answer&)>;
using BodyFn = std::function<Status(std::string_view)>;

// More than a plain GET: another method with a body, redirects handed back
// instead of followed, and headers decided afresh for each address a request
// goes to (a credential meant for one origin must not follow a redirect away).
struct RequestOptions {
  std::string method = "GET";
  std::string_view body;        // sent as it is with a method other than GET; not copied
  bool followRedirects = true;  // false: a 3xx answer comes back as the final answer
  // Extra headers for one hop; an error ends the exchange before that hop is sent.
  std::function<Result<Headers>(const URL& hop)> hopHeaders;
};

// The redirect rule: at most four redirects, each new address passes the
// address rule, and nothing outside redirects to this computer.
Status checkRedirect(const URL& first, const URL& next, int requestsSoFar);

// Performs one GET. Errors are the ones the callbacks answered, the redirect
// rule's, the cancellation, a stall (which matches ErrUnreachable), or the
// network's own (plain errors that callers pass through wrapNet).
// A hop reached by a redirect from outside this computer may not connect to
// this computer, whatever its name (unless a proxy makes the connection).
Status exchange(const Scope& scope, const ClientSettings& settings, const URL& url, const Headers& headers, const ExchangeLimits& limits,
                const HeadFn& onHead, const BodyFn& onBody, const RequestOptions& options = {});

// Network errors become ErrUnreachable ("%w: %v"); refusals and the
// cancellation pass unchanged.
Error wrapNet(const Error& err);

// Whether another attempt may help: 5xx, 429 and 408 answers, and unreachable.
bool retryable(const Error& err);

}  // namespace tessaron::launcher
