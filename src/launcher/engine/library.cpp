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

Launcher::UninstallResult Launcher::Uninstall(const Scope& scope) {
  if (scope.cancelled()) return {{}, 0, scope.err()};
  UninstallResult out;
  auto record = loadState();
  if (!record) {
    out.err = record.error();
    return out;
  }
  if (!record->Current && !record->Previous) return out;

  // Taken at once or not at all: an install, update or repair holds it.
  auto lock = platform::LockFile::open(lockPath());
  if (!lock) {
    out.err = lock.error();
    return out;
  }
  auto taken = lock->tryLock();
  if (!taken) {
    out.err = taken.error();
    return out;
  }
  if (!*taken) {
    out.err =
        Error::said(fmt::format("{} is being installed, updated or repaired. Let that finish, then uninstall it.", name()), ErrGameBusy);
    return out;
  }
  // The game's own run holds this while the game is open.
  if (auto playing = platform::LockFile::open(playingPath()); playing) {
    auto free = playing->tryLock();
    if (free && !*free) {
      out.err = Error::said(fmt::format("{} is running. Close it, then uninstall it.", name()), ErrGameRunning);
      return out;
    }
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
