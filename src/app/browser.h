// Opening an address in the player's browser, or printing it to open by hand.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/writer.h"
#include "launcher/account/account.h"

namespace tessaron::app {

// Opens the address with the system's opener, started directly (no shell)
// with the address as its one argument, once the address has passed the
// checks; waits for the opener.
Status openInBrowser(const std::string& address);

// Whether an address may be handed to the browser opener.
Status openableAddress(const std::string& address);

// Starts the system's opener for a web address or a folder with `what` as its
// one argument (no shell, no input); answers a function that waits for the
// opener to end and answers its exit code.
enum class OpenerKind { Address, Folder };
Result<std::function<int()>> startOpener(OpenerKind kind, const std::string& what);

// Prints "Open this address in your browser:" and the address instead.
launcher::Opener printingOpener(std::shared_ptr<Writer> out);

}  // namespace tessaron::app
