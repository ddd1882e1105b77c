// The library's own chores: how much room a game's versions take, and
// uninstalling a game while leaving it in the library.
#include <fmt/format.h>

#include <filesystem>
#include <utility>

#include "launcher/engine/launcher.h"
#include "launcher/engine/places.h"
#include "launcher/engine/state.h"
#include "launcher/errors/errors.h"
#include "launcher/transfer/download.h"
#include "launcher/transfer/install_record.h"
#include "platform/files.h"

namespace tessaron::launcher {

namespace fs = std::filesystem;

std::string Launcher::playingPath() const { return platform::joinPath(Root, "playing"); }

std::int64_t installedSize(const std::string& filesDir, const State& record) {
  std::int64_t total = 0;
  for (const auto& v : {record.Current, record.Previous}) {
    if (!v) continue;
    auto rec = ReadInstall(platform::joinPath(versionsIn(filesDir), v->Dir));
    if (!rec) continue;
    for (const auto& f : rec->Files) total += f.Size;
  }
  return total;
}

void Launcher::removeGameFiles(const std::string& files) const {
  for (const auto& sub : {versionsIn(files), downloadsIn(files)}) {
    std::error_code ec;
    if (files == Root) {
      // The data folder's own folders stay, empty.
      for (const auto& entry : fs::directory_iterator(platform::fsPath(sub), ec)) {
        std::error_code rc;
        fs::remove_all(entry.path(), rc);
      }
    } else {
      fs::remove_all(platform::fsPath(sub), ec);
    }
  }
  // A game's folder in a place of its own goes once it is empty; whatever
  // else is in it is not the launcher's.
  std::error_code ec;
  if (files != Root) fs::remove(platform::fsPath(files), ec);
}

Result<platform::LockFile> Launcher::lockNow(std::string_view then) const {
  auto lock = platform::LockFile::open(lockPath());
  if (!lock) return failure(lock.error());
  auto taken = lock->tryLock();
  if (!taken) return failure(taken.error());
  if (!*taken)
    return failure(
        Error::said(fmt::format("{} is being installed, updated or repaired. Let that finish, then {}.", name(), then), ErrGameBusy));
  return std::move(*lock);
}

Result<platform::LockFile> Launcher::notPlaying(std::string_view then) const {
  auto playing = platform::LockFile::open(playingPath());
  // A lock that can't be opened tells nothing: the game's start takes it the same way.
  if (!playing) return platform::LockFile();
  auto free = playing->tryLock();
  if (free && !*free) return failure(Error::said(fmt::format("{} is running. Close it, then {}.", name(), then), ErrGameRunning));
  return std::move(*playing);
}

Launcher::UninstallResult Launcher::Uninstall(const Scope& scope) {
  if (scope.cancelled()) return {{}, 0, scope.err()};
  UninstallResult out;
  auto record = loadState();
  if (!record) {
    out.err = record.error();
    return out;
  }
  if (!record->Current && !record->Previous) return out;

  auto lock = lockNow("uninstall it");
  if (!lock) {
    out.err = lock.error();
    return out;
  }
  auto playing = notPlaying("uninstall it");
  if (!playing) {
    out.err = playing.error();
    return out;
  }
  settleMove();
  // Read again under the lock: an install may have ended just before.
  auto held = loadState();
  if (!held) {
    out.err = held.error();
    return out;
  }
  State s = *held;
  std::string files = filesDir(s);
  bool gone = placeGone(Root, game(), s);
  out.freed = gone ? 0 : installedSize(files, s);
  out.version = s.Current ? s.Current->Version : s.Previous->Version;
  // First the record says nothing is installed (what a kill at any later
  // point leaves is a folder nothing names, which the next install prunes);
  // the release history stays, so an older release is still refused.
  s.Current.reset();
  s.Previous.reset();
  s.Fetched.reset();
  std::string place = std::exchange(s.Place, {});
  if (auto r = saveState(s); !r) {
    out.err = r.error();
    return out;
  }
  removeGameFiles(files);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(platform::fsPath(platform::joinPath(Root, "releases")), ec)) {
    std::error_code rc;
    fs::remove_all(entry.path(), rc);
  }
  if (gone) {
    logf("{} is no longer in the library's records. Its folder on {} (a disk that isn't connected) was not touched.", name(), place);
    return out;
  }
  logf("{} is uninstalled, and {} is free again. It stays in the library.", name(), humanBytes(out.freed));
  return out;
}

}  // namespace tessaron::launcher
