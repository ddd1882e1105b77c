// The one-time code a started game signs itself in with.
#include <fmt/format.h>

#include "common/json.h"
#include "launcher/account/account.h"
#include "launcher/account/hub.h"
#include "launcher/errors/errors.h"
#include "launcher/release/patterns.h"

namespace tessaron::launcher {

namespace {

// Asks the account service, with the kept session token, for a code that signs one game in, and
// returns it only when the answer names that same game. Without a kept token it fails before any
// request, and it does not prompt for one; a 401 becomes ErrSignedOut.
struct HandoffAnswer {
  std::string code, game;
  template <class F>
  void fields(F&& f) {
    f("code", code);
    f("game", game);
  }
};

}  // namespace

Result<std::string> Account::Handoff(const Scope& scope, const std::string& game) const {
  if (auto hub = checkedAddress(Hub); !hub) return failure(hub.error());
  if (!isGameID(game)) return failure(withDetail(ErrUnknownGame, quote(game)));
  std::string token = keptToken();
  if (token.empty()) return failure(ErrNotSignedIn);
  std::string body = "{\"game\":";
  appendJSONString(body, game);
  body += "}";
  auto a = send(scope, "POST", "/auth/launcher/handoff", token, body);
  if (!a) return failure(a.error());
  if (a->status == 401) return failure(ErrSignedOut);
  if (a->status == 200) {
    HandoffAnswer h;
    // The equal bounds make the length exact: with the prefix mlc a code is 47 bytes, 3 and the
    // "_" and 43 characters.
    if (json::read(a->body, h) && h.game == game && prefixedToken(h.code, HandoffPrefix, 43, 43)) return h.code;
    return failure(unreadable("the account service's sign-in for the game is not one this launcher reads"));
  }
  return failure(Error::make("the account service gave no sign-in for the game: " + hubMessage(a->status, a->body)));
}

}  // namespace tessaron::launcher
