// The folder a player names as a copy of a game: checked before anything of
// it is read (a real folder of their own, not a file, a pipe or a device),
// and where in it the game's files lie. Recognised: a version folder (the
// game's files at their names, as a version of this launcher holds them,
// or a plain copy holding the game's program), the game's folder from a
// launcher (it holds versions/, the version of the release on offer or else
// the newest taken), and a folder one level above either (named for the game
// by its id or its name, as a place for games holds it), a data folder's
// games/ folder included.
#pragma once

#include <string>

#include "common/error.h"

namespace tessaron::launcher {

struct AdoptSource {
  std::string named;  // the folder as the player named it, made absolute
  std::string dir;    // the folder whose files lie at the version's names (links resolved)
  std::string shape;  // "version", "game" or "above"
};

struct AdoptLooks {
  std::string id, name;  // the game's
  std::string exec;      // the program's name in the package
  std::string package;   // the release's package (SHA-256): the version of it is taken first
};

// The folder itself checked (its `dir` the folder with links resolved, no shape yet).
Result<AdoptSource> checkAdoptFolder(const std::string& named, const std::string& game);
Result<AdoptSource> findAdoptSource(const std::string& named, const AdoptLooks& looks);

// Whether `from`, a file named `rel` inside the source's folder `dir`, lies
// there through no link on the way (its folder is the one the names say).
bool directlyInside(const std::string& dir, const std::string& rel, const std::string& from);

}  // namespace tessaron::launcher
