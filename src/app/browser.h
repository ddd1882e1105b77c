// Opening an address in the player's browser, or printing it to open by hand.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "common/writer.h"
#include "launcher/account/account.h"

namespace tessaron::app {

// Opens the address with xdg-open, started directly (no shell) with the
// address as its one argument, once the address has passed the checks.
Status openInBrowser(const std::string& address);

// Whether an address may be handed to the browser opener.
Status openableAddress(const std::string& address);

// Starts xdg-open with `what` as its one argument (no shell); answers its
// process id.
Result<int> startOpener(const std::string& what);

// Prints "Open this address in your browser:" and the address instead.
launcher::Opener printingOpener(std::shared_ptr<Writer> out);

}  // namespace tessaron::app
