// Download grants for paid games, asked of the account service.
#include <fmt/format.h>

#include "common/json.h"
#include "launcher/account/account.h"
#include "launcher/account/hub.h"
#include "launcher/errors/errors.h"
#include "launcher/release/patterns.h"

namespace tessaron::launcher {

namespace {

struct GrantAnswer {
  std::string game, grant, expires_at;
  std::uint64_t release = 0;
  template <class F>
  void fields(F&& f) {
    f("game", game);
    f("release", release);
    f("grant", grant);
    f("expires_at", expires_at);
  }
};

}  // namespace

// Uses the kept token, or asks the player to sign in when there is none and Ask is set. The grant
// returned carries the token it was finally asked with, which may be newer than the one first
// read.
Result<GameGrant> Account::Grant(const Scope& scope, const std::string& game) {
  if (auto hub = checkedAddress(Hub); !hub) return failure(hub.error());
  // askGrant puts the id into the request path as it stands, so its form is checked before
  // anything is sent.
  if (!isGameID(game)) return failure(withDetail(ErrUnknownGame, quote(game)));
  std::string token = keptToken();
  if (token.empty()) {
    if (!Ask) return failure(ErrSignInNeeded);
    auto asked = askSignIn(scope);
    if (!asked) return failure(asked.error());
    token = *asked;
  }
  auto g = askGrant(scope, token, game);
  // Only a 401 leads to a new sign-in, and only once: a second 401 is returned as ErrSignedOut, so
  // this cannot loop.
  if (!g && is(g.error(), ErrSignedOut) && Ask) {
    auto again = signInAgain(scope);
    if (!again) return failure(again.error());
    g = askGrant(scope, *again, game);
  }
  return g;
}

Result<GameGrant> Account::askGrant(const Scope& scope, const std::string& token, const std::string& game) const {
  auto a = send(scope, "POST", "/v1/games/" + game + "/grant", token, {});
  if (!a) return failure(a.error());
  // Empty when the body is not the service's error form; a 403 or 404 without the expected code
  // then falls through to the general refusal at the end.
  std::string code = hubCode(a->body);
  if (a->status == 401) return failure(ErrSignedOut);
  if (a->status == 403 && code == "game_not_owned") return failure(ErrNotOwned);
  if (a->status == 404 && code == "game_not_found") return failure(withDetail(ErrUnknownGame, quote(game)));
  if (a->status == 200) {
    GrantAnswer g;
    // A missing or zero end time does not read as a time.
    auto end = json::read(a->body, g) ? parseRFC3339(g.expires_at) : std::nullopt;
    // The answer must name the game asked for. Release 0 is what a missing field leaves, so it is
    // refused too. The 40 to 124 characters are counted after the prefix and its underscore.
    if (end && *end != kZeroTime && g.game == game && g.release != 0 && prefixedToken(g.grant, GrantPrefix, 40, 124))
      return GameGrant{token, g.grant, g.release, *end};
    return failure(unreadable("the account service's download grant is not one this launcher reads"));
  }
  return failure(saidOver(sayf("The download isn't available right now. {}", hubSaid(a->body, "Try again later.")),
                          "the download can't be had now: " + hubMessage(a->status, a->body)));
}

}  // namespace tessaron::launcher
