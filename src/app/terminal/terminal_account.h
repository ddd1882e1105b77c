// The terminal's account commands: signin, buy and subscribe.
#pragma once

#include <string>

#include "common/scope.h"
#include "common/writer.h"
#include "launcher/account/account.h"
#include "launcher/engine/launcher.h"

namespace tessaron::app {

// Returns 0 when already signed in or a token is obtained, and 1 when cancelled.
int signInCommand(const Scope& scope, const launcher::Account& account, Writer& out, Writer& err);
int buy(const Scope& scope, launcher::Launcher& l, const launcher::Account& account, const std::string& game, Writer& out, Writer& err);
// While resetRead is false, Subscribe isn't called: the notice is printed and 2 returned, unless
// the terms address can't be had.
int subscribe(const Scope& scope, const launcher::Account& account, bool resetRead, Writer& out, Writer& err);

}  // namespace tessaron::app
