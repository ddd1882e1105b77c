/*
 * Signs in by asking the account for a token, unless this computer is signed in already, which
 * counts as success. Cancelling gets a plain sentence instead of an error, but still exits 1.
 */
#include "app/fail.h"
#include "app/terminal/terminal_account.h"
#include "launcher/errors/errors.h"

namespace tessaron::app {

int signInCommand(const Scope& scope, const launcher::Account& account, Writer& out, Writer& err) {
  if (account.SignedInHere()) {
    out.say("You're signed in on this computer already. To use another account, sign out first with the signout command.");
    return 0;
  }
  auto token = account.Token(scope);
  if (token) return 0;
  if (is(token.error(), ErrCancelled)) {
    out.say("Not signed in.");
    return 1;
  }
  return fail(err, "Morvale", token.error());
}

}  // namespace tessaron::app
