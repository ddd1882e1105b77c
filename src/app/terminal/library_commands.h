// The library's command words: uninstalling a game, moving it to another
// folder and checking its files. They work from what is kept on this
// computer, offline too.
#pragma once

#include <string>

#include "common/scope.h"
#include "common/writer.h"
#include "launcher/engine/launcher.h"

namespace tessaron::app {

// Uninstalls a game (by its id) from this data folder, leaving it in the library.
int uninstallGame(const Scope& scope, launcher::Launcher& l, const std::string& game, Writer& out, Writer& err);
// Moves an installed game into a folder named for it inside `to` (the data
// folder itself: back to the default place).
int moveGame(const Scope& scope, launcher::Launcher& l, const std::string& game, const std::string& to, Writer& out, Writer& err);
// Checks an installed game's versions against their install records and
// changes nothing: each problem, a summary, exit 0 when all is intact and 1
// when not. `allFiles` also names what else lies in the version folders.
int verifyGame(launcher::Launcher& l, const std::string& game, bool allFiles, bool json, Writer& out, Writer& err);

}  // namespace tessaron::app
