// Owned games, a game's checkout and the wait for its purchase, and download
// grants for paid games.
#include <fmt/format.h>

#include "common/json.h"
#include "launcher/account/account.h"
#include "launcher/account/hub.h"
#include "launcher/errors/errors.h"
#include "launcher/release/patterns.h"

namespace tessaron::launcher {

namespace {

struct GamesAnswer {
  std::vector<OwnedGame> games;
  template <class F>
  void fields(F&& f) {
    f("games", games);
  }
};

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

Status checkoutAddress(std::string_view address) {
  auto u = parseURL(address);
  if (u && u->scheme == "https" && !u->host.empty() && !u->hasUser && address.size() <= 2048) return {};
  return failure(saidOver("The checkout's address isn't secure, so the launcher didn't open it.",
                          "the account service's checkout is not an https address, so it is not opened"));
}

Result<std::vector<OwnedGame>> Account::Games(const Scope& scope, const std::string& token) const {
  auto a = send(scope, "GET", "/v1/games", token, {});
  if (!a) return failure(a.error());
  if (a->status == 401) return failure(ErrSignedOut);
  if (a->status == 404) return std::vector<OwnedGame>{};
  if (a->status == 200) {
    GamesAnswer g;
    if (!json::read(a->body, g)) return failure(unreadable("the account service's list of games is not one this launcher reads"));
    return g.games;
  }
  return failure(saidOver("The server didn't send your games. " + hubSaid(a->body, "Try again later."),
                          "the account service did not answer the list of games: " + hubMessage(a->status, a->body)));
}

Result<std::map<std::string, bool>> Account::OwnedGames(const Scope& scope) const {
  if (auto hub = checkedAddress(Hub); !hub) return failure(hub.error());
  std::string token = keptToken();
  if (token.empty()) return failure(ErrSignedOut);
  auto games = Games(scope, token);
  if (!games) return failure(games.error());
  std::map<std::string, bool> owned;
  for (const auto& g : *games) owned[g.ID] = g.Owned;
  return owned;
}

Result<bool> Account::owns(const Scope& scope, const std::string& token, const std::string& game) const {
  auto games = Games(scope, token);
  if (!games) return failure(games.error());
  for (const auto& g : *games)
    if (g.ID == game) return g.Owned;
  return false;
}

Result<std::string> Account::Checkout(const Scope& scope, const std::string& token, const std::string& game) const {
  if (!isGameID(game)) return failure(withDetail(ErrUnknownGame, quote(game)));
  auto a = send(scope, "POST", "/v1/games/" + game + "/checkout", token, {});
  if (!a) return failure(a.error());
  if (a->status == 401) return failure(ErrSignedOut);
  if (a->status == 409 && hubCode(a->body) == "game_owned") return failure(ErrOwned);
  if (a->status == 200) {
    CheckoutAnswer c;
    if (!json::read(a->body, c)) return failure(unreadable("the account service's checkout is not one this launcher reads"));
    if (auto ok = checkoutAddress(c.checkout_url); !ok) return failure(ok.error());
    return c.checkout_url;
  }
  return failure(saidOver("The checkout couldn't open. " + hubSaid(a->body, "Try again later."),
                          "the checkout can't be opened: " + hubMessage(a->status, a->body)));
}

Status Account::BuyWith(const Scope& scope, const std::string& game, Opener open) const {
  auto token = Token(scope);
  if (!token) return failure(token.error());
  auto address = Checkout(scope, *token, game);
  if (!address && is(address.error(), ErrSignedOut)) {
    token = signInAgain(scope);
    if (!token) return failure(token.error());
    address = Checkout(scope, *token, game);
  }
  if (!address) return failure(address.error());
  logf("Opening the checkout in your browser. Come back here once you have paid; stop with Ctrl-C.");
  if (!open) open = Open;
  if (!open) return failure(saidOver("The launcher couldn't open your browser.", "the launcher has no way to open the checkout"));
  if (auto r = open(*address); !r)
    return failure(Error::said("The launcher couldn't open your browser.",
                               Error::wrap("the browser could not be opened: " + r.error().text(), r.error())));
  for (;;) {
    if (!waitPoll(scope)) return failure(scope.err());
    auto owned = owns(scope, *token, game);
    if (owned && *owned) {
      logf("Bought: the game is yours.");
      return {};
    }
    if (!owned) {
      if (is(owned.error(), ErrSignedOut)) return failure(owned.error());
      if (scope.cancelled()) return failure(scope.err());
      logf(fmt::format("Can't ask the account service yet ({}); trying again.", owned.error().text()));
    }
  }
}

Result<GameGrant> Account::Grant(const Scope& scope, const std::string& game) {
  if (auto hub = checkedAddress(Hub); !hub) return failure(hub.error());
  if (!isGameID(game)) return failure(withDetail(ErrUnknownGame, quote(game)));
  std::string token = keptToken();
  if (token.empty()) {
    if (!Ask) return failure(ErrSignInNeeded);
    auto asked = askSignIn(scope);
    if (!asked) return failure(asked.error());
    token = *asked;
  }
  auto g = askGrant(scope, token, game);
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
  std::string code = hubCode(a->body);
  if (a->status == 401) return failure(ErrSignedOut);
  if (a->status == 403 && code == "game_not_owned") return failure(ErrNotOwned);
  if (a->status == 404 && code == "game_not_found") return failure(withDetail(ErrUnknownGame, quote(game)));
  if (a->status == 200) {
    GrantAnswer g;
    auto end = json::read(a->body, g) ? parseRFC3339(g.expires_at) : std::nullopt;
    if (end && g.game == game && g.release != 0 && prefixedToken(g.grant, kGrantPrefix, 40, 124) &&
        *end != SysTime(std::chrono::sys_days(std::chrono::year{1} / 1 / 1)))
      return GameGrant{token, g.grant, g.release, *end};
    return failure(unreadable("the account service's download grant is not one this launcher reads"));
  }
  return failure(saidOver("The download isn't available right now. " + hubSaid(a->body, "Try again later."),
                          "the download can't be had now: " + hubMessage(a->status, a->body)));
}

}  // namespace tessaron::launcher
