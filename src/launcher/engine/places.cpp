// Where a game's versions and downloads are, and a place that isn't there.
#include "launcher/engine/places.h"

#include <fmt/format.h>

#include <filesystem>
#include <vector>

#include "common/json.h"
#include "launcher/engine/game_folder.h"
#include "launcher/engine/launcher.h"
#include "launcher/engine/state.h"
#include "launcher/errors/errors.h"
#include "platform/files.h"

namespace tessaron::launcher {

namespace fs = std::filesystem;

// An empty Place means the files lie directly in the game's root; otherwise they get a folder
// named by the id inside Place. With Place "/mnt/g" and id "abc" that is "/mnt/g/abc". The path is
// only put together, and the disk isn't looked at.
std::string gameFilesDir(const std::string& gameRoot, const std::string& id, const State& record) {
  return record.Place.empty() ? gameRoot : platform::joinPath(record.Place, id);
}

// The root of "morvale" is the data folder itself. Other roots lie two levels down, so two parents
// are taken: "/data/games/abc" gives "/data". launcherFolders walks the same layout the other way.
std::string dataFolderOf(const std::string& gameRoot, const std::string& id) {
  if (id == "morvale") return gameRoot;
  return platform::fsText(platform::fsPath(gameRoot).parent_path().parent_path());
}

std::string versionsIn(const std::string& filesDir) { return platform::joinPath(filesDir, "versions"); }
std::string downloadsIn(const std::string& filesDir) { return platform::joinPath(filesDir, "downloads"); }

// A game in the data folder, or one with no version recorded, never counts as gone. Uninstall
// relies on the answer to leave an absent folder alone, and Move to refuse before anything is
// copied.
bool placeGone(const std::string& gameRoot, const std::string& id, const State& record) {
  if (record.Place.empty() || (!record.Current && !record.Previous)) return false;
  std::error_code ec;
  return !fs::is_directory(platform::fsPath(versionsIn(gameFilesDir(gameRoot, id, record))), ec);
}

Error placeGoneError(const std::string& name, const std::string& place) {
  return Error::said(sayf("{} is installed on a disk that isn't connected: {}", name, place), withDetail(ErrPlaceGone, place));
}

std::vector<std::string> launcherFolders(const std::string& dataFolder) {
  std::vector<std::string> own{dataFolder};
  // Every game's folder in a place of its own, as the records keep them.
  auto placed = [&](const std::string& root, const std::string& game) {
    // A record with an empty Place adds nothing, since that game's files are under the data
    // folder, already first in the list.
    auto text = platform::readFile(platform::joinPath(root, "state.json"), 1 << 20);
    State s;
    if (text && json::read(*text, s) && !s.Place.empty()) own.push_back(platform::joinPath(s.Place, game));
  };
  placed(dataFolder, "morvale");
  std::error_code ec;
  // The folder's name serves as the game's id, joined to Place as gameFilesDir does. Without a
  // "games" folder the error code ends the loop before its first turn.
  for (const auto& entry : fs::directory_iterator(platform::fsPath(platform::joinPath(dataFolder, "games")), ec))
    placed(platform::fsText(entry.path()), platform::fsText(entry.path().filename()));
  return own;
}

Status outsideLauncherFolders(const std::string& dest, const std::string& id, const std::string& dataFolder,
                              const std::string& currentFiles, const std::string& name) {
  std::vector<std::string> own = launcherFolders(dataFolder);
  // A move ends by removing the versions and downloads in the current folder, so the new one must
  // not lie within it.
  own.push_back(currentFiles);
  // The game's own folder is tested, not dest: with another game in "/mnt/g/abc", "/mnt/g" can
  // still take this one as "/mnt/g/xyz".
  if (auto inside = insideAny(platform::joinPath(dest, id), own))
    return failure(
        Error::said(sayf("{} is inside the launcher's own folders ({}), so {} can't go there. Choose another folder.", dest, *inside, name),
                    withDetail(ErrBadGamesFolder, dest)));
  return {};
}

Result<std::string> gamesFolder(const std::string& dir) {
  auto abs = platform::absolutePath(dir);
  if (!abs) return failure(Error::said(sayf("The folder for games can't be used: {}", abs.error().text()), ErrBadGamesFolder));
  std::error_code ec;
  if (!fs::is_directory(platform::fsPath(*abs), ec))
    return failure(Error::said(sayf("There is no folder {}. Make it (or connect its disk), then try again.", *abs),
                               withDetail(ErrBadGamesFolder, *abs)));
  return *abs;
}

std::string Launcher::filesDir(const State& record) const { return gameFilesDir(Root, game(), record); }
std::string Launcher::versionsDir(const State& record) const { return versionsIn(filesDir(record)); }
std::string Launcher::downloadsDir(const State& record) const { return downloadsIn(filesDir(record)); }

// Settles where an install goes. It changes Place only in the record passed in and doesn't save
// it. An installed game is only checked, never moved from here.
Status Launcher::takePlace(State& record) const {
  bool installed = record.Current || record.Previous;
  if (placeGone(Root, game(), record)) return failure(placeGoneError(name(), record.Place));
  std::string data = dataFolderOf(Root, game());
  std::string dir = record.Place;
  // Unset, GamesDir leaves the recorded place as it is. Set but empty, or naming the data folder,
  // it picks the default place, which is an empty dir.
  if (GamesDir) {
    dir.clear();
    if (!GamesDir->empty()) {
      auto there = gamesFolder(*GamesDir);
      if (!there) return failure(there.error());
      if (*there != data) dir = *there;
    }
    if (installed && dir != record.Place) {
      std::string now = record.Place.empty() ? "the launcher's data folder" : record.Place;
      std::string there = dir.empty() ? Root : dir;
      return failure(
          Error::said(sayf("{} is already installed in {}. To put it in {}, move it there (-to {} move).", name(), now, there, there),
                      withDetail(ErrBadGamesFolder, there)));
    }
  } else if (!installed && !record.Place.empty()) {
    // A place chosen before whose disk is gone now: nothing is put in the
    // folder its disk would be mounted on.
    if (auto there = gamesFolder(record.Place); !there) return failure(placeGoneError(name(), record.Place));
  }
  if (installed) {
    // The game's folder is still the player's alone before anything in it changes.
    if (!record.Place.empty())
      if (auto r = checkGameFolder(filesDir(record)); !r) return r;
    return {};
  }
  // The folder is checked before it is claimed, so a refused one is left as it was. The default
  // place needs neither step.
  if (!dir.empty()) {
    if (auto r = outsideLauncherFolders(dir, game(), data, filesDir(record), name()); !r) return r;
    auto claimed = claimGameFolder(dir, game(), data, name(), dir == record.Place);
    if (!claimed) return failure(claimed.error());
  }
  if (dir != record.Place) {
    // What an earlier attempt left at the place it chose follows the game:
    // a partial download goes on at the new place, or is dropped.
    State before = record;
    // Taken before Place changes, because downloadsDir works from the record.
    std::string oldDownloads = downloadsDir(before);
    record.Place = dir;
    std::string newDownloads = downloadsDir(record);
    std::error_code ec;
    // A rename can't cross file systems, and downloads already waiting at the new place are not
    // replaced.
    if (platform::exists(oldDownloads) && !fs::is_empty(platform::fsPath(oldDownloads), ec) &&
        platform::sameVolume(oldDownloads, filesDir(record)) &&
        (!platform::exists(newDownloads) || fs::is_empty(platform::fsPath(newDownloads), ec))) {
      fs::remove(platform::fsPath(newDownloads), ec);
      (void)platform::renameFile(oldDownloads, newDownloads);
    }
    // The copy still names the old place, so what wasn't carried over is cleared there and not at
    // the new one.
    removeGameFiles(filesDir(before));
  }
  return {};
}

void Launcher::forgetPlace(State& record, const Error& why) const {
  if (record.Current || record.Previous || record.Place.empty()) return;
  bool placesFault = is(why, ErrNoSpace) || is(why, platform::ErrDiskFull) || is(why, ErrPlaceUnfit) || is(why, platform::ErrPermission);
  // A partial download there goes on at the next try, unless the place is
  // what failed.
  std::error_code ec;
  // A missing downloads folder sets the error code, so the place is kept only when something is
  // really there. A cancelled download with a part on disk keeps it; a full disk gives it up
  // either way.
  if (!placesFault && !fs::is_empty(platform::fsPath(downloadsDir(record)), ec) && !ec) return;
  // The files go before Place is cleared: afterwards filesDir would name the game's root instead.
  removeGameFiles(filesDir(record));
  record.Place.clear();
  (void)saveState(record);
}

}  // namespace tessaron::launcher
