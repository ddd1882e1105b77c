// A paid game's downloads: the grant goes with every request to the release
// origin and nowhere else, and a refused grant is renewed once.
#include <fmt/format.h>

#include "launcher/engine/launcher.h"
#include "launcher/errors/errors.h"
#include "launcher/errors/http_status_error.h"

namespace tessaron::launcher {

namespace {

// The release host's refusal of a grant: a 403 whose code begins with "grant_".
const httpStatusError* grantRefusal(const Status& r) {
  if (r) return nullptr;
  const auto* s = as<httpStatusError>(r.error());
  return s && s->Status == 403 && s->Code.starts_with("grant_") ? s : nullptr;
}

std::string refusalText(const httpStatusError& s) { return s.Message.empty() ? fmt::format("status {}", s.Status) : s.Message; }

}  // namespace

Result<Headers> Launcher::authorize(const Scope& scope, const URL& hop, bool renew) {
  // Other hosts (a package served from elsewhere, a redirect away) get
  // neither the grant nor the session token.
  if (paid.empty() || grantOrigin.empty() || originOf(hop) != toLowerASCII(grantOrigin)) return Headers{};
  if (!Grants) return failure(ErrNoAccountService);
  if (!grant || renew) {
    auto g = Grants->Grant(scope, paid);
    if (!g) return failure(g.error());
    grant = std::move(*g);
  }
  return Headers{{"Authorization", "Bearer " + grant->Token}, {"X-Morvale-Grant", grant->Grant}};
}

Status Launcher::withGrant(const std::function<Status(bool renew)>& request) {
  Status r = request(false);
  if (paid.empty()) return r;
  if (const auto* s = grantRefusal(r)) {
    logf("The download's permission was refused ({}); asking for a new one.", refusalText(*s));
    r = request(true);
  }
  if (const auto* s = grantRefusal(r)) {
    Words words = s->Message.empty() ? say("The account service refused the download. Try again later.") : Words(s->Message);
    return failure(Error::said(std::move(words), withDetail(ErrGrantRefused, refusalText(*s))));
  }
  if (!r)
    if (const auto* s = as<httpStatusError>(r.error()); s && s->Status == 401) return failure(ErrSignedOut);
  return r;
}

}  // namespace tessaron::launcher
