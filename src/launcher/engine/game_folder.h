// A game's folder in a place the player chose (PLACE/<game id>): made by the
// launcher as the player's own, marked as the launcher's, and checked before
// a game goes there, so no other user can swap the game's program and
// nothing of anyone else's is ever taken over or removed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace tessaron::launcher {

// The launcher's mark in a game's folder: the game's id and the data folder
// whose records keep it there.
inline constexpr const char* kGameFolderMark = ".tessaron-game.json";

// Whether the folder `place` may hold a game: no other user of the computer
// can change it or a folder above it, its disk can be written and lets
// programs start. The words name the folder and what it can't do.
Status checkPlace(const std::string& place, const std::string& name);

// Takes PLACE/<id> for the game `id` of the data folder `dataFolder`: makes
// it (this user's, writable by no one else) and marks it, or takes it as it
// is when the launcher's mark there names this game and data folder, or when
// it is empty and the player's own. `recorded`: the game's record already
// keeps it there (made by a launcher from before the mark). Then the folder
// is tried (a file, its execute bit, a link). Anything else is refused with
// words, touching nothing. Answers the folder.
Result<std::string> claimGameFolder(const std::string& place, const std::string& id, const std::string& dataFolder, const std::string& name,
                                    bool recorded);

// The game's folder at `dir` is still the player's alone (checked before its
// program is started): no other user can change it or a folder above it.
Status checkGameFolder(const std::string& dir);

// Removes the folder with the launcher's mark, only when nothing else is
// left in it.
void releaseGameFolder(const std::string& dir);

// The first of `ownFolders` that `dest` (links resolved, as far as it
// exists) lies in or is, if any.
std::optional<std::string> insideAny(const std::string& dest, const std::vector<std::string>& ownFolders);

}  // namespace tessaron::launcher
