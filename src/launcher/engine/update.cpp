// Fetching a game's signed release file, deciding whether its release may be
// taken, and installing it into a new version folder.
#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "common/cleanup.h"
#include "launcher/delta/chunk_files.h"
#include "launcher/delta/chunk_index.h"
#include "launcher/engine/kept_version.h"
#include "launcher/engine/launcher.h"
#include "launcher/engine/places.h"
#include "launcher/engine/ready_version.h"
#include "launcher/engine/running_games.h"
#include "launcher/engine/state.h"
#include "launcher/engine/store_install.h"
#include "launcher/engine/update_journal.h"
#include "launcher/errors/errors.h"
#include "launcher/release/address.h"
#include "launcher/release/crypto.h"
#include "launcher/release/envelope.h"
#include "launcher/transfer/download.h"
#include "launcher/transfer/install_record.h"
#include "launcher/transfer/unpack.h"
#include "platform/files.h"

namespace tessaron::launcher {

namespace fs = std::filesystem;

namespace {

std::string versionFolderName(std::uint64_t sequence) { return fmt::format("r{:06d}", sequence); }

// Keeps a copy of the file `from` at `to`: a rename on one disk, else a copy.
Status keepFile(const std::string& from, const std::string& to) {
  if (platform::sameVolume(from, platform::fsText(platform::fsPath(to).parent_path())))
    if (platform::renameFile(from, to)) return {};
  auto text = platform::readFile(from);
  if (!text) return failure(text.error());
  return platform::writeFileAtomic(to, *text);
}

}  // namespace

bool Launcher::movesCurrent(const State& record, const std::string& staging, const std::string& indexPath) {
  if (!record.Current) return false;
  std::string versions = versionsDir(record);
  // Where files share blocks, a clone costs nothing and the version before stays whole.
  if (platform::clonesFiles(versions)) return false;
  // Nothing of a version a game plays from is moved: while the claim of no
  // running game holds, the note of the move is written, and a start sees it.
  RunningGames games(Root);
  auto hold = games.holdAll(name(), say("update it"));
  if (!hold || games.inUse().contains(record.Current->Dir)) return false;
  std::string from = platform::joinPath(versions, record.Current->Dir);
  return static_cast<bool>(noteUpdateMoves(Root, {from, staging, staging, keptIndexPath(record.Current->Sequence), indexPath}));
}

void Launcher::keepOnlyWhatDiffers(const State& record) {
  std::string versions = versionsDir(record);
  if (!record.Previous || !record.Current || platform::clonesFiles(versions)) return;
  if (RunningGames(Root).inUse().contains(record.Previous->Dir)) return;
  shrinkKept(platform::joinPath(versions, record.Previous->Dir), platform::joinPath(versions, record.Current->Dir));
}

std::uint64_t Launcher::lowestRelease(const State& record) const { return std::max(record.Floor(trustKeys()), MinSequence); }

Result<Launcher::FetchedRelease> Launcher::fetchRelease(const Scope& scope) {
  if (Keys.empty()) return failure(withDetail(ErrBadSignature, "this launcher was built without a signing key"));
  auto data = get(scope, ManifestURL, kReleaseLimit);
  if (!data) return failure(data.error());
  return openRelease(std::move(*data));
}

Result<Launcher::FetchedRelease> Launcher::openRelease(std::string text) const {
  auto opened = OpenRelease(text, Keys);
  if (!opened) return failure(opened.error());
  if (!Channel.empty() && opened->manifest.Channel != Channel)
    return failure(withDetail(ErrChannel, fmt::format("{}, not {}", quote(opened->manifest.Channel), quote(Channel))));
  return FetchedRelease{opened->keyID, std::move(opened->manifest), std::move(text)};
}

std::string Launcher::keptReleasePath(std::uint64_t sequence) const {
  return platform::joinPath(platform::joinPath(Root, "releases"), versionFolderName(sequence) + ".json");
}

Result<Launcher::FetchedRelease> Launcher::keptRelease(const Install& version) const {
  auto data = platform::readFile(keptReleasePath(version.Sequence), kReleaseLimit);
  if (!data) return failure(data.error());
  auto opened = openRelease(std::move(*data));
  if (!opened) return failure(opened.error());
  const Manifest& m = opened->manifest;
  auto pkg = m.Packages.find(platform());
  if (m.Sequence != version.Sequence || pkg == m.Packages.end() || pkg->second.SHA256 != version.PackageSHA256)
    return failure(withDetail(ErrMalformed, "the kept release file is not the installed version's"));
  return opened;
}

Result<std::string> Launcher::packageURL(const Package& pkg) const {
  // An unreadable release address is answered with the parser's own error.
  if (auto base = parseURL(ManifestURL); !base) return failure(base.error());
  return resolveAgainst(ManifestURL, pkg.URL);
}

Result<Package> Launcher::accept(State& record, const std::string& keyID, const Manifest& m) {
  std::uint64_t lowest = lowestRelease(record);
  if (m.Sequence < lowest) return failure(withDetail(ErrDowngrade, fmt::format("release {}, after {}", m.Sequence, lowest)));
  auto pkg = m.Packages.find(platform());
  if (record.Current && record.Current->Sequence == m.Sequence && pkg != m.Packages.end() &&
      pkg->second.SHA256 != record.Current->PackageSHA256)
    return failure(ErrSequenceReused);
  if (record.record(trustKeys(), keyID, m.Sequence))
    if (auto r = saveState(record); !r) return failure(r.error());
  if (m.MinLauncher <= kLauncherLevel) {
    if (pkg == m.Packages.end()) return failure(withDetail(ErrNoPackage, platform()));
    return pkg->second;
  }
  return failure(withDetail(ErrLauncherTooOld, fmt::format("needs level {}, this is {}", m.MinLauncher, kLauncherLevel)));
}

Status Launcher::install(const Scope& scope, State& record, const std::string& keyID, bool replace, const Manifest& m, const Package& pkg,
                         const std::string& releaseText) {
  auto address = packageURL(pkg);
  if (!address) return failure(address.error());
  auto unpacked = static_cast<std::uint64_t>(pkg.UnpackedSize);
  auto diskFull = [&](const Error& e, std::uint64_t need) -> Status {
    if (is(e, platform::ErrDiskFull)) return failure(noSpace(record, m.Version, need, e));
    return failure(e);
  };
  std::string versions = versionsDir(record);
  if (auto r = platform::makeDirs(downloadsDir(record), 0755); !r) return diskFull(r.error(), unpacked);
  if (auto r = platform::makeDirs(versions, 0755); !r) return diskFull(r.error(), unpacked);
  auto newStaging = [&] { return platform::joinPath(versions, kStagingPrefix + hexLower(randomBytes(8))); };
  std::string staging;
  Cleanup dropStaging{[&] {
    std::error_code e;
    if (!staging.empty()) fs::remove_all(platform::fsPath(staging), e);
  }};
  auto started = std::chrono::steady_clock::now();
  std::optional<InstallRecord> rec;
  std::int64_t fetchedBytes = 0;
  bool viaChunks = false;
  // The version already in place from an install stopped before its
  // switch; its chunks were kept, and what they cost is counted.
  std::optional<std::string> ready = readyVersion(scope, versions, versionFolderName(m.Sequence), record, m.Sequence, pkg.SHA256);
  if (ready) {
    logf("{} {} is already in place from an install that was stopped; it is taken as it is.", name(), m.Version);
    fetchedBytes = delta::readFetchedCount(chunkDir(record));
    viaChunks = fetchedBytes > 0;
    if (!viaChunks) fetchedBytes = pkg.Size;
  }

  // Only what the installed versions lack, when the release offers a chunk
  // index; anything wrong on the way and the whole package is downloaded.
  std::optional<FetchedIndex> index;
  if (!NoDelta && offersStore(pkg)) {
    stage("checking");
    if (auto got = fetchChunkIndex(scope, record, m.Sequence, pkg); got) {
      index = std::move(*got);
      // Kept at once where it stays: a stopped update's note names it, and
      // the version's repair and next update read it there.
      std::string kept = keptIndexPath(m.Sequence);
      if (index->path != kept && platform::makeDirs(platform::joinPath(Root, "releases"), 0755)) {
        std::error_code e;
        fs::remove(platform::fsPath(kept), e);
        if (auto w = keepFile(index->path, kept); w)
          index->path = kept;
        else
          logf("The chunk index could not be kept: {}", w.error().text());
      }
    } else {
      if (is(got.error(), ErrCancelled)) return failure(got.error());
      logf("The chunk index can't be used ({}); downloading the whole package.", got.error().text());
    }
  }
  // A first install has nothing to build on: it reads a store of packs,
  // else the package comes in one stream and the index is only kept for
  // the next update.
  const bool first = !record.Current && !record.Previous;
  bool moving = false;
  if (!ready && index && installsFromStore(!first, index->packSet.has_value())) {
    staging = newStaging();
    if (auto r = platform::makeDirs(staging, 0755); !r) return diskFull(r.error(), unpacked);
    moving = movesCurrent(record, staging, index->path);
    auto made = installFromChunks(scope, record, m, pkg, *index, staging, moving, fetchedBytes);
    if (made) {
      rec = std::move(*made);
      viaChunks = true;
    } else {
      // What was moved goes back first: the installed version stays whole.
      if (moving) undoUpdateMoves(Scope(), Root, record);
      moving = false;
      // Neither a cancel nor a full disk is helped by the whole package.
      if (is(made.error(), ErrCancelled) || is(made.error(), ErrNoSpace) || is(made.error(), platform::ErrDiskFull))
        return diskFull(made.error(), unpacked);
      Words what = first ? say("Installing from the store") : say("Fetching only what changed");
      if (fetchedBytes > 0)
        logf("{} didn't work ({}); downloading the whole package, so the {} of chunks fetched go unused.", what, made.error().text(),
             humanBytes(fetchedBytes));
      else
        logf("{} didn't work ({}); downloading the whole package.", what, made.error().text());
      std::error_code e;
      fs::remove_all(platform::fsPath(staging), e);
      staging.clear();
    }
  }

  std::string downloads = downloadsDir(record);
  std::string finished = platform::joinPath(downloads, pkg.SHA256 + ".tar.gz");
  Cleanup dropPackage{[&] {
    std::error_code e;
    fs::remove(platform::fsPath(finished), e);
  }};
  if (!ready && !rec) {
    std::string part = platform::joinPath(downloads, pkg.SHA256 + ".part");
    std::error_code ec;
    std::int64_t had = 0;
    if (auto sz = fs::file_size(platform::fsPath(part), ec); !ec && static_cast<std::int64_t>(sz) <= pkg.Size)
      had = static_cast<std::int64_t>(sz);
    // The stage starts where a resumed download carries on, so a speed counts
    // only what arrives from here.
    Event dl;
    dl.Stage = "downloading";
    dl.Done = had;
    dl.Total = pkg.Size;
    dl.Message = sayf("Installing {} {} ({}).", name(), m.Version, humanBytes(pkg.Size));
    emit(std::move(dl));
    // The rest of the download and the unpacked files (and the reserve kept
    // free): checked before a long download rather than failing at its end.
    if (auto r = ensureSpace(record, m.Version, static_cast<std::uint64_t>(pkg.Size - had) + unpacked); !r) return r;
    if (auto r = download(scope, *address, part, finished, pkg); !r)
      return diskFull(r.error(), static_cast<std::uint64_t>(pkg.Size - had) + unpacked);
    fetchedBytes += pkg.Size;  // after any chunks a failed attempt fetched; a resumed download came whole too

    staging = newStaging();
    if (auto r = ensureSpace(record, m.Version, unpacked); !r) return r;
    if (auto r = platform::makeDirs(staging, 0755); !r) return diskFull(r.error(), unpacked);
    stage("unpacking");
    auto unpackedRec = unpack(finished, staging, pkg);
    if (!unpackedRec) return diskFull(unpackedRec.error(), unpacked);
    rec = std::move(*unpackedRec);
  }
  cur.dlBytes = fetchedBytes;
  cur.dlMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  std::string dirName = ready ? *ready : versionFolderName(m.Sequence);
  if (!ready) {
    // A version made from chunks wrote its record as its files were made.
    if (!viaChunks) {
      rec->Version = m.Version;
      rec->Sequence = m.Sequence;
      rec->Package = pkg.SHA256;
      if (auto r = WriteInstall(staging, *rec); !r) return diskFull(r.error(), unpacked);
    }
    // A folder of that name an install that was stopped left (its files
    // taken up by now) gives the name back; one the record names, or a game
    // plays from, never does.
    auto playing = RunningGames(Root).inUse();
    auto named = [&](const std::string& d) {
      return (record.Current && record.Current->Dir == d) || (record.Previous && record.Previous->Dir == d) || playing.contains(d);
    };
    if (std::string there = platform::joinPath(versions, dirName); platform::exists(there) && !named(dirName)) {
      std::error_code e;
      fs::remove_all(platform::fsPath(there), e);
    }
    for (int n = 1; platform::exists(platform::joinPath(versions, dirName)); ++n)
      dirName = versionFolderName(m.Sequence) + "." + std::to_string(n);
  }
  // A version without an index of its own keeps none from before.
  if (!index && !ready) {
    std::error_code e;
    fs::remove(platform::fsPath(keptIndexPath(m.Sequence)), e);
  }
  if (!ready) {
    std::string final = platform::joinPath(versions, dirName);
    if (moving)
      (void)noteUpdateMoves(Root, {platform::joinPath(versions, record.Current->Dir), staging, final,
                                   keptIndexPath(record.Current->Sequence), index ? index->path : ""});
    if (auto r = platform::renameFile(staging, final); !r) {
      if (moving) undoUpdateMoves(Scope(), Root, record);
      return r;
    }
    staging.clear();
    (void)platform::syncDir(versions);
  }
  // Outside the version's folder, so a damaged version can still be
  // repaired from its own package. Without it, repair takes the release
  // on offer as before.
  if (!releaseText.empty()) {
    std::string kept = keptReleasePath(m.Sequence);
    if (auto r = platform::makeDirs(platform::joinPath(Root, "releases"), 0755); r)
      if (auto w = platform::writeFileAtomic(kept, releaseText); !w) logf("The release file could not be kept: {}", w.error().text());
  }

  stage("switching");
  Install next{dirName, m.Version, m.Sequence, pkg.SHA256, pkg.Exec, false, keyText(trustKeys(), keyID)};
  std::optional<Install> before = record.Current;
  if (replace && record.Current) {
    next.Confirmed = record.Current->Confirmed;
  } else if (!dropped(record.Current, record)) {
    record.Previous = record.Current;  // with nothing current, nothing is kept either
  } else if (record.Previous && dropped(record.Previous, record)) {
    record.Previous.reset();
  }
  record.Current = next;
  record.Fetched = LastFetch{m.Version, viaChunks ? (first ? "store" : "chunks") : "package", fetchedBytes, pkg.Size};
  if (auto r = saveState(record); !r) {
    if (moving) undoUpdateMoves(Scope(), Root, *loadState());
    return r;
  }
  if (moving) updateMovesDone(Root);
  // The version kept to go back to keeps only what the new one lacks: moved
  // files are gone from it already; after a copy, what both hold goes.
  if (!moving && !replace && record.Previous) keepOnlyWhatDiffers(record);
  // Only now: until the record names the new version, a stopped install
  // takes it up again with the chunks it fetched.
  {
    std::error_code e;
    fs::remove_all(platform::fsPath(chunkDir(record)), e);
  }
  cur.installed = true;
  cur.from = before ? before->Version : "";
  prune(record);
  logf("{} {} is installed.", name(), m.Version);
  return {};
}

Launcher::UpdateResult Launcher::Update(const Scope& scope) {
  UpdateResult out;
  if (auto r = prepare(); !r) {
    out.err = r.error();
    return out;
  }
  HeldLock lock = std::move(held);
  held.reset();
  // A lock kept from a take-over serves once: copies of this launcher may
  // still point at it after an earlier update let it go.
  if (!lock || lock->fd() < 0) {
    auto l = acquireFile(scope, lockPath(), kLockPatience, lockWaitNote());
    if (!l) {
      out.err = l.error();
      return out;
    }
    lock = *l;
  }
  Cleanup unlock{[&] { releaseFile(lock); }};
  auto loaded = loadState();
  if (!loaded) {
    out.err = loaded.error();
    return out;
  }
  State record = *loaded;
  settleMove();
  if (auto again = loadState(); again) record = *again;
  bool had = record.Current.has_value();
  auto end = begin(had ? "update" : "install");
  auto finish = [&](std::string action, std::optional<Error> err) {
    out.action = err && action != "handed-over" ? "" : std::move(action);
    out.err = err;
    end(err);
    return out;
  };
  std::string placeBefore = record.Place;
  if (auto r = takePlace(record); !r) return finish("", r.error());
  // Kept at once, so a partial download at a new place is found again.
  if (record.Place != placeBefore)
    if (auto r = saveState(record); !r) return finish("", r.error());
  auto failed = [&](const Error& err) {
    if (!had) forgetPlace(record, err);
    return finish("", err);
  };

  stage("checking");
  auto fetched = fetchRelease(scope);
  if (confirmSelfLocked) confirmSelfLocked(*this, scope, lock);
  if (!fetched) return failed(fetched.error());
  const Manifest& m = fetched->manifest;
  cur.version = m.Version;
  out.version = m.Version;
  out.sequence = m.Sequence;

  if (m.Sequence >= lowestRelease(record) && selfUpdate) {
    if (auto r = selfUpdate(*this, scope, lock, m); !r) {
      releaseFile(lock);
      return finish("handed-over", r.error());
    }
  }
  auto pkg = accept(record, fetched->keyID, m);
  if (!pkg) return failed(pkg.error());
  if (record.Current && record.Current->Sequence == m.Sequence) {
    // Chunks kept by an install stopped after its switch serve no one now.
    std::error_code e;
    fs::remove_all(platform::fsPath(chunkDir(record)), e);
    logf("{} {} is up to date.", name(), m.Version);
    return finish("current", std::nullopt);
  }
  if (record.isBad(m.Sequence)) {
    logf("{} {} failed to start here earlier and is not installed again; a newer release will be.", name(), m.Version);
    return finish("skipped", std::nullopt);
  }
  if (auto r = install(scope, record, fetched->keyID, false, m, *pkg, fetched->text); !r) return failed(r.error());
  return finish(had ? "updated" : "installed", std::nullopt);
}

}  // namespace tessaron::launcher
