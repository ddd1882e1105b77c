// Where a game's files are: its versions and downloads live in the game's
// folder in the data folder, or, when the player chose a place for the game,
// in a folder named for the game inside that place. The records (state,
// release files, playtime, locks) always stay in the data folder.
#pragma once

#include <string>

#include "common/error.h"

namespace tessaron::launcher {

struct State;

// The folder holding the versions and downloads of the game `id` whose
// records are in `gameRoot`.
std::string gameFilesDir(const std::string& gameRoot, const std::string& id, const State& record);
std::string versionsIn(const std::string& filesDir);
std::string downloadsIn(const std::string& filesDir);

// The game is installed in a place of its own that isn't there now (an
// unplugged disk): it must not be taken for "not installed".
bool placeGone(const std::string& gameRoot, const std::string& id, const State& record);
Error placeGoneError(const std::string& name, const std::string& place);

// A folder a player names for games, made absolute; it must exist.
Result<std::string> gamesFolder(const std::string& dir);

}  // namespace tessaron::launcher
