// Opening an address in the player's browser, or printing it to open by hand.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/writer.h"
#include "launcher/account/account.h"

namespace tessaron::app {

// The terminal's opener: the address, once it has passed the terminal's
// checks (https, no control characters, at most 2,048 bytes), goes to the
// one opener below. Nothing waits for the browser: a browser kept in the
// foreground must not hold a purchase's wait, nor Ctrl+C.
Status openInBrowser(const std::string& address);

// Whether an address may be handed to the browser opener.
Status openableAddress(const std::string& address);

// Starts the system's opener for a web address or a folder with `what` as its
// one argument (no shell, no input); answers a function that waits for the
// opener to end and answers its exit code.
enum class OpenerKind { Address, Folder };
Result<std::function<int()>> startOpener(OpenerKind kind, const std::string& what);

// The one opener of the window and the terminal: starts the system's opener
// and collects its end on a task of its own, without waiting for it.
Status openOutside(OpenerKind kind, const std::string& what);

// Prints "Open this address in your browser:" and the address instead,
// once it has passed the same checks (it goes to a terminal).
launcher::Opener printingOpener(std::shared_ptr<Writer> out);

}  // namespace tessaron::app
