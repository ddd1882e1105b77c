#include "launcher/engine/update_journal.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "common/json.h"
#include "launcher/engine/state.h"
#include "launcher/transfer/install_record.h"
#include "launcher/transfer/package_rules.h"
#include "launcher/transfer/unpack_folders.h"
#include "platform/files.h"

namespace tessaron::launcher {

namespace {

std::string pathIn(const std::string& gameRoot) { return platform::joinPath(gameRoot, "updating.json"); }

std::string nameOf(const std::string& folder) { return platform::fsText(platform::fsPath(folder).filename()); }

}  // namespace

Status noteUpdateMoves(const std::string& gameRoot, const UpdateMoves& moves) {
  std::string text = nlohmann::json{{"from", moves.From}, {"to", moves.To}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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

bool undoUpdateMoves(const std::string& gameRoot, const State& record) {
  auto moves = pendingUpdateMoves(gameRoot);
  if (!moves) {
    updateMovesDone(gameRoot);
    return false;
  }
  bool switched = record.Current && record.Current->Dir == nameOf(moves->To);
  bool putBack = false;
  if (!switched) {
    auto rec = ReadInstall(moves->From);
    auto folders = UnpackFolders::open(moves->From);
    if (rec && folders) {
      for (const auto& f : rec->Files) {
        std::string home = platform::joinPath(moves->From, f.Path), there = platform::joinPath(moves->To, f.Path);
        if (platform::exists(home)) continue;
        auto facts = platform::fileFacts(there);
        if (!facts || !facts->regular || facts->size != f.Size) continue;
        if ((*folders)->ensure(folderOf(f.Path)) && platform::renameFile(there, home)) putBack = true;
      }
    }
    // What the new version holds beyond that (files put together from
    // chunks) stays for the next update to take up; the next prune clears it.
  }
  updateMovesDone(gameRoot);
  return putBack;
}

}  // namespace tessaron::launcher
