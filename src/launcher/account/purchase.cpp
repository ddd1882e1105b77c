// A game's checkout, opened in the browser, and the wait until it is paid.
#include <fmt/format.h>

#include "common/json.h"
#include "common/text.h"
#include "launcher/account/account.h"
#include "launcher/account/hub.h"
#include "launcher/errors/errors.h"
#include "launcher/release/patterns.h"

namespace tessaron::launcher {

// Vets the address the hub sent before an Opener gets it; checkoutFrom runs it for both the game's
// and the subscription's checkout. Length is tested first, so the later checks work on at most
// 2,048 bytes.
Status checkoutAddress(std::string_view address) {
  // The reason is placed after "the account service's checkout", so each one has to read on from
  // those words.
  auto refuse = [](const std::string& why) -> Status {
    return failure(saidOver("The checkout's address isn't secure, so the launcher didn't open it.",
                            "the account service's checkout " + why + ", so it is not opened"));
  };
  if (address.size() > 2048) return refuse(fmt::format("address is {} bytes long, more than the 2,048 an address may be", address.size()));
  if (!displayText(address, 2048)) return refuse("address holds control, invisible or direction-changing characters");
  auto u = parseURL(address);
  if (!u || u->scheme != "https" || u->host.empty()) return refuse("is not an https address");
  // What stands before an @ can look like the host while the browser goes elsewhere.
  if (u->hasUser) return refuse("address names a user and a password");
  return {};
}

Result<std::string> checkoutFrom(const std::string& body) {
  CheckoutAnswer c;
  if (!json::read(body, c)) return failure(unreadable("the account service's checkout is not one this launcher reads"));
  if (auto ok = checkoutAddress(c.checkout_url); !ok) return failure(ok.error());
  return c.checkout_url;
}

Result<std::string> Account::Checkout(const Scope& scope, const std::string& token, const std::string& game) const {
  if (!isGameID(game)) return failure(withDetail(ErrUnknownGame, quote(game)));
  auto a = send(scope, "POST", "/v1/games/" + game + "/checkout", token, {});
  if (!a) return failure(a.error());
  if (a->status == 401) return failure(ErrSignedOut);
  if (a->status == 409 && hubCode(a->body) == "game_owned") return failure(ErrOwned);
  if (a->status == 200) return checkoutFrom(a->body);
  return failure(saidOver(sayf("The checkout couldn't open. {}", hubSaid(a->body, "Try again later.")),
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
      logf(sayf("Can't ask the account service yet ({}); trying again.", owned.error().text()));
    }
  }
}

}  // namespace tessaron::launcher
