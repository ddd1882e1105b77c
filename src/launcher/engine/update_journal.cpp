#include "launcher/engine/update_journal.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/json.h"
#include "launcher/engine/kept_version.h"
#include "launcher/engine/state.h"
#include "platform/files.h"

namespace tessaron::launcher {

namespace {

std::string pathIn(const std::string& gameRoot) { return platform::joinPath(gameRoot, "updating.json"); }

std::string nameOf(const std::string& folder) { return platform::fsText(platform::fsPath(folder).filename()); }

}  // namespace

Status noteUpdateMoves(const std::string& gameRoot, const UpdateMoves& moves) {
  std::string text =
      nlohmann::json{
          {"from", moves.From}, {"to", moves.To}, {"final", moves.Final}, {"from_index", moves.FromIndex}, {"to_index", moves.ToIndex}}
          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return platform::writeFileAtomic(pathIn(gameRoot), text + "\n");
}

std::optional<UpdateMoves> pendingUpdateMoves(const std::string& gameRoot) {
  auto text = platform::readFile(pathIn(gameRoot), 1 << 16);
  UpdateMoves m;
  if (!text || !json::read(*text, m) || m.From.empty() || m.To.empty()) return std::nullopt;
  return m;
}

void updateMovesDone(const std::string& gameRoot) {
  std::error_code ec;
  std::filesystem::remove(platform::fsPath(pathIn(gameRoot)), ec);
}

bool undoUpdateMoves(const Scope& scope, const std::string& gameRoot, const State& record) {
  auto moves = pendingUpdateMoves(gameRoot);
  if (!moves) {
    updateMovesDone(gameRoot);
    return false;
  }
  std::string to = platform::exists(moves->To) || moves->Final.empty() ? moves->To : moves->Final;
  bool switched = record.Current && (record.Current->Dir == nameOf(moves->To) || record.Current->Dir == nameOf(moves->Final));
  bool putBack = false;
  if (!switched) {
    // Whatever can't be made whole again stays where it is: the installed
    // version is then damaged, which a repair mends.
    putBack = true;
    (void)rebuildKept(scope, moves->From, to, {moves->FromIndex, moves->ToIndex}, false);
    // What the new version holds beyond that (files put together from
    // chunks) stays for the next update to take up; the next prune clears it.
  }
  updateMovesDone(gameRoot);
  return putBack;
}

}  // namespace tessaron::launcher
