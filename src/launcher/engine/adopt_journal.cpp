#include "launcher/engine/adopt_journal.h"

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/json.h"
#include "launcher/engine/places.h"
#include "launcher/engine/state.h"
#include "platform/files.h"
#include "platform/posix_io.h"

namespace tessaron::launcher {

namespace fs = std::filesystem;

namespace {

std::string notePath(const std::string& gameRoot) { return platform::joinPath(gameRoot, "adopting.json"); }
std::string movesPath(const std::string& gameRoot) { return platform::joinPath(gameRoot, "adopting.moves"); }
std::string nameOf(const std::string& folder) { return platform::fsText(platform::fsPath(folder).filename()); }

void removeFile(const std::string& path) {
  std::error_code ec;
  fs::remove(platform::fsPath(path), ec);
}

// A file where `path` is, a link included: never replaced.
bool taken(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(platform::fsPath(path), ec).type() != fs::file_type::not_found ||
         (ec && ec != std::errc::no_such_file_or_directory);
}

}  // namespace

Status noteAdopt(const std::string& gameRoot, const AdoptMoves& moves) {
  removeFile(movesPath(gameRoot));
  std::string text = nlohmann::json{{"from", moves.From}, {"staging", moves.Staging}, {"final", moves.Final}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  return platform::writeFileAtomic(notePath(gameRoot), text + "\n");
}

std::optional<AdoptMoves> pendingAdopt(const std::string& gameRoot) {
  auto text = platform::readFile(notePath(gameRoot), 1 << 16);
  AdoptMoves m;
  if (!text || !json::read(*text, m) || m.From.empty() || m.Staging.empty()) return std::nullopt;
  return m;
}

Status noteAdoptMove(const std::string& gameRoot, const std::string& rel) {
  std::string path = movesPath(gameRoot);
  int fd = platform::openPath(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_BINARY, 0644);
  if (fd < 0) return failure(platform::systemError("open", path, errno));
  // One JSON string a line: a name may hold any character but a newline's escape.
  std::string line = nlohmann::json(rel).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    auto n = ::write(fd, rest.data(), static_cast<unsigned>(rest.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return failure(platform::systemError("write", path, e));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // On the disk before the file moves, so a power cut can't lose the note of a move it kept.
  int synced = ::fsync(fd);
  int e = errno;
  ::close(fd);
  if (synced != 0) return failure(platform::systemError("fsync", path, e));
  return {};
}

void adoptDone(const std::string& gameRoot) {
  removeFile(movesPath(gameRoot));
  removeFile(notePath(gameRoot));
}

bool undoAdopt(const std::string& gameRoot, const State& record) {
  auto moves = pendingAdopt(gameRoot);
  if (!moves) {
    adoptDone(gameRoot);
    return false;
  }
  bool switched = record.Current && !moves->Final.empty() && record.Current->Dir == nameOf(moves->Final);
  bool putBack = false;
  if (!switched) {
    if (auto text = platform::readFile(movesPath(gameRoot))) {
      std::size_t at = 0;
      while (at < text->size()) {
        std::size_t end = text->find('\n', at);
        if (end == std::string::npos) break;  // a line cut short by a stop: its file never moved
        std::string line = text->substr(at, end - at);
        at = end + 1;
        auto rel = nlohmann::json::parse(line, nullptr, false);
        if (!rel.is_string()) continue;
        std::string name = rel.get<std::string>();
        std::string back = platform::joinPath(moves->From, name);
        if (taken(back)) continue;  // never moved, or moved back already
        for (const auto& dir : {moves->Staging, moves->Final}) {
          if (dir.empty()) continue;
          std::string there = platform::joinPath(dir, name);
          if (auto facts = platform::fileFacts(there); facts && facts->regular) {
            if (platform::renameFile(there, back)) putBack = true;
            break;
          }
        }
      }
    }
    // The folders the launcher made for the version: whatever else they hold
    // was made from chunks, which the next attempt fetches again if need be.
    // (Only folders of the shape the launcher gives them, side by side.)
    auto parent = [](const std::string& p) { return platform::fsPath(p).parent_path(); };
    std::error_code ec;
    if (nameOf(moves->Staging).starts_with(kStagingPrefix)) {
      fs::remove_all(platform::fsPath(moves->Staging), ec);
      if (!moves->Final.empty() && parent(moves->Final) == parent(moves->Staging) && nameOf(moves->Final).starts_with("r") &&
          !(record.Previous && record.Previous->Dir == nameOf(moves->Final)))
        fs::remove_all(platform::fsPath(moves->Final), ec);
    }
  }
  adoptDone(gameRoot);
  return putBack;
}

}  // namespace tessaron::launcher
