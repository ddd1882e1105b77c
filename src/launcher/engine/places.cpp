// Where a game's versions and downloads are, and a place that isn't there.
#include "launcher/engine/places.h"

#include <fmt/format.h>

#include <filesystem>

#include "launcher/engine/launcher.h"
#include "launcher/engine/state.h"
#include "launcher/errors/errors.h"
#include "platform/files.h"

namespace tessaron::launcher {

namespace fs = std::filesystem;

// Derives a game's folders from its state record: an empty Place means the game's own root, and
// anything else means a subfolder of Place named by the game's id, so Place "/games" and id
// "morvale" give "/games/morvale/versions". Nothing here creates a folder or saves the record.
// takePlace changes only the record it is given, and only once its checks have passed.
std::string gameFilesDir(const std::string& gameRoot, const std::string& id, const State& record) {
  return record.Place.empty() ? gameRoot : platform::joinPath(record.Place, id);
}

std::string versionsIn(const std::string& filesDir) { return platform::joinPath(filesDir, "versions"); }
std::string downloadsIn(const std::string& filesDir) { return platform::joinPath(filesDir, "downloads"); }

// False for a game in the data folder or with no installed version, since neither has a versions
// folder elsewhere to miss. A lookup that fails counts as gone too, because the error code
// overload then returns false instead of throwing.
bool placeGone(const std::string& gameRoot, const std::string& id, const State& record) {
  if (record.Place.empty() || (!record.Current && !record.Previous)) return false;
  std::error_code ec;
  return !fs::is_directory(platform::fsPath(versionsIn(gameFilesDir(gameRoot, id, record))), ec);
}

Error placeGoneError(const std::string& name, const std::string& place) {
  return Error::said(fmt::format("{} is installed on a disk that isn't connected: {}", name, place), withDetail(ErrPlaceGone, place));
}

// Returns the absolute form, which Move and takePlace compare with the recorded Place as plain
// text. The folder must already exist.
Result<std::string> gamesFolder(const std::string& dir) {
  auto abs = platform::absolutePath(dir);
  if (!abs) return failure(Error::said(fmt::format("The folder for games can't be used: {}", abs.error().text()), ErrBadGamesFolder));
  std::error_code ec;
  if (!fs::is_directory(platform::fsPath(*abs), ec))
    return failure(Error::said(fmt::format("There is no folder {}. Make it (or connect its disk), then try again.", *abs),
                               withDetail(ErrBadGamesFolder, *abs)));
  return *abs;
}

std::string Launcher::filesDir(const State& record) const { return gameFilesDir(Root, game(), record); }
std::string Launcher::versionsDir(const State& record) const { return versionsIn(filesDir(record)); }
std::string Launcher::downloadsDir(const State& record) const { return downloadsIn(filesDir(record)); }

Status Launcher::takePlace(State& record) const {
  bool installed = record.Current || record.Previous;
  if (placeGone(Root, game(), record)) return failure(placeGoneError(name(), record.Place));
  if (!GamesDir) {
    // A place chosen before whose disk is gone now: nothing is put in the
    // folder its disk would be mounted on.
    if (!installed && !record.Place.empty())
      if (auto there = gamesFolder(record.Place); !there) return failure(placeGoneError(name(), record.Place));
    return {};
  }
  // Stays empty when GamesDir is set but empty, which chooses the data folder.
  std::string dir;
  if (!GamesDir->empty()) {
    auto there = gamesFolder(*GamesDir);
    if (!there) return failure(there.error());
    dir = *there;
  }
  // An installed game keeps its place: changing Place here would leave the record naming a folder
  // without its versions.
  if (installed) {
    if (dir == record.Place) return {};
    std::string now = record.Place.empty() ? "the launcher's data folder" : record.Place;
    std::string there = dir.empty() ? Root : dir;
    return failure(
        Error::said(fmt::format("{} is already installed in {}. To put it in {}, move it there (-to {} move).", name(), now, there, there),
                    withDetail(ErrBadGamesFolder, there)));
  }
  record.Place = dir;
  return {};
}

}  // namespace tessaron::launcher
