// An update that moves the unchanged files of the installed version into the
// new one notes both folders first (`updating.json` in the game's records).
// Stopped at any moment, the next command (or start) puts every moved file
// back where the installed version's record says it belongs, unless the
// record already names the new version, so the game always plays.
#pragma once

#include <optional>
#include <string>

#include "common/error.h"
#include "common/scope.h"

namespace tessaron::launcher {

struct State;

struct UpdateMoves {
  std::string From;   // the installed version's folder
  std::string To;     // the new version's folder as it is made
  std::string Final;  // and once it is in place
  // The two versions' chunk indexes: what the installed version keeps of a
  // changed file as chunks is made again from them.
  std::string FromIndex, ToIndex;
  template <class F>
  void fields(F&& f) {
    f("from", From);
    f("to", To);
    f("final", Final);
    f("from_index", FromIndex);
    f("to_index", ToIndex);
  }
};

Status noteUpdateMoves(const std::string& gameRoot, const UpdateMoves& moves);
std::optional<UpdateMoves> pendingUpdateMoves(const std::string& gameRoot);
void updateMovesDone(const std::string& gameRoot);

// Settles a stopped update's moves, given the game's record: nothing when it
// names the new version; else the installed version is made whole again from
// the new one (its files moved back, what it kept as chunks made again),
// whose other files (never named, never started) a later update may take
// up. Answers whether anything was put back.
bool undoUpdateMoves(const Scope& scope, const std::string& gameRoot, const State& record);

}  // namespace tessaron::launcher
