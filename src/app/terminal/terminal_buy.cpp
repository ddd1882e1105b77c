/*
 * Buys one game from the catalogue for the account, and turns each outcome into a sentence and an
 * exit code. A free or already owned game counts as success.
 */
#include <fmt/format.h>

#include "app/fail.h"
#include "app/terminal/terminal_account.h"
#include "launcher/errors/errors.h"

namespace tessaron::app {

using namespace tessaron::launcher;

int buy(const Scope& scope, Launcher& l, const Account& account, const std::string& game, Writer& out, Writer& err) {
  auto loaded = l.LoadCatalogue(scope);
  if (!loaded) return fail(err, "Morvale", loaded.error());
  // Points into the loaded catalogue, which has to live until the last use of the name below.
  const Game* g = loaded->catalogue.Find(game);
  if (!g) return fail(err, "Morvale", withDetail(ErrUnknownGame, quote(game)));
  if (g->Access != "paid") {
    out.say(sayf("{} is free: there is nothing to buy, and it needs no sign-in.", g->Name));
    return 0;
  }
  auto r = account.BuyWith(scope, g->ID);
  if (r) {
    out.say(sayf("{} is yours.", g->Name));
    return 0;
  }
  if (is(r.error(), ErrOwned)) {
    out.say(sayf("You already own {}.", g->Name));
    return 0;
  }
  // Stopping here doesn't undo a payment already made, hence the wording and the failing exit
  // code.
  if (is(r.error(), ErrCancelled)) {
    out.say("Stopped. If you paid, the game shows as yours the next time you ask.");
    return 1;
  }
  return fail(err, g->Name, r.error());
}

}  // namespace tessaron::app
