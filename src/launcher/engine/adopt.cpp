/*
 * Turns a folder that holds a copy of a game into its installed version. Adoption::run goes
 * straight through: lock and record, the release and its chunk index, the copy's folder,
 * installFromChunks into a staging folder, a rename, and last the saved record, from which moment
 * the game counts as installed. Until then undoAdopt can put moved files back from the journal, so
 * each move is noted before it is made, and a successful run drops the notes only after the save.
 * The hooks in ChunkExtras tie the chunk installer to that journal, to the progress events and to
 * the result.
 */
#include "launcher/engine/adopt.h"

#include <fmt/format.h>

#include <filesystem>

#include "common/cleanup.h"
#include "launcher/engine/adopt_journal.h"
#include "launcher/engine/adopt_source.h"
#include "launcher/engine/game_folder.h"
#include "launcher/engine/launcher.h"
#include "launcher/engine/places.h"
#include "launcher/engine/running_games.h"
#include "launcher/engine/state.h"
#include "launcher/engine/store_install.h"
#include "launcher/errors/errors.h"
#include "launcher/release/crypto.h"
#include "launcher/transfer/download.h"
#include "launcher/transfer/install_record.h"
#include "platform/files.h"

namespace tessaron::launcher {

namespace fs = std::filesystem;

namespace {

// Caps two lists alike: the files left in the copy and the files passed over. Only the first
// counts what it doesn't list.
constexpr std::size_t kLeftListed = 10;

Error refused(Words words, const std::string& detail) { return Error::said(std::move(words), withDetail(ErrAdoptRefused, detail)); }

// The chunk index kept where the version's repair and next update read it.
void keepIndex(Launcher& l, std::uint64_t sequence, Launcher::FetchedIndex& index) {
  // Any failure here just returns, with index.path still naming the fetched file, so the install
  // goes on without a kept index. The old file goes first because copy_file, the way out when the
  // rename fails, refuses a target that exists.
  std::string kept = l.keptIndexPath(sequence);
  if (index.path == kept || !platform::makeDirs(platform::joinPath(l.Root, "releases"), 0755)) return;
  std::error_code ec;
  fs::remove(platform::fsPath(kept), ec);
  if (!platform::renameFile(index.path, kept)) {
    fs::copy_file(platform::fsPath(index.path), platform::fsPath(kept), ec);
    if (ec) return;
  }
  // After the rename the old path names nothing, and installFromChunks is handed this same index
  // later.
  index.path = kept;
}

// The name of `path` inside `dir`, which holds it.
std::string relativeTo(const std::string& dir, const std::string& path) {
  // Works on the text of the paths alone and doesn't ask the disk, so both must be spelled from
  // the same root. A path outside `dir` comes out starting with "..", which the passedOver hook
  // relies on.
  return platform::fsText(platform::fsPath(path).lexically_relative(platform::fsPath(dir)));
}

// What the copy holds that the new version doesn't: its files at names the
// version has none of (links and folders aside), listed up to a few.
void listLeft(const std::string& named, const std::string& dir, const std::string& version, AdoptResult& out) {
  std::error_code ec;
  fs::recursive_directory_iterator it(platform::fsPath(dir), fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code tc;
    // The link test comes first because is_regular_file follows a link and would answer for what
    // it points to.
    if (it->is_symlink(tc) || !it->is_regular_file(tc)) continue;
    std::string rel = relativeTo(dir, platform::fsText(it->path()));
    // Only the name is compared: a damaged file of the copy at one of the game's names is not
    // counted as left, though its bytes were fetched.
    if (auto facts = platform::fileFacts(platform::joinPath(version, rel)); facts && facts->regular) continue;
    auto size = static_cast<std::int64_t>(it->file_size(tc));
    // The bytes cover every file left, listed or not: of 13 files, 10 are listed, moreLeft is 3
    // and leftBytes is the sum of all 13.
    out.leftBytes += size;
    if (out.left.size() < kLeftListed)
      out.left.push_back({relativeTo(named, platform::joinPath(dir, rel)), size});
    else
      out.moreLeft++;
  }
}

}  // namespace

std::vector<Words> adoptWords(const std::string& name, const AdoptResult& r) {
  std::vector<Words> lines;
  lines.push_back(say("{game} {version} is installed from {folder}: {taken} taken from it, {fetched} fetched.", arg("game", name),
                      arg("version", r.version), arg("folder", r.from), arg("taken", humanBytes(r.taken)),
                      arg("fetched", humanBytes(r.fetched))));
  if (r.moved) lines.push_back(say("The files taken were moved out of it into the game's folder."));
  // The lists name files (and why or how large), which stay as they are in every language.
  if (!r.passed.empty()) {
    std::string list;
    for (const auto& [path, why] : r.passed) list += fmt::format("{}{} ({})", list.empty() ? "" : ", ", path, tr(why.c_str()));
    lines.push_back(say("Not taken from it, and fetched instead: {files}.", arg("files", list)));
  }
  if (!r.left.empty()) {
    std::string list;
    for (const auto& f : r.left) list += fmt::format("{}{} ({})", list.empty() ? "" : ", ", f.path, humanBytes(f.size).shown());
    // The count takes in the unlisted files, since it chooses between the singular and plural
    // wording. As listLeft fills the result, moreLeft above 0 means at least eleven files, so both
    // wordings of that sentence are the same.
    const auto count = static_cast<std::int64_t>(r.left.size() + r.moreLeft);
    if (r.moreLeft > 0)
      lines.push_back(sayN("Left in it, as {game} {version} doesn't hold them: {files} and {more} more; {size} in all.",
                           "Left in it, as {game} {version} doesn't hold them: {files} and {more} more; {size} in all.", count,
                           arg("game", name), arg("version", r.version), arg("files", list), arg("more", r.moreLeft),
                           arg("size", humanBytes(r.leftBytes))));
    else
      lines.push_back(sayN("Left in it, as {game} {version} doesn't hold it: {files}; {size} in all.",
                           "Left in it, as {game} {version} doesn't hold them: {files}; {size} in all.", count, arg("game", name),
                           arg("version", r.version), arg("files", list), arg("size", humanBytes(r.leftBytes))));
  }
  return lines;
}

AdoptResult Adoption::run(const Scope& scope, const AdoptRequest& request) {
  AdoptResult out;
  // There are three ways out of run. `stop` serves until l_.begin is called; after that `finish`
  // must be used, as it also ends what begin started; `failed` goes through `finish` and first
  // gives up the place taken for the game.
  auto stop = [&](const Error& e) {
    out.err = e;
    return out;
  };
  if (auto r = l_.prepare(); !r) return stop(r.error());
  // Never beside an install, update, repair or move of the game.
  auto lock = l_.lockNow("take the copy");
  if (!lock) return stop(lock.error());
  if (auto hold = RunningGames(l_.Root).holdAll(l_.name(), "take the copy"); !hold) return stop(hold.error());
  l_.settleMove();
  auto loaded = l_.loadState();
  if (!loaded) return stop(loaded.error());
  // A working copy: the steps below change it in memory, and saveState alone makes a change last.
  // A kept earlier version refuses the copy just as a current one does.
  State record = *loaded;
  if (record.Current || record.Previous)
    return stop(Error::said(say("{game} is installed already, so a copy can't be taken in its place. `repair` mends the installed files "
                                "from the network, and `move` puts them in another folder.",
                                arg("game", l_.name())),
                            withDetail(ErrAdoptRefused, "installed")));
  // The folder is looked at before anything is fetched: what it is, and whose.
  if (auto r = checkAdoptFolder(request.from, l_.name()); !r) return stop(r.error());

  auto end = l_.begin("install");
  auto finish = [&](std::optional<Error> err) {
    out.err = err;
    end(err);
    return out;
  };
  // Saved only when takePlace chose or changed the place, so an unchanged record isn't written
  // again.
  std::string placeBefore = record.Place;
  if (auto r = l_.takePlace(record); !r) return finish(r.error());
  if (record.Place != placeBefore)
    if (auto r = l_.saveState(record); !r) return finish(r.error());
  auto failed = [&](const Error& err) {
    l_.forgetPlace(record, err);
    // A stop is the player's: what was moved is back by now.
    if (is(err, ErrCancelled))
      return finish(Error::said(say("Stopped: {game} is not installed, and {folder} is as it was.", arg("game", l_.name()),
                                    arg("folder", out.from.empty() ? request.from : out.from)),
                                err));
    return finish(err);
  };

  l_.stage("checking");
  auto fetched = l_.fetchRelease(scope);
  if (!fetched) return failed(fetched.error());
  const Manifest& m = fetched->manifest;
  l_.cur.version = m.Version;
  out.version = m.Version;
  auto pkg = l_.accept(record, fetched->keyID, m);
  if (!pkg) return failed(pkg.error());
  // The copy is compared by the chunks of an index, so a package without a chunk store, or a
  // launcher told not to use one, leaves nothing to compare it with.
  if (l_.NoDelta || !offersStore(*pkg))
    return failed(refused(say("{game} {version} is not published in chunks, so a copy can't be read against it file by file. `update` "
                              "downloads it.",
                              arg("game", l_.name()), arg("version", m.Version)),
                          "no chunk index"));
  auto index = l_.fetchChunkIndex(scope, record, m.Sequence, *pkg);
  if (!index) {
    // These two pass through unchanged: `failed` has its own words for a cancelled run, and an
    // unreachable server says nothing about the index. Other errors become a refusal that points
    // to `update`.
    if (is(index.error(), ErrCancelled) || is(index.error(), ErrUnreachable)) return failed(index.error());
    return failed(refused(say("The chunk index of {game} {version} can't be used ({why}), so a copy can't be read against it. `update` "
                              "downloads the game.",
                              arg("game", l_.name()), arg("version", m.Version), arg("why", index.error().text())),
                          index.error().text()));
  }
  keepIndex(l_, m.Sequence, *index);

  // The search waits until now because it needs the package's program and hash to recognise a
  // version folder. It also repeats the folder checks made before the fetch, as the folder may
  // have changed meanwhile.
  auto source = findAdoptSource(request.from, {l_.game(), l_.name(), pkg->Exec, pkg->SHA256});
  if (!source) return failed(source.error());
  out.from = source->named;
  out.shape = source->shape;
  // Overlap is refused both ways. A copy inside the launcher's own folders would have the
  // launcher's files moved as if they were the player's; a copy that holds the versions folder
  // would have the new version growing inside the very folder it is read from, as with a copy at
  // /games and a place at /games/Morvale/versions.
  std::string versions = l_.versionsDir(record);
  std::string data = dataFolderOf(l_.Root, l_.game());
  std::vector<std::string> own = launcherFolders(data);
  own.push_back(l_.filesDir(record));
  if (auto inside = insideAny(source->dir, own))
    return failed(refused(say("{folder} is inside the launcher's own folders ({inside}), so it can't be taken as a copy of {game}.",
                              arg("folder", source->named), arg("inside", *inside), arg("game", l_.name())),
                          source->named + " (the launcher's)"));
  if (insideAny(versions, {source->dir}))
    return failed(refused(say("The place {game} goes to ({place}) is inside {folder}, so it can't be taken as a copy. Choose another "
                              "folder for games, or name the copy's own folder.",
                              arg("game", l_.name()), arg("place", versions), arg("folder", source->named)),
                          source->named + " (holds the game's place)"));
  if (auto r = platform::makeDirs(versions, 0755); !r) return failed(r.error());
  // A rename can't cross volumes, so files move only within one, and a request to keep them wins
  // over that.
  const bool movable = !request.keep && platform::sameVolume(source->dir, versions);
  // Staging lies beside the final folder so that one rename can put the finished version in place.
  // undoAdopt deletes the two folders only if they share a parent and their names start as they do
  // here.
  std::string staging = platform::joinPath(versions, kStagingPrefix + hexLower(randomBytes(8)));
  std::string dirName = fmt::format("r{:06d}", m.Sequence);
  // Release 42 gives r000042, or r000042.1 and then r000042.2 when those names are in use. A
  // number of more than six digits is not cut short.
  for (int n = 1; platform::exists(platform::joinPath(versions, dirName)); ++n) dirName = fmt::format("r{:06d}.{}", m.Sequence, n);
  std::string final = platform::joinPath(versions, dirName);
  // Noted before anything moves; until the record names the version, a
  // stop (or a failure) puts back what was moved.
  if (auto r = noteAdopt(l_.Root, {source->dir, staging, final}); !r) return failed(r.error());
  // Read by the cleanup when run returns: while it is false, each way out undoes the moves.
  bool switched = false;
  Cleanup undo{[&] {
    if (!switched) (void)undoAdopt(l_.Root, record);
  }};
  if (auto r = platform::makeDirs(staging, 0755); !r) return failed(r.error());

  l_.logf("Reading {} against {} {} ({} in {} files).", source->named, l_.name(), m.Version, humanBytes(pkg->UnpackedSize), pkg->Files);
  // The hooks set below refer to locals of run, so they hold only while installFromChunks runs
  // inside it.
  ChunkExtras extras;
  extras.seeds.push_back({source->dir, {}, "", true, movable, true});
  extras.beforeMove = [&](const std::string& from, const std::string& to) -> Status {
    (void)to;
    // undoAdopt joins this one name to the copy's folder and to the new version's folder to find
    // the way back, so it must be relative to source->dir and not to the folder the player named.
    std::string rel = relativeTo(source->dir, from);
    // Only what lies in the copy's own folders moves; through a link, a copy is made.
    if (!directlyInside(source->dir, rel, from)) return failure(Error::make(from + " lies behind a link"));
    return noteAdoptMove(l_.Root, rel);
  };
  extras.planned = [&](const delta::Plan& plan) -> Status {
    // What the plan needn't make counts as held. For a game of 1000 bytes, a plan of 901 leaves 99
    // held, and 9900 is below 10 * 1000, so it is refused; 100 held is just enough. Multiplying
    // avoids the rounding of a division. A plan larger than the game makes `held` negative, which
    // is shown as 0.
    std::int64_t held = pkg->UnpackedSize - plan.unpacked;
    if (pkg->UnpackedSize > 0 && held * 100 < kAdoptLeastPercent * pkg->UnpackedSize)
      return failure(
          refused(say("{folder} holds too little of {game} {version} to help: {held} of its {size}. Nothing of it was taken; `update` "
                      "downloads the game.",
                      arg("folder", source->named), arg("game", l_.name()), arg("version", m.Version),
                      arg("held", humanBytes(std::max<std::int64_t>(0, held))), arg("size", humanBytes(pkg->UnpackedSize))),
                  fmt::format("{}: {} of {} bytes", source->named, held, pkg->UnpackedSize)));
    return {};
  };
  std::int64_t read = 0, sent = 0;
  int quarter = 0;
  // Said once a percent at most: a game of millions of small files sends no flood.
  extras.checked = [&](std::int64_t n) {
    read += n;
    if (pkg->UnpackedSize <= 0) return;
    Event e;
    e.Stage = "checking";
    e.Done = std::min(read, pkg->UnpackedSize);
    e.Total = pkg->UnpackedSize;
    // A message goes out as each quarter is passed, the last excepted. At 260 of 1000 bytes q is 1
    // and the message says 25%; a jump from 20% to 60% says 50% alone.
    if (int q = static_cast<int>(e.Done * 4 / pkg->UnpackedSize); q > quarter && q < 4) {
      quarter = q;
      e.Message = say("Checking the copy: {percent}% of {size}.", arg("percent", q * 25), arg("size", humanBytes(pkg->UnpackedSize)));
    }
    if (std::int64_t pct = e.Done * 100 / pkg->UnpackedSize; pct > sent || !e.Message.empty()) {
      sent = pct;
      l_.emit(std::move(e));
    }
  };
  extras.passedOver = [&](const std::string& path, const std::string& why) {
    std::string rel = relativeTo(source->dir, path);
    if (rel.starts_with("..")) return;  // not the copy's (a stopped install's leftovers)
    if (out.passed.size() < kLeftListed) out.passed.emplace_back(relativeTo(source->named, path), why);
  };
  extras.fromCopy = true;
  std::int64_t fetchedBytes = 0;
  auto made = l_.installFromChunks(scope, record, m, *pkg, *index, staging, false, fetchedBytes, &extras);
  // Undone here by hand, because the cleanup would run only after `failed` had told the player
  // that the folder is as it was. Setting `switched` keeps the cleanup from doing it again.
  if (!made) {
    (void)undoAdopt(l_.Root, record);
    switched = true;  // settled
    if (is(made.error(), platform::ErrDiskFull)) return failed(l_.noSpace(record, m.Version, pkg->UnpackedSize, made.error()));
    return failed(made.error());
  }
  // A failure is only logged, since the version itself is complete without this file.
  if (auto r = platform::writeFileAtomic(l_.keptReleasePath(m.Sequence), fetched->text); !r)
    l_.logf("The release file could not be kept: {}", r.error().text());
  // The rename comes before the record names the folder, so a saved record never points at a
  // missing one. After a stop between the two, undoAdopt looks for the moved files in staging
  // first and then in the final folder.
  if (auto r = platform::renameFile(staging, final); !r) return failed(r.error());
  (void)platform::syncDir(versions);

  l_.stage("switching");
  record.Current = Install{dirName, m.Version, m.Sequence, pkg->SHA256, pkg->Exec, false, keyText(l_.trustKeys(), fetched->keyID)};
  record.Fetched = LastFetch{m.Version, "copy", fetchedBytes, pkg->Size};
  if (auto r = l_.saveState(record); !r) {
    // Without this the cleanup would take the version for installed, as undoAdopt compares
    // record.Current with the final folder's name. It would drop the notes and leave the player's
    // files in a version no record names.
    record.Current.reset();
    return failed(r.error());
  }
  // The save comes first, then the notes go. A stop in between does no harm: undoAdopt finds the
  // final folder named in the record and just removes the notes.
  switched = true;
  adoptDone(l_.Root);
  {
    std::error_code ec;
    fs::remove_all(platform::fsPath(l_.chunkDir(record)), ec);
  }
  l_.cur.installed = true;
  l_.cur.dlBytes = fetchedBytes;
  l_.prune(record);
  out.fetched = fetchedBytes;
  out.taken = extras.made ? extras.made->reusedBytes : 0;
  out.moved = extras.made && extras.made->movedBytes > 0;
  // This has to wait until the moves are over, so that moved files are gone from the copy, and it
  // compares with `final` because staging no longer exists under its old name.
  listLeft(source->named, source->dir, final, out);
  for (auto& line : adoptWords(l_.name(), out)) l_.logf(std::move(line));
  return finish(std::nullopt);
}

}  // namespace tessaron::launcher
