// The conventions every account service call shares: the address check, one
// request and its answer, and the readers of the service's error object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/scope.h"
#include "common/text.h"
#include "launcher/release/address.h"
#include "launcher/transfer/http.h"

namespace tessaron::launcher {

// The account service's fixed prefixes of the game's sign-in codes and of
// download grants, unless the build names others (Account's fields).
inline constexpr std::string_view kHandoffPrefix = "mlc";
inline constexpr std::string_view kGrantPrefix = "mdg";

// The largest answer read from the account service.
inline constexpr std::size_t kHubAnswerLimit = 65536;

struct HubAnswer {
  int status = 0;
  std::string body;
  Headers headers;  // names in lower case
};

// The answer of both checkouts, a game's and the subscription's.
struct CheckoutAnswer {
  std::string checkout_url;
  template <class F>
  void fields(F&& f) {
    f("checkout_url", checkout_url);
  }
};

// A checkout's address from a successful answer's body, held to the checkout's
// address rule.
Result<std::string> checkoutFrom(const std::string& body);

// The service's address, tested: empty is ErrNoAccountService; then it must
// parse and pass the address rule.
Result<URL> checkedAddress(const std::string& hub);

struct HubRequest {
  std::string method = "GET";
  std::string path;
  std::string token;      // may be empty
  std::string_view body;  // may be empty: then no Content-Type
  // A longer answer is cut at the limit rather than refused (only its status
  // and headers matter to the caller).
  bool cutLongAnswer = false;
};

// One call: the address is the service's with the path replaced and no query;
// redirects are not followed; the answer is read up to the limit.
Result<HubAnswer> sendHub(const Scope& scope, const ClientSettings& client, Duration timeLimit, const URL& hub, const HubRequest& req);

// The error object's code, or empty when the bytes are not one.
std::string hubCode(std::string_view body);
// The error object's message when it is 1 to 300 bytes long, else "status N".
std::string hubMessage(int status, std::string_view body);
// The wait the service asks for, in seconds: Retry-After, else the body's
// retry_after_seconds, else 0.
std::int64_t retryAfter(const HubAnswer& a);

// The words for an answer this launcher does not read, over `text`.
Error unreadable(std::string text);
// "words" over a new error with `text`.
Error saidOver(Words words, std::string text);

// A JSON string with its quotes, written straight into `out` (which should
// have room reserved, so that no copy of a secret is left behind by a regrowth).
void appendJSONString(std::string& out, std::string_view s);

// Whether `s` is the prefix, "_" and between min and max characters of the
// URL-safe base64 alphabet.
bool prefixedToken(std::string_view s, std::string_view prefix, std::size_t min, std::size_t max);

}  // namespace tessaron::launcher
