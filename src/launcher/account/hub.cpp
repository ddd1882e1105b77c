/*
 * Carries one request to the account service and brings back its status, headers and a body of
 * limited size. Account::send checks the address and picks the client settings, then sendHub runs
 * the exchange; a refusal status is still a successful result there, left for the caller to judge.
 * Callers then draw the error code, message or wait from the answer with helpers that fall back to
 * a plain default when the body does not read. Failures pair words for the player with a more
 * exact inner text.
 */
#include "launcher/account/hub.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/json.h"
#include "launcher/account/account.h"
#include "launcher/errors/errors.h"
#include "launcher/errors/hub_error.h"

namespace tessaron::launcher {

namespace {

// Ends reading once one byte more than the limit is in hand.
const Error errTooLarge = Error::make("the account service's answer is too large");

// The failure's text without the client's "Post \"ADDRESS\": " in front.
std::string withoutAddress(const std::string& text) {
  // The opening quote must come before the closing one, otherwise the text is kept whole. The 3
  // skips the quote, colon and space.
  if (auto at = text.find("\": "); at != std::string::npos && text.find(" \"") < at) return text.substr(at + 3);
  return text;
}

// An IPv6 host needs its brackets back, or its colons would run into the port: "::1" with port
// "8080" gives "[::1]:8080".
std::string hostPart(const URL& u) {
  std::string host = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  return u.port.empty() ? host : host + ":" + u.port;
}

struct HubErrorWait {
  struct Inner {
    std::int64_t retry_after_seconds = 0;
    template <class F>
    void fields(F&& f) {
      f("retry_after_seconds", retry_after_seconds);
    }
  };
  Inner error;
  template <class F>
  void fields(F&& f) {
    f("error", error);
  }
};

}  // namespace

Result<URL> checkedAddress(const std::string& hub) {
  if (hub.empty()) return failure(ErrNoAccountService);
  auto u = parseURL(hub);
  if (!u) return failure(withDetail(ErrInsecureURL, u.error().text()));
  if (auto r = secureURL(*u); !r) return failure(r.error());
  return u;
}

Result<HubAnswer> sendHub(const Scope& scope, const ClientSettings& client, Duration timeLimit, const URL& hub, const HubRequest& req) {
  // Only the scheme, host and port of the hub address are used; a path in it is dropped.
  auto address = parseURL(hub.scheme + "://" + hostPart(hub) + req.path);
  if (!address) return failure(withDetail(ErrInsecureURL, address.error().text()));
  Headers headers{{"Accept", "application/json"}, {"User-Agent", "tessaron-launcher/3"}};
  if (!req.body.empty()) headers.emplace_back("Content-Type", "application/json");
  if (!req.token.empty()) headers.emplace_back("Authorization", "Bearer " + req.token);
  ExchangeLimits limits;
  // One deadline for the whole exchange; a limit of zero or less means 30 seconds.
  limits.deadline = std::chrono::steady_clock::now() + (timeLimit.count() > 0 ? timeLimit : std::chrono::seconds(30));
  RequestOptions options;
  options.method = req.method;
  options.body = req.body;
  // A redirect comes back as an ordinary status, so the bearer token goes to no other address.
  options.followRedirects = false;

  HubAnswer answer;
  bool headed = false, cut = false;
  auto r = exchange(
      scope, client, *address, headers, limits,
      [&](const Answer& a) -> Status {
        headed = true;
        answer.status = a.status;
        answer.headers = a.headers;
        return {};
      },
      [&](std::string_view chunk) -> Status {
        // Takes at most one byte past the limit, enough to tell a full body from a long one. With
        // a limit of 10 and 8 bytes held, up to 3 more are taken. The inner min keeps the unsigned
        // subtraction from wrapping.
        answer.body.append(chunk.substr(0, kHubAnswerLimit + 1 - std::min(kHubAnswerLimit + 1, answer.body.size())));
        if (answer.body.size() > kHubAnswerLimit) {
          if (!req.cutLongAnswer) return failure(errTooLarge);
          answer.body.resize(kHubAnswerLimit);
          cut = true;
          // Failing is how the exchange is stopped early; `cut` marks that the shortened answer is
          // still wanted.
          return failure(errTooLarge);
        }
        return {};
      },
      options);
  // Must precede the checks below, which would report the deliberate stop as an error.
  if (!r && cut) return answer;
  if (!r) {
    if (r.error().same(errTooLarge)) return failure(Error::said(std::string(words::Unreadable), errTooLarge));
    // An ended scope gives its own error, so a cancelled call is not reported as an unreachable
    // service.
    if (scope.cancelled() || is(r.error(), ErrCancelled)) return failure(scope.err());
    if (is(r.error(), ErrUnsafeHeader)) return failure(r.error());
    return failure(withDetail(ErrUnreachable, withoutAddress(r.error().text())));
  }
  if (!headed) return failure(withDetail(ErrUnreachable, "the account service sent no answer"));
  return answer;
}

std::string hubCode(std::string_view body) {
  HubErrorBody e;
  if (!json::read(body, e)) return {};
  return e.error.code;
}

// The service's message is used only when it is short and passes displayText; otherwise the text
// is like "status 503".
std::string hubMessage(int status, std::string_view body) {
  HubErrorBody e;
  if (json::read(body, e) && !e.error.message.empty() && e.error.message.size() <= 300 && displayText(e.error.message, 300))
    return e.error.message;
  return fmt::format("status {}", status);
}

std::int64_t retryAfter(const HubAnswer& a) {
  for (const auto& [k, v] : a.headers) {
    if (k != "retry-after") continue;
    std::string_view t = v;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    // Accepts 1 up to 2^40 - 1 seconds. Any other value in the first such header leaves the
    // decision to the body, whose wait is capped at 2^40 instead of refused.
    if (auto n = parseUint64(t); n && *n > 0 && *n < (1ULL << 40)) return static_cast<std::int64_t>(*n);
    break;
  }
  HubErrorWait w;
  if (json::read(a.body, w) && w.error.retry_after_seconds > 0) return std::min<std::int64_t>(w.error.retry_after_seconds, 1LL << 40);
  return 0;
}

Error unreadable(std::string text) { return Error::said(std::string(words::Unreadable), Error::make(std::move(text))); }

Error saidOver(Words words, std::string text) { return Error::said(std::move(words), Error::make(std::move(text))); }

void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  // Unsigned, so that bytes of 0x80 and above are not taken for control characters and UTF-8
  // passes through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

bool prefixedToken(std::string_view s, std::string_view prefix, std::size_t min, std::size_t max) {
  // The length test comes first so that reading the character after the prefix stays in range.
  // With prefix "ab" and min 3, "ab_xyz" passes and "ab_xy" does not.
  if (s.size() < prefix.size() + 1 || s.substr(0, prefix.size()) != prefix || s[prefix.size()] != '_') return false;
  std::string_view rest = s.substr(prefix.size() + 1);
  if (rest.size() < min || rest.size() > max) return false;
  return std::all_of(rest.begin(), rest.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

Result<HubAnswer> Account::send(const Scope& scope, const std::string& method, const std::string& path, const std::string& token,
                                std::string_view body) const {
  auto hub = checkedAddress(Hub);
  if (!hub) return failure(hub.error());
  // Made once and shared by the calls that have no HTTP settings of their own.
  static const ClientSettings defaults;
  return sendHub(scope, HTTP ? *HTTP : defaults, TimeLimit, *hub, HubRequest{method, path, token, body});
}

}  // namespace tessaron::launcher
