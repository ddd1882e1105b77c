/*
 * Keeps one path in a small JSON file beside the game's records, so that a removal can be picked
 * up by a later run. The note is written first, read back while it exists, and deleted last.
 */
#include "launcher/engine/removal_record.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/json.h"
#include "platform/files.h"

namespace tessaron::launcher {

namespace {

struct Removal {
  std::string Files;
  template <class F>
  void fields(F&& f) {
    f("files", Files);
  }
};

std::string pathIn(const std::string& gameRoot) { return platform::joinPath(gameRoot, "removing.json"); }

}  // namespace

Status noteRemoval(const std::string& gameRoot, const std::string& files) {
  return platform::writeFileAtomic(pathIn(gameRoot),
                                   nlohmann::json{{"files", files}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

std::optional<std::string> pendingRemoval(const std::string& gameRoot) {
  auto text = platform::readFile(pathIn(gameRoot), 1 << 16);
  Removal r;
  // An unreadable note or an empty path counts as no removal pending.
  if (!text || !json::read(*text, r) || r.Files.empty()) return std::nullopt;
  return r.Files;
}

// Errors are dropped: a note that stays is simply reported as pending again.
void removalDone(const std::string& gameRoot) {
  std::error_code ec;
  std::filesystem::remove(platform::fsPath(pathIn(gameRoot)), ec);
}

}  // namespace tessaron::launcher
