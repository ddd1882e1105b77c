// The library's own chores: how much room a game's versions take, and
// uninstalling a game while leaving it in the library.
#include <fmt/format.h>

#include <filesystem>
#include <utility>

#include "launcher/engine/adopt_journal.h"
#include "launcher/engine/game_folder.h"
#include "launcher/engine/kept_version.h"
#include "launcher/engine/launcher.h"
#include "launcher/engine/places.h"
#include "launcher/engine/removal_record.h"
#include "launcher/engine/running_games.h"
#include "launcher/engine/state.h"
#include "launcher/errors/errors.h"
#include "launcher/transfer/download.h"
#include "launcher/transfer/install_record.h"
#include "platform/files.h"

namespace tessaron::launcher {

namespace fs = std::filesystem;

VersionSizes versionSizes(const std::string& filesDir, const State& record) {
  VersionSizes out;
  if (record.Current)
    if (auto rec = ReadInstall(platform::joinPath(versionsIn(filesDir), record.Current->Dir)))
      for (const auto& f : rec->Files) out.current += f.Size;
  // The version kept to go back to: what of it is really here (it may hold
  // only what the current one lacks).
  if (record.Previous) {
    std::string versions = versionsIn(filesDir);
    // Where files share their blocks, a kept file the current version holds
    // exactly so costs nothing more.
    out.kept = platform::clonesFiles(versions) ? keptBytesBeyond(platform::joinPath(versions, record.Previous->Dir),
                                                                 platform::joinPath(versions, record.Current ? record.Current->Dir : ""))
                                               : keptBytes(platform::joinPath(versions, record.Previous->Dir));
  }
  return out;
}

std::int64_t installedSize(const std::string& filesDir, const State& record) {
  auto sizes = versionSizes(filesDir, record);
  return sizes.current + sizes.kept;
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
  // A game's folder in a place of its own goes once nothing else is in it;
  // whatever else is there is not the launcher's.
  if (files != Root) releaseGameFolder(files);
}

Result<platform::LockFile> Launcher::lockNow(const Words& then) const {
  auto lock = platform::LockFile::open(lockPath());
  if (!lock) return failure(lock.error());
  auto taken = lock->tryLock();
  if (!taken) return failure(taken.error());
  if (!*taken) {
    if (platform::exists(movePath()))
      return failure(Error::said(sayf("{} is being moved to another folder. Let that finish, then {}.", name(), then), ErrGameBusy));
    return failure(Error::said(sayf("{} is being installed, updated or repaired. Let that finish, then {}.", name(), then), ErrGameBusy));
  }
  return std::move(*lock);
}

void Launcher::finishRemoval() {
  auto pending = pendingRemoval(Root);
  if (!pending) return;
  auto record = loadState();
  if (!record) return;
  // Only what no record names any more: an install made there since keeps it.
  bool named = (record->Current || record->Previous) && filesDir(*record) == *pending;
  if (!named) {
    removeGameFiles(*pending);
    logf("The earlier uninstall of {} is finished.", name());
  }
  removalDone(Root);
}

Launcher::UninstallResult Launcher::Uninstall(const Scope& scope) {
  if (scope.cancelled()) return {{}, 0, scope.err()};
  UninstallResult out;
  auto record = loadState();
  if (!record) {
    out.err = record.error();
    return out;
  }
  bool leftovers = pendingRemoval(Root) || !record->Place.empty() || platform::exists(movePath()) || pendingAdopt(Root);
  if (!record->Current && !record->Previous && !leftovers) return out;

  auto lock = lockNow(say("uninstall it"));
  if (!lock) {
    out.err = lock.error();
    return out;
  }
  // Held while the files go: no game starts from them meanwhile.
  auto hold = RunningGames(Root).holdAll(name(), say("uninstall it"));
  if (!hold) {
    out.err = hold.error();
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
  bool installed = s.Current || s.Previous;
  out.freed = gone || !installed ? 0 : installedSize(files, s);
  if (installed) out.version = s.Current ? s.Current->Version : s.Previous->Version;
  // The folder is noted before the record says nothing is installed, and
  // the note goes once the files are gone: a kill at any point is finished
  // by the next command. The release history stays, so an older release is
  // still refused.
  if (!gone)
    if (auto r = noteRemoval(Root, files); !r) {
      out.err = r.error();
      return out;
    }
  s.Current.reset();
  s.Previous.reset();
  s.Fetched.reset();
  std::string place = std::exchange(s.Place, {});
  if (auto r = saveState(s); !r) {
    out.err = r.error();
    return out;
  }
  if (!gone) removeGameFiles(files);
  // Every download of the game goes, wherever an earlier install left it.
  if (files != Root) removeGameFiles(Root);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(platform::fsPath(platform::joinPath(Root, "releases")), ec)) {
    std::error_code rc;
    fs::remove_all(entry.path(), rc);
  }
  removalDone(Root);
  if (!installed) return out;
  if (gone) {
    logf("{} is no longer in the library's records. Its folder on {} (a disk that isn't connected) was not touched.", name(), place);
    return out;
  }
  logf("{} is uninstalled, and {} is free again. It stays in the library.", name(), humanBytes(out.freed));
  return out;
}

}  // namespace tessaron::launcher
