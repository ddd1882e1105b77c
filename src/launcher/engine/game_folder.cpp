/*
 * Claims, checks and gives up the folder, named by a game's id, that holds the game in a place the
 * player chose. A claim checks the place, makes or examines the folder, writes a mark into it and
 * last probes what its disk can do. The mark joins one call to the next: a later claim accepts a
 * folder with files in it when the mark names the same game and data folder, and a release removes
 * it only when nothing else is left. Refusals carry words for the player around an inner error.
 */
#include "launcher/engine/game_folder.h"

#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/json.h"
#include "launcher/errors/errors.h"
#include "platform/files.h"
#include "platform/folder_safety.h"
#include "platform/system.h"

namespace tessaron::launcher {

namespace fs = std::filesystem;

namespace {

// The names given to f must stay the keys writeMark writes, or markedFor would no longer know the
// launcher's own folders.
struct Mark {
  std::string Game;
  std::string Data;
  template <class F>
  void fields(F&& f) {
    f("game", Game);
    f("data", Data);
  }
};

std::string markPath(const std::string& dir) { return platform::joinPath(dir, kGameFolderMark); }

bool markedFor(const std::string& dir, const std::string& id, const std::string& dataFolder) {
  // A mark that can't be read, is over 4096 bytes or doesn't parse counts as no mark, and so does
  // one for the same game written from another data folder.
  auto text = platform::readFile(markPath(dir), 4096);
  Mark m;
  return text && text->size() <= 4096 && json::read(*text, m) && m.Game == id && m.Data == dataFolder;
}

Status writeMark(const std::string& dir, const std::string& id, const std::string& dataFolder) {
  std::string text = nlohmann::json{{"game", id}, {"data", dataFolder}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return platform::writeFileAtomic(markPath(dir), text + "\n");
}

Error foreign(const platform::ForeignFolder& f) {
  std::string why = f.owned ? "belongs to another user of this computer" : "can be changed by other users of this computer";
  return Error::said(sayf("{} {}, so a game there isn't safe to start. Choose a folder of your own.", f.path, why),
                     withDetail(ErrUnsafePlace, f.path));
}

Error unfit(const std::string& place, const std::string& name, platform::FolderLack lack) {
  std::string said;
  switch (lack) {
    case platform::FolderLack::Writing:
      said = fmt::format("{} can't be written to, so {} can't be put there. Choose another folder.", place, name);
      break;
    case platform::FolderLack::ExecuteBits:
      said = fmt::format(
          "{} is on a disk that can't mark a file as a program (as FAT and exFAT disks can't), so {} couldn't start from there. "
          "Choose a folder on another disk.",
          place, name);
      break;
    case platform::FolderLack::Links:
      said = fmt::format(
          "{} is on a disk that can't hold links (as FAT and exFAT disks can't), which {} needs. Choose a folder on another disk.", place,
          name);
      break;
    // Leaves the message empty; claimGameFolder calls this only when the probe found a lack.
    case platform::FolderLack::None:
      break;
  }
  return Error::said(said, withDetail(ErrPlaceUnfit, place));
}

// The path with its links resolved as far as it exists, the rest as given.
std::string resolved(const std::string& path) {
  // Drops one name at a time from the end until the rest exists. With /a/link leading to /b and
  // nothing below it, /a/link/new/game moves "game", then "new" into the tail, and gives
  // /b/new/game.
  std::string at = path, tail;
  for (;;) {
    if (auto real = platform::realPath(at)) return tail.empty() ? *real : platform::joinPath(*real, tail);
    auto slash = at.find_last_of("/\\");
    // Nothing but the root or a bare name is left to try, so the path goes back as it came.
    if (slash == std::string::npos || slash == 0) return path;
    std::string last = at.substr(slash + 1);
    tail = tail.empty() ? last : platform::joinPath(last, tail);
    at = at.substr(0, slash);
  }
}

bool emptyFolder(const std::string& dir) {
  std::error_code ec;
  // A folder that can't be listed counts as not empty, so a claim refuses it instead of taking it
  // over.
  return fs::is_empty(platform::fsPath(dir), ec) && !ec;
}

}  // namespace

Status checkPlace(const std::string& place, const std::string& name) {
  if (auto f = platform::foreignFolderOn(place)) return failure(foreign(*f));
  // A volume that tells nothing about itself passes here; the probe in claimGameFolder still tries
  // the folder.
  if (auto v = platform::volumeFacts(place)) {
    if (v->readOnly)
      return failure(
          Error::said(sayf("{} is on a disk that can only be read, so {} can't be put there. Choose another folder.", place, name),
                      withDetail(ErrPlaceUnfit, place + " (read-only)")));
    if (v->noExec)
      return failure(Error::said(sayf("{} is on a disk that doesn't let programs start (it is mounted noexec), so {} couldn't be "
                                      "played from there. Choose another folder.",
                                      place, name),
                                 withDetail(ErrPlaceUnfit, place + " (noexec)")));
  }
  return {};
}

Result<std::string> claimGameFolder(const std::string& place, const std::string& id, const std::string& dataFolder, const std::string& name,
                                    bool recorded) {
  if (auto r = checkPlace(place, name); !r) return failure(r.error());
  std::string dir = platform::joinPath(place, id);
  bool made = false;
  std::error_code ec;
  // The link itself is looked at, not what it leads to, so a link under the game's id is refused
  // below even when it points to a folder.
  auto st = fs::symlink_status(platform::fsPath(dir), ec);
  if (st.type() == fs::file_type::not_found) {
    // Made here, or (one made meanwhile by someone else) examined as found.
    made = fs::create_directory(platform::fsPath(dir), ec);
    if (ec)
      return failure(Error::said(sayf("{} can't be written to, so {} can't be put there. Choose another folder.", place, name),
                                 Error::make(fmt::format("mkdir {}: {}", dir, ec.message()))));
#ifndef _WIN32
    // The umask decides what a new folder gets: under 002 it would be 0775, which its group could
    // write to.
    if (made) fs::permissions(platform::fsPath(dir), fs::perms(0755), ec);
#endif
    // The earlier status still says not found; whatever stands there now must pass the same
    // checks.
    st = fs::symlink_status(platform::fsPath(dir), ec);
  }
  if (st.type() != fs::file_type::directory)
    return failure(Error::said(sayf("{} is already there and isn't a folder of the launcher's, so {} can't go there. Choose "
                                    "another folder.",
                                    dir, name),
                               withDetail(ErrBadGamesFolder, dir)));
  if (!platform::privateFolder(dir)) {
    auto f = platform::foreignFolderOn(dir);
    return failure(foreign(f ? *f : platform::ForeignFolder{dir, false}));
  }
  bool marked = made ? false : markedFor(dir, id, dataFolder);
  // An existing folder is taken when it is marked for this game and data folder, when the caller
  // says it is recorded, or when it is empty.
  if (!made && !marked && !recorded && !emptyFolder(dir))
    return failure(Error::said(
        sayf("{} already holds files the launcher didn't put there, so {} can't go there. Choose another folder, or empty it first.", dir,
             name),
        withDetail(ErrBadGamesFolder, dir)));
  bool markedNow = false;
  if (!marked) {
    if (auto r = writeMark(dir, id, dataFolder); !r) {
      // Only a folder made by this call is taken back; one that was there before stays.
      if (made) fs::remove(platform::fsPath(dir), ec);
      return failure(Error::said(sayf("{} can't be written to, so {} can't be put there. Choose another folder.", place, name), r.error()));
    }
    markedNow = true;
  }
  // Comes after the folder exists and is known to be private. On a lack, the mark goes before the
  // folder, since remove takes only an empty one.
  if (auto lack = platform::probeFolder(dir); lack != platform::FolderLack::None) {
    if (markedNow) fs::remove(platform::fsPath(markPath(dir)), ec);
    if (made) fs::remove(platform::fsPath(dir), ec);
    return failure(unfit(place, name, lack));
  }
  return dir;
}

Status checkGameFolder(const std::string& dir) {
  if (auto f = platform::foreignFolderOn(dir)) return failure(foreign(*f));
  // A folder that doesn't exist passes, as long as the way to it is not foreign.
  if (platform::exists(dir) && !platform::privateFolder(dir)) return failure(foreign(platform::ForeignFolder{dir, false}));
  return {};
}

void releaseGameFolder(const std::string& dir) {
  std::error_code ec;
  // What else is left there (the game's own files beside its versions) stays
  // in a folder still marked as the game's.
  for (const auto& entry : fs::directory_iterator(platform::fsPath(dir), ec))
    if (entry.path().filename() != kGameFolderMark) return;
  // A folder that couldn't be opened gives no entries either, and must not be taken for one
  // holding just its mark.
  if (ec) return;
  fs::remove(platform::fsPath(markPath(dir)), ec);
  fs::remove(platform::fsPath(dir), ec);
}

// Gives back the first own folder that is dest or lies above it, spelled as the caller passed it,
// not resolved.
std::optional<std::string> insideAny(const std::string& dest, const std::vector<std::string>& ownFolders) {
  std::string d = resolved(dest);
  for (const auto& own : ownFolders) {
    if (own.empty()) continue;
    std::string o = resolved(own);
    // The character after the prefix must be a separator: /data holds /data/x, but not /database.
    if (d == o || (d.size() > o.size() && d.compare(0, o.size(), o) == 0 && (d[o.size()] == '/' || d[o.size()] == '\\'))) return own;
  }
  return std::nullopt;
}

}  // namespace tessaron::launcher
