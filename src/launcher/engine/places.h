// Where a game's files are: its versions and downloads live in the game's
// folder in the data folder, or, when the player chose a place for the game,
// in a folder named for the game inside that place. The records (state,
// release files, playtime, locks) always stay in the data folder.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace tessaron::launcher {

struct State;

// The folder holding the versions and downloads of the game `id` whose
// records are in `gameRoot`.
std::string gameFilesDir(const std::string& gameRoot, const std::string& id, const State& record);
std::string versionsIn(const std::string& filesDir);
// The data folder that holds the records of the game `id` kept in `gameRoot`.
std::string dataFolderOf(const std::string& gameRoot, const std::string& id);
std::string downloadsIn(const std::string& filesDir);

// The game is installed in a place of its own that isn't there now (an
// unplugged disk): it must not be taken for "not installed".
bool placeGone(const std::string& gameRoot, const std::string& id, const State& record);
Error placeGoneError(const std::string& name, const std::string& place);

// What an install being made is called inside a versions folder.
inline constexpr const char* kStagingPrefix = ".staging-";

// The launcher's own folders: the data folder, and each game's folder in a
// place, as the records keep them.
std::vector<std::string> launcherFolders(const std::string& dataFolder);

// A folder named for a game's place must lie outside every folder of the
// launcher's own: the data folder, and each game's folder in a place
// (links resolved). `currentFiles`: the game's folder now.
Status outsideLauncherFolders(const std::string& dest, const std::string& id, const std::string& dataFolder,
                              const std::string& currentFiles, const std::string& name);

// A folder a player names for games, made absolute; it must exist.
Result<std::string> gamesFolder(const std::string& dir);

}  // namespace tessaron::launcher
