/*
 * Runs the verify, uninstall and move commands for one game, each turning an engine result into
 * printed words and an exit code. Each builds a separate launcher for the game out of the
 * caller's: uninstall and move need just its folder, name and callbacks, while verify also wants
 * what it takes to check release files. Verify then sorts its report into a place that is gone,
 * nothing installed, intact or damaged, and prints it as JSON or as sentences.
 */
#include "app/terminal/library_commands.h"

#include <fmt/format.h>

#include "app/fail.h"
#include "app/terminal/json_answers.h"
#include "launcher/engine/places.h"
#include "launcher/engine/verify.h"
#include "launcher/errors/errors.h"
#include "launcher/transfer/download.h"
#include "platform/files.h"

namespace tessaron::app {

namespace {

// A launcher for one game of the library, named as the kept catalogue names it.
launcher::Launcher libraryGame(launcher::Launcher& l, const std::string& game) {
  // Starts from an empty launcher and copies over only these fields, so release keys, channel and
  // platform stay unset; checkingGame adds them where they are needed.
  launcher::Launcher g;
  g.Root = l.gameRoot(game);
  g.Game = game;
  g.Name = game == "morvale" ? "Morvale" : game;
  // The catalogue's name wins whenever it lists the game, for morvale too. Without a kept
  // catalogue the name set above stands, which for other games is the bare id.
  if (auto kept = l.KeptCatalogue())
    if (const auto* found = kept->Find(game)) g.Name = found->Name;
  g.Events = l.Events;
  g.FreeSpace = l.FreeSpace;
  return g;
}

// The game's own launcher as the kept catalogue makes it (its release key,
// for the kept release files), else the library's plain one.
launcher::Launcher checkingGame(launcher::Launcher& l, const std::string& game) {
  // Falls through to the plain launcher when there is no kept catalogue or ForGame gives nothing,
  // so a game that has left the catalogue can still be checked.
  if (game != "morvale")
    if (auto kept = l.KeptCatalogue())
      if (auto g = l.ForGame(game, *kept)) {
        g->Events = l.Events;
        return std::move(*g);
      }
  launcher::Launcher g = libraryGame(l, game);
  // This game takes its keys, channel, lowest sequence and platform from the caller's launcher,
  // since libraryGame leaves them out.
  if (game == "morvale") {
    g.Keys = l.Keys;
    g.TrustKeys = l.TrustKeys;
    g.Channel = l.Channel;
    g.MinSequence = l.MinSequence;
    g.Platform = l.Platform;
  }
  return g;
}

// What verify found wrong with one file, in the player's words.
Words problemWords(const std::string& kind) {
  if (kind == "missing") return say("missing");
  if (kind == "damaged") return say("damaged");
  return Words(kind);
}

}  // namespace

int verifyGame(launcher::Launcher& l, const std::string& game, bool allFiles, bool json, Writer& out, Writer& err) {
  launcher::Launcher g = checkingGame(l, game);
  auto report = launcher::verifyGame(g, allFiles);
  if (!report) return json ? failJSON(out, report.error()) : fail(err, g.Name, report.error());
  // Tested before the empty report, so a game on a missing disk is told apart from one that was
  // never installed. If the state can't be read, the error is made with an empty place.
  if (report->placeGone) {
    auto s = g.loadState();
    Error gone = launcher::placeGoneError(g.name(), s ? s->Place : "");
    if (json) {
      printJSON(out, verifyJSON(g.game(), *report));
      return 1;
    }
    return fail(err, g.name(), gone);
  }
  // JSON output carries the whole error, while plain output prints just its sentence; both end in
  // failure, as nothing was checked.
  if (report->versions.empty()) {
    Error none = Error::said(sayf("{} is not installed, so there is nothing to check.", g.name()), launcher::ErrNotInstalled);
    if (json) return failJSON(out, none);
    err.say(*none.words());
    return 1;
  }
  if (json) {
    printJSON(out, verifyJSON(g.game(), *report));
    return report->intact() ? 0 : 1;
  }
  for (const auto& v : report->versions) {
    // Lines about the version kept to go back to begin with its number, because the same path can
    // turn up in both versions.
    bool kept = v.role == "previous";
    for (const auto& p : v.problems) {
      Words what = problemWords(p.kind);
      if (kept)
        out.say(p.detail.empty() ? say("Kept version {version}: {path}: {problem}", arg("version", v.version.Version), arg("path", p.path),
                                       arg("problem", what))
                                 : say("Kept version {version}: {path}: {problem} ({detail})", arg("version", v.version.Version),
                                       arg("path", p.path), arg("problem", what), arg("detail", p.detail)));
      else
        out.say(p.detail.empty() ? say("{path}: {problem}", arg("path", p.path), arg("problem", what))
                                 : say("{path}: {problem} ({detail})", arg("path", p.path), arg("problem", what), arg("detail", p.detail)));
    }
    // Extra files are listed for information and don't count as problems in the summary below.
    for (const auto& e : v.extra)
      out.say(
          kept ? say("Kept version {version}: {path}: not part of the game, left alone", arg("version", v.version.Version), arg("path", e))
               : say("{path}: not part of the game, left alone", arg("path", e)));
  }
  // The empty report has returned by now, so there is a first entry. It may be a kept version with
  // no current one beside it, and the summary then names it as such.
  const auto& current = report->versions.front();
  Words name = current.role == "current"
                   ? sayf("{} {}", g.name(), current.version.Version)
                   : say("{game}'s kept version {version}", arg("game", g.name()), arg("version", current.version.Version));
  // With two versions, say 1.3 and 1.2, one sentence covers both and names the last entry, 1.2, as
  // the kept one.
  if (report->intact()) {
    out.say(report->versions.size() > 1 ? say("{name} is intact, and so is {kept}, kept to go back to.", arg("name", name),
                                              arg("kept", report->versions.back().version.Version))
                                        : say("{name} is intact.", arg("name", name)));
    return 0;
  }
  for (const auto& v : report->versions) {
    if (v.problems.empty()) continue;
    // Whatever isn't "missing" counts as damaged. Five problems with two missing give "3 damaged,
    // 2 missing"; five with five missing give "5 files are missing".
    std::int64_t all = static_cast<std::int64_t>(v.problems.size()), missing = 0;
    for (const auto& p : v.problems) missing += p.kind == "missing";
    Words counts = missing == all ? sayN("{n} file is missing", "{n} files are missing", missing)
                   : missing == 0 ? sayN("{n} file is damaged", "{n} files are damaged", all)
                                  : say("{damaged} damaged, {missing} missing", arg("damaged", all - missing), arg("missing", missing));
    // The two roles end differently under repair: the current version is mended, the kept one is
    // dropped. The download size is therefore mentioned only for the current one, and only when
    // the report has it.
    if (v.role == "current") {
      if (report->repairBytes)
        out.say(say("{name}: {counts}. `repair` mends it, fetching about {size}.", arg("name", name), arg("counts", counts),
                    arg("size", launcher::humanBytes(*report->repairBytes))));
      else
        out.say(say("{name}: {counts}. `repair` mends it.", arg("name", name), arg("counts", counts)));
    } else {
      out.say(say("{game}'s kept version {version}: {counts}. `repair` drops it (it can't be gone back to as it is).",
                  arg("game", g.name()), arg("version", v.version.Version), arg("counts", counts)));
    }
  }
  return 1;
}

int uninstallGame(const Scope& scope, launcher::Launcher& l, const std::string& game, Writer& out, Writer& err) {
  launcher::Launcher g = libraryGame(l, game);
  // A game that isn't there counts as success, so running uninstall twice exits 0 both times.
  if (!platform::exists(g.Root)) {
    out.say(sayf("{} is not installed.", g.Name));
    return 0;
  }
  auto r = g.Uninstall(scope);
  if (r.err) return fail(err, g.Name, *r.err);
  // The folder can exist with no version in it; Uninstall then names none, and the answer is the
  // same as for a missing folder.
  if (r.version.empty()) out.say(sayf("{} is not installed.", g.Name));
  return 0;
}

int moveGame(const Scope& scope, launcher::Launcher& l, const std::string& game, const std::string& to, Writer& out, Writer& err) {
  launcher::Launcher g = libraryGame(l, game);
  // A missing folder name is a mistake in the command itself and exits 2, before anything on the
  // disk is looked at.
  if (to.empty()) {
    err.say("Say where to move the game: -to FOLDER, before the word move.");
    return 2;
  }
  if (!platform::exists(g.Root)) {
    return fail(err, g.Name, Error::said(sayf("{} is not installed, so there is nothing to move.", g.Name), launcher::ErrNotInstalled));
  }
  // The data folder itself is the default place, not a folder for games.
  std::string place = to;
  // The comparison uses the absolute form, so a relative path to the data folder is recognised
  // too. An empty place asks Move for the default one; if the path can't be made absolute, it is
  // passed on as typed.
  if (auto abs = platform::absolutePath(to); abs && *abs == l.Root) place.clear();
  auto r = g.Move(scope, place);
  if (r.err) return fail(err, g.Name, *r.err);
  (void)out;
  return 0;
}

}  // namespace tessaron::app
