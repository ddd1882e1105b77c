// The last word printed when a command fails.
#pragma once

#include <string>

#include "common/error.h"
#include "common/writer.h"

namespace tessaron::app {

// Prints the failure for the player and support; answers 1, or 3 for a refusal.
int fail(Writer& w, const std::string& name, const Error& err);

}  // namespace tessaron::app
