/*
 * Decides whether a folder the player named can serve as a copy of the game, and where in it the
 * game's files lie. checkAdoptFolder settles what the folder is, whose it is and whether it can be
 * read, and resolves a link to the real folder. findAdoptSource runs that check first, then tries
 * the folder itself and after it the folders one level down, each through shapeOf. The AdoptSource
 * fills up on the way: `named` for messages, `dir` for the files, `shape` for how they were found.
 */
#include "launcher/engine/adopt_source.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "common/text.h"
#include "launcher/engine/places.h"
#include "launcher/errors/errors.h"
#include "launcher/transfer/install_record.h"
#include "platform/files.h"
#include "platform/folder_safety.h"
#include "platform/system.h"

namespace tessaron::launcher {

namespace fs = std::filesystem;

namespace {

Error refused(Words words, const std::string& detail) { return Error::said(std::move(words), withDetail(ErrAdoptRefused, detail)); }

std::string lower(std::string s) {
  // The lambda takes an unsigned char because tolower is undefined for the negative values that
  // bytes outside ASCII can have as plain char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool isFolder(const std::string& path) {
  std::error_code ec;
  // symlink_status doesn't follow a link, so a link to a folder answers no here and the search
  // below the named folder stays out of it. A path that can't be looked at answers no as well.
  return fs::symlink_status(platform::fsPath(path), ec).type() == fs::file_type::directory;
}

bool isVersion(const std::string& dir, const AdoptLooks& looks) {
  auto regular = [&](const std::string& name) {
    auto facts = platform::fileFacts(platform::joinPath(dir, name));
    return facts && facts->regular;
  };
  // Either sign is enough: the launcher's install record, or the release's program for a copy
  // without one. When no program is named, the record alone counts.
  return regular(kInstallRecordName) || (!looks.exec.empty() && regular(looks.exec));
}

// The version folder of a game's folder: the one of the release's package,
// else the newest (by its release) that looks like one.
std::optional<std::string> versionIn(const std::string& gameDir, const AdoptLooks& looks) {
  std::string versions = versionsIn(gameDir);
  if (!isFolder(versions)) return std::nullopt;
  std::optional<std::string> best;
  std::uint64_t bestSequence = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(platform::fsPath(versions), ec)) {
    std::string dir = platform::fsText(entry.path());
    std::string name = platform::fsText(entry.path().filename());
    if (name.starts_with(".") || !isFolder(dir) || !isVersion(dir, looks)) continue;
    auto rec = ReadInstall(dir);
    // The very package on offer ends the search at once, whatever the other folders hold.
    if (rec && !looks.package.empty() && rec->Package == looks.package) return dir;
    // A folder without a readable record counts as release 0, so it is chosen only until one with
    // a higher number turns up: of 0, 12 and 9, 12 wins. Between equals the first one met stays,
    // and the directory's order is not fixed.
    std::uint64_t sequence = rec ? rec->Sequence : 0;
    if (!best || sequence > bestSequence) {
      best = dir;
      bestSequence = sequence;
    }
  }
  return best;
}

// The game's files in `dir` itself: a version folder or a game's folder.
std::optional<AdoptSource> shapeOf(const std::string& dir, const AdoptLooks& looks) {
  // The folder's own files are tried before versions/ inside it. `named` stays empty for
  // findAdoptSource to fill in.
  if (isVersion(dir, looks)) return AdoptSource{"", dir, "version"};
  if (auto v = versionIn(dir, looks)) return AdoptSource{"", *v, "game"};
  return std::nullopt;
}

// Short English for the error's detail; the player reads the sentence from notAFolder instead.
std::string kindOf(fs::file_type t) {
  switch (t) {
    case fs::file_type::regular:
      return "a file";
    case fs::file_type::fifo:
      return "a pipe";
    case fs::file_type::block:
    case fs::file_type::character:
      return "a device";
    case fs::file_type::socket:
      return "a socket";
    default:
      return "not a folder";
  }
}

// What isn't a folder, said whole for each kind of thing it is.
Words notAFolder(fs::file_type t, const std::string& path, const std::string& game) {
  auto at = arg("path", path), of = arg("game", game);
  switch (t) {
    case fs::file_type::regular:
      return say("{path} is a file, not a folder, so it can't hold a copy of {game}. Name the folder the copy is in.", at, of);
    case fs::file_type::fifo:
      return say("{path} is a pipe, not a folder, so it can't hold a copy of {game}. Name the folder the copy is in.", at, of);
    case fs::file_type::block:
    case fs::file_type::character:
      return say("{path} is a device, not a folder, so it can't hold a copy of {game}. Name the folder the copy is in.", at, of);
    case fs::file_type::socket:
      return say("{path} is a socket, not a folder, so it can't hold a copy of {game}. Name the folder the copy is in.", at, of);
    default:
      return say("{path} is something else, not a folder, so it can't hold a copy of {game}. Name the folder the copy is in.", at, of);
  }
}

}  // namespace

Result<AdoptSource> checkAdoptFolder(const std::string& named, const std::string& game) {
  auto abs = platform::absolutePath(named);
  if (!abs)
    return failure(
        refused(say("The folder {folder} can't be used: {why}", arg("folder", quote(named)), arg("why", abs.error().text())), named));
  std::error_code ec;
  // The link itself is looked at, so a link to nothing counts as there and is refused further
  // down, not reported as a missing folder.
  auto link = fs::symlink_status(platform::fsPath(*abs), ec);
  if (link.type() == fs::file_type::not_found)
    return failure(refused(say("There is no folder {folder}. Name the folder the copy of {game} is in (or connect its disk).",
                               arg("folder", *abs), arg("game", game)),
                           *abs + " (not there)"));
  // A link is followed once, to what it names, which must be a folder too.
  auto real = platform::realPath(*abs);
  // When the path can't be resolved, as with a link to nothing, the path itself stands in so that
  // there is still a kind to name. The test of `real` below refuses it whatever that kind is.
  std::string dir = real ? *real : *abs;
  auto st = fs::symlink_status(platform::fsPath(dir), ec);
  if (!real || st.type() != fs::file_type::directory) {
    std::string what = kindOf(st.type());
    return failure(refused(notAFolder(st.type(), *abs, game), fmt::format("{} ({})", *abs, what)));
  }
  // Files another user can swap while they are read or moved are no copy to build a game on.
  if (auto f = platform::foreignFolderOn(dir)) {
    auto at = arg("path", f->path), folder = arg("folder", *abs);
    Words words = f->owned ? say("{path} belongs to another user of this computer, so the files in {folder} can't be trusted to stay as "
                                 "they are read. Copy them into a folder of your own, then name that one.",
                                 at, folder)
                           : say("{path} can be changed by other users of this computer, so the files in {folder} can't be trusted to "
                                 "stay as they are read. Copy them into a folder of your own, then name that one.",
                                 at, folder);
    // A different error from the other refusals here, so that a caller can tell a folder open to
    // other users from one that is no copy.
    return failure(Error::said(std::move(words), withDetail(ErrUnsafePlace, f->path)));
  }
  // Opened just to learn whether it can be listed; otherwise an unreadable folder would later look
  // like one with no copy in it.
  fs::directory_iterator probe(platform::fsPath(dir), ec);
  if (ec)
    return failure(
        refused(say("{folder} can't be read ({why}), so nothing in it can be taken.", arg("folder", *abs), arg("why", ec.message())),
                fmt::format("{}: {}", *abs, ec.message())));
  return AdoptSource{*abs, dir, ""};
}

Result<AdoptSource> findAdoptSource(const std::string& named, const AdoptLooks& looks) {
  auto checked = checkAdoptFolder(named, looks.name);
  if (!checked) return failure(checked.error());
  const std::string& dir = checked->dir;
  // Points into `checked`, which lives to the end of the function.
  const std::string* abs = &checked->named;
  std::error_code ec;
  std::optional<AdoptSource> found = shapeOf(dir, looks);
  if (!found) {
    // One level above: a folder named for the game, as a place for games
    // holds it; a data folder keeps its games in games/.
    std::vector<std::string> names{lower(looks.id), lower(looks.name)};
    // A folder of the right name that holds no version doesn't end the search; the next one is
    // tried. With /media/old named, /media/old/Morvale matches in any case of its ASCII letters,
    // while the folder inside games/ is looked up by the id exactly as spelled.
    for (const auto& entry : fs::directory_iterator(platform::fsPath(dir), ec)) {
      std::string child = platform::fsText(entry.path());
      std::string name = lower(platform::fsText(entry.path().filename()));
      if (!isFolder(child)) continue;
      if (std::find(names.begin(), names.end(), name) != names.end())
        if ((found = shapeOf(child, looks))) break;
      if (name == "games" && isFolder(platform::joinPath(child, looks.id)))
        if ((found = shapeOf(platform::joinPath(child, looks.id), looks))) break;
    }
    // Replaces the "version" or "game" that shapeOf gave, so the result says that the copy lay
    // below the folder named.
    if (found) found->shape = "above";
  }
  if (!found)
    return failure(
        refused(say("{folder} holds no copy of {game} the launcher recognises. Name the folder that holds the game's files "
                    "(with {program} in it), the game's folder from a launcher (with versions/ in it), or the folder above "
                    "either.",
                    arg("folder", *abs), arg("game", looks.name), arg("program", looks.exec.empty() ? tr("its program") : looks.exec)),
                *abs + " (no copy of the game)"));
  found->named = *abs;
  return *found;
}

// Compares the real parent folder of `from` with the one `rel` spells, so `dir` must already be
// free of links, as findAdoptSource returns it. With `dir` /old/g and `rel` data/a.pak, a `data`
// that links to /mnt/x resolves to /mnt/x, not /old/g/data, and the answer is no. The last part of
// the name isn't resolved, so a file that is itself a link isn't noticed here. A parent that can't
// be resolved also answers no.
bool directlyInside(const std::string& dir, const std::string& rel, const std::string& from) {
  auto folder = platform::realPath(platform::fsText(platform::fsPath(from).parent_path()));
  if (!folder) return false;
  fs::path want = (platform::fsPath(dir) / platform::fsPath(rel)).parent_path().lexically_normal();
  return platform::fsPath(*folder).lexically_normal() == want;
}

}  // namespace tessaron::launcher
