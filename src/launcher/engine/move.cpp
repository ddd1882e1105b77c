// Moving a game's installed versions to another folder, and finishing or
// undoing a move that was stopped half way.
#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "common/json.h"
#include "launcher/engine/adopt_journal.h"
#include "launcher/engine/game_folder.h"
#include "launcher/engine/kept_version.h"
#include "launcher/engine/launcher.h"
#include "launcher/engine/places.h"
#include "launcher/engine/running_games.h"
#include "launcher/engine/state.h"
#include "launcher/engine/update_journal.h"
#include "launcher/errors/errors.h"
#include "launcher/transfer/copy_tree.h"
#include "launcher/transfer/download.h"
#include "launcher/transfer/install_record.h"
#include "platform/files.h"
#include "platform/lock.h"

namespace tessaron::launcher {

namespace fs = std::filesystem;

namespace {

// Written before anything is copied and removed once the old copy is gone:
// the places the game moves between (empty: the data folder). Which of the
// two the state record names says whether the move got as far as switching.
struct MoveMark {
  std::string From;
  std::string To;
  bool Rename = false;  // on one file system: the versions folder is renamed
  template <class F>
  void fields(F&& f) {
    f("from", From);
    f("to", To);
    f("rename", Rename);
  }
};

bool emptyOrAbsent(const std::string& dir) {
  std::error_code ec;
  if (!fs::exists(platform::fsPath(dir), ec)) return true;
  return fs::is_directory(platform::fsPath(dir), ec) && fs::is_empty(platform::fsPath(dir), ec);
}

}  // namespace

std::string Launcher::movePath() const { return platform::joinPath(Root, "move.json"); }

void Launcher::settleMove(bool quiet) {
  finishRemoval();
  if (pendingUpdateMoves(Root))
    if (auto record = loadState(); record && undoUpdateMoves(Scope(), Root, *record) && !quiet)
      logf("An earlier update of {} was stopped part way; its files are back where they were.", name());
  if (auto adopting = pendingAdopt(Root))
    if (auto record = loadState(); record && undoAdopt(Root, *record) && !quiet)
      logf("Taking a copy of {} was stopped part way; the files it had moved are back in {}.", name(), adopting->From);
  auto text = platform::readFile(movePath(), 64 << 10);
  if (!text) return;
  MoveMark mark;
  auto record = loadState();
  if (!record) return;
  State from = *record, to = *record;
  if (json::read(*text, mark)) {
    from.Place = mark.From;
    to.Place = mark.To;
    if (record->Place == mark.To) {
      // Switched: only the old copy is left to remove.
      removeGameFiles(filesDir(from));
      if (!quiet) logf("The earlier move of {} is finished: the copy left at its old place is removed.", name());
    } else if (record->Place == mark.From && mark.Rename && emptyOrAbsent(versionsDir(from)) && !emptyOrAbsent(versionsDir(to))) {
      // Renamed on one file system, stopped before the record said so (the
      // data folder's own versions folder may have been made again, empty).
      record->Place = mark.To;
      if (!saveState(*record)) return;
      removeGameFiles(filesDir(from));
      if (!quiet) logf("The earlier move of {} is finished.", name());
    } else if (record->Place == mark.From) {
      removeGameFiles(filesDir(to));
      if (!quiet)
        logf("The earlier move of {} was stopped before it was done; {} stays where it was, and the part copied is removed.", name(),
             name());
    }
  }
  std::error_code ec;
  fs::remove(platform::fsPath(movePath()), ec);
}

Status Launcher::copyVersions(const Scope& scope, const State& from, const State& to, MoveResult& out) {
  std::string dest = to.Place.empty() ? Root : to.Place;
  auto need = static_cast<std::uint64_t>(out.bytes);
  auto noRoom = [&](std::optional<Error> cause) {
    auto free = FreeSpace ? FreeSpace(out.to) : platform::freeSpace(out.to);
    std::uint64_t have = free ? *free : 0;
    std::string detail = fmt::format("{} needs {} bytes and {} kept free in {}, {} are free", name(), need, kDiskReserve, out.to, have);
    return Error::said(sayf("There isn't enough free space in {} to move {} there: it needs {}, the launcher keeps {} free besides, and {} "
                            "is free. Free some space, or choose another folder.",
                            dest, name(), humanBytes(out.bytes), humanBytes(static_cast<std::int64_t>(kDiskReserve)),
                            humanBytes(static_cast<std::int64_t>(have))),
                       cause ? Error::wrap(fmt::format("{} ({}): {}", ErrNoSpace.text(), detail, cause->text()), ErrNoSpace)
                             : withDetail(ErrNoSpace, detail));
  };
  if (auto free = FreeSpace ? FreeSpace(out.to) : platform::freeSpace(out.to); free && *free < need + kDiskReserve)
    return failure(noRoom(std::nullopt));

  Event first;
  first.Stage = "moving";
  first.Total = out.bytes;
  first.Message = sayf("Moving {} to {}: {}.", name(), out.to, humanBytes(out.bytes));
  emit(std::move(first));
  std::int64_t done = 0, sent = 0;
  int quarter = 0;
  auto copied = [&](std::int64_t n) {
    done += n;
    if (out.bytes <= 0) return;
    Event e;
    e.Stage = "moving";
    e.Done = done;
    e.Total = out.bytes;
    if (int q = static_cast<int>(done * 4 / out.bytes); q > quarter) {
      quarter = q;
      e.Message = sayf("Moving: {}% of {}", q * 25, humanBytes(out.bytes));
    }
    if (std::int64_t pct = done * 100 / out.bytes; pct > sent || !e.Message.empty()) {
      sent = pct;
      emit(std::move(e));
    }
  };
  // Everything under the versions comes along, the files the game wrote
  // beside its own (saves, settings) too, exactly as a rename keeps them.
  std::string oldVersions = versionsDir(from), newVersions = versionsDir(to);
  std::vector<std::string> leftOut;
  auto unmade = [&](const Error& e) {
    if (is(e, platform::ErrDiskFull)) return noRoom(e);
    if (is(e, ErrCancelled)) return e;
    return Error::said(sayf("The copy of {} in {} couldn't be made, so {} stays where it was.", name(), out.to, name()),
                       Error::wrap(fmt::format("{}: {}", ErrMoveRefused.text(), e.text()), ErrMoveRefused));
  };
  if (auto r = copyTree(scope, oldVersions, newVersions, kStagingPrefix, copied, leftOut); !r) return failure(unmade(r.error()));
  for (const auto& l : leftOut) logf("Not carried: {} (not a file, a folder or a link).", l);

  stage("verifying", sayf("Checking the copy of {} in {}.", name(), out.to));
  auto differs = [&](const std::string& problem) {
    return Error::said(sayf("The copy of {} in {} doesn't match what was installed, so {} stays where it was.", name(), out.to, name()),
                       withDetail(ErrMoveRefused, problem));
  };
  std::set<std::string> recorded;
  for (const auto& v : {from.Current, from.Previous}) {
    if (!v) continue;
    // The version kept to go back to holds only what the current one lacks.
    std::string dir = platform::joinPath(newVersions, v->Dir);
    auto problems = v == from.Previous && from.Current
                        ? keptProblems(dir, platform::joinPath(newVersions, from.Current->Dir), keptIndexes(from), scope)
                        : VerifyInstall(dir, scope);
    if (scope.cancelled()) return failure(scope.err());
    if (!problems.empty()) return failure(differs(problems.front()));
    if (auto rec = ReadInstall(platform::joinPath(oldVersions, v->Dir)))
      for (const auto& f : rec->Files) recorded.insert(v->Dir + "/" + f.Path);
  }
  if (auto r = sameBytes(scope, oldVersions, newVersions, kStagingPrefix, recorded); !r)
    return failure(is(r.error(), ErrCancelled) ? r.error() : differs(r.error().text()));
  if (scope.cancelled()) return failure(scope.err());
  return {};
}

Launcher::MoveResult Launcher::Move(const Scope& scope, const std::string& place) {
  MoveResult out;
  if (auto r = prepare(); !r) {
    out.err = r.error();
    return out;
  }
  auto end = begin("move");
  auto finish = [&](std::optional<Error> err) {
    out.err = err;
    end(err);
    return out;
  };
  stage("checking");
  std::string data = dataFolderOf(Root, game());
  std::string dest;
  if (!place.empty()) {
    auto dir = gamesFolder(place);
    if (!dir) return finish(dir.error());
    // The data folder itself is the game's default place.
    if (*dir != data) dest = *dir;
  }
  auto lock = lockNow(say("move it"));
  if (!lock) return finish(lock.error());
  settleMove();
  auto loaded = loadState();
  if (!loaded) return finish(loaded.error());
  State record = *loaded;
  if (!record.Current && !record.Previous)
    return finish(Error::said(sayf("{} is not installed, so there is nothing to move.", name()), ErrNotInstalled));
  if (placeGone(Root, game(), record)) return finish(placeGoneError(name(), record.Place));
  if (record.Current) cur.version = record.Current->Version;
  State after = record;
  after.Place = dest;
  out.from = filesDir(record);
  out.to = filesDir(after);
  if (dest == record.Place) {
    logf("{} is already in {}.", name(), out.from);
    return finish(std::nullopt);
  }
  if (!dest.empty())
    if (auto r = outsideLauncherFolders(dest, game(), data, out.from, name()); !r) return finish(r.error());
  // Held until the move ends: no game starts from either place meanwhile.
  auto hold = RunningGames(Root).holdAll(name(), say("move it"));
  if (!hold) return finish(hold.error());
  if (!dest.empty()) {
    auto made = claimGameFolder(dest, game(), data, name(), false);
    if (!made) return finish(made.error());
  }
  // Nothing of anyone else's is ever moved into or removed: the versions
  // folder at the new place must be new (or the data folder's own, empty).
  if (!emptyOrAbsent(versionsDir(after))) {
    if (!dest.empty()) releaseGameFolder(out.to);
    return finish(
        Error::said(sayf("{} already holds files, so {} can't be moved there. Choose another folder, or empty it first.", out.to, name()),
                    withDetail(ErrMoveRefused, out.to)));
  }
  out.bytes = treeBytes(versionsDir(record));

  std::string oldVersions = versionsDir(record), newVersions = versionsDir(after);
  out.renamed = platform::sameVolume(oldVersions, dest.empty() ? Root : dest);
  std::string mark = nlohmann::json{{"from", record.Place}, {"to", dest}, {"rename", out.renamed}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (auto r = platform::writeFileAtomic(movePath(), mark); !r) return finish(r.error());
  auto moved = [&]() -> Status {
    if (auto r = platform::makeDirs(out.to, 0755); !r) return r;
    if (out.renamed) {
      stage("moving", sayf("Moving {} to {}.", name(), out.to));
      std::error_code ec;
      fs::remove(platform::fsPath(newVersions), ec);  // the data folder's own, empty
      if (auto r = platform::renameFile(oldVersions, newVersions); !r) return r;
      // The downloads follow the game: a partial download goes on there.
      std::string oldDownloads = downloadsDir(record), newDownloads = downloadsDir(after);
      if (!emptyOrAbsent(oldDownloads) && emptyOrAbsent(newDownloads)) {
        fs::remove(platform::fsPath(newDownloads), ec);
        (void)platform::renameFile(oldDownloads, newDownloads);
      }
      (void)platform::syncDir(out.to);
      return {};
    }
    return copyVersions(scope, record, after, out);
  }();
  // The switch: from here the game is at its new place.
  if (moved) {
    stage("switching");
    moved = saveState(after);
  }
  if (!moved) {
    // Whatever was done is undone as a later start would: the record still
    // names the old place.
    settleMove(true);
    return finish(moved.error());
  }
  removeGameFiles(out.from);
  std::error_code ec;
  fs::remove(platform::fsPath(movePath()), ec);
  logf("{} is moved to {} ({}).", name(), out.to, humanBytes(out.bytes));
  return finish(std::nullopt);
}

}  // namespace tessaron::launcher
