// The games the signed-in account owns.
#include "common/json.h"
#include "launcher/account/account.h"
#include "launcher/account/hub.h"
#include "launcher/errors/errors.h"

namespace tessaron::launcher {

namespace {

struct GamesAnswer {
  std::vector<OwnedGame> games;
  template <class F>
  void fields(F&& f) {
    f("games", games);
  }
};

}  // namespace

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
  return failure(saidOver(sayf("The server didn't send your games. {}", hubSaid(a->body, "Try again later.")),
                          "the account service did not answer the list of games: " + hubMessage(a->status, a->body)));
}

// Works from the kept token alone and doesn't prompt: when there is none that still holds, it ends
// in ErrSignedOut before any request is sent.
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
  // A game missing from the list is "not owned" rather than an error, which lets BuyWith go on
  // polling.
  return false;
}

}  // namespace tessaron::launcher
