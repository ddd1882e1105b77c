// Taking a copy of a game moves its files out of the player's folder into
// the version being made, so each move is noted first (`adopting.json` and
// `adopting.moves` in the game's records). Stopped at any moment, the next
// command puts every moved file back where it was, unless the record already
// names the new version: the copy is whole again, or the game is installed.
#pragma once

#include <optional>
#include <string>

#include "common/error.h"

namespace tessaron::launcher {

struct State;

struct AdoptMoves {
  std::string From;     // the copy's folder the files come from
  std::string Staging;  // the new version's folder as it is made
  std::string Final;    // and once it is in place
  template <class F>
  void fields(F&& f) {
    f("from", From);
    f("staging", Staging);
    f("final", Final);
  }
};

// Notes the folders before anything is moved, and forgets earlier moves.
Status noteAdopt(const std::string& gameRoot, const AdoptMoves& moves);
std::optional<AdoptMoves> pendingAdopt(const std::string& gameRoot);

// Notes the file `rel` (a name inside From) before it is moved; the note
// reaches the disk first.
Status noteAdoptMove(const std::string& gameRoot, const std::string& rel);

// The adoption is over: its notes go.
void adoptDone(const std::string& gameRoot);

// Settles a stopped adoption, given the game's record: nothing to do when it
// names the new version; else every noted file still in the new version's
// folder goes back to the copy's folder (a file of that name there now
// stays, and so does the moved one), and the folder the launcher made is
// removed. Answers whether anything was put back.
bool undoAdopt(const std::string& gameRoot, const State& record);

}  // namespace tessaron::launcher
