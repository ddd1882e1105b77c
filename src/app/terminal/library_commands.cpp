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
  launcher::Launcher g;
  g.Root = l.gameRoot(game);
  g.Game = game;
  g.Name = game == "morvale" ? "Morvale" : game;
  if (auto kept = l.KeptCatalogue())
    if (const auto* found = kept->Find(game)) g.Name = found->Name;
  g.Events = l.Events;
  g.FreeSpace = l.FreeSpace;
  return g;
}

// The game's own launcher as the kept catalogue makes it (its release key,
// for the kept release files), else the library's plain one.
launcher::Launcher checkingGame(launcher::Launcher& l, const std::string& game) {
  if (game != "morvale")
    if (auto kept = l.KeptCatalogue())
      if (auto g = l.ForGame(game, *kept)) {
        g->Events = l.Events;
        return std::move(*g);
      }
  launcher::Launcher g = libraryGame(l, game);
  if (game == "morvale") {
    g.Keys = l.Keys;
    g.TrustKeys = l.TrustKeys;
    g.Channel = l.Channel;
    g.MinSequence = l.MinSequence;
    g.Platform = l.Platform;
  }
  return g;
}

std::string plural(std::size_t n, const char* one, const char* many) { return fmt::format("{} {}", n, n == 1 ? one : many); }

}  // namespace

int verifyGame(launcher::Launcher& l, const std::string& game, bool allFiles, bool json, Writer& out, Writer& err) {
  launcher::Launcher g = checkingGame(l, game);
  auto report = launcher::verifyGame(g, allFiles);
  if (!report) return json ? failJSON(out, report.error()) : fail(err, g.Name, report.error());
  if (report->placeGone) {
    auto s = g.loadState();
    Error gone = launcher::placeGoneError(g.name(), s ? s->Place : "");
    if (json) {
      printJSON(out, verifyJSON(g.game(), *report));
      return 1;
    }
    return fail(err, g.name(), gone);
  }
  if (report->versions.empty()) {
    Error none = Error::said(fmt::format("{} is not installed, so there is nothing to check.", g.name()), launcher::ErrNotInstalled);
    if (json) return failJSON(out, none);
    err.say(*none.words());
    return 1;
  }
  if (json) {
    printJSON(out, verifyJSON(g.game(), *report));
    return report->intact() ? 0 : 1;
  }
  for (const auto& v : report->versions) {
    std::string prefix = v.role == "previous" ? fmt::format("Kept version {}: ", v.version.Version) : "";
    for (const auto& p : v.problems)
      out.line(fmt::format("{}{}: {}{}", prefix, p.path, p.kind, p.detail.empty() ? "" : " (" + p.detail + ")"));
    for (const auto& e : v.extra) out.line(fmt::format("{}{}: not part of the game, left alone", prefix, e));
  }
  const auto& current = report->versions.front();
  std::string name = fmt::format("{} {}", g.name(), current.version.Version);
  if (current.role != "current") name = fmt::format("{}'s kept version {}", g.name(), current.version.Version);
  if (report->intact()) {
    out.line(report->versions.size() > 1
                 ? fmt::format("{} is intact, and so is {}, kept to go back to.", name, report->versions.back().version.Version)
                 : fmt::format("{} is intact.", name));
    return 0;
  }
  for (const auto& v : report->versions) {
    if (v.problems.empty()) continue;
    std::size_t missing = 0;
    for (const auto& p : v.problems) missing += p.kind == "missing";
    std::string counts = missing == v.problems.size() ? plural(missing, "file is missing", "files are missing")
                         : missing == 0               ? plural(v.problems.size(), "file is damaged", "files are damaged")
                                                      : fmt::format("{} damaged, {} missing", v.problems.size() - missing, missing);
    if (v.role == "current") {
      std::string fetch = report->repairBytes ? fmt::format(", fetching about {}", launcher::humanBytes(*report->repairBytes)) : "";
      out.line(fmt::format("{}: {}. `repair` mends it{}.", name, counts, fetch));
    } else {
      out.line(fmt::format("{}'s kept version {}: {}. `repair` drops it (it can't be gone back to as it is).", g.name(), v.version.Version,
                           counts));
    }
  }
  return 1;
}

int uninstallGame(const Scope& scope, launcher::Launcher& l, const std::string& game, Writer& out, Writer& err) {
  launcher::Launcher g = libraryGame(l, game);
  if (!platform::exists(g.Root)) {
    out.line(fmt::format("{} is not installed.", g.Name));
    return 0;
  }
  auto r = g.Uninstall(scope);
  if (r.err) return fail(err, g.Name, *r.err);
  if (r.version.empty()) out.line(fmt::format("{} is not installed.", g.Name));
  return 0;
}

int moveGame(const Scope& scope, launcher::Launcher& l, const std::string& game, const std::string& to, Writer& out, Writer& err) {
  launcher::Launcher g = libraryGame(l, game);
  if (to.empty()) {
    err.line("Say where to move the game: -to FOLDER, before the word move.");
    return 2;
  }
  if (!platform::exists(g.Root)) {
    return fail(err, g.Name,
                Error::said(fmt::format("{} is not installed, so there is nothing to move.", g.Name), launcher::ErrNotInstalled));
  }
  // The data folder itself is the default place, not a folder for games.
  std::string place = to;
  if (auto abs = platform::absolutePath(to); abs && *abs == l.Root) place.clear();
  auto r = g.Move(scope, place);
  if (r.err) return fail(err, g.Name, *r.err);
  (void)out;
  return 0;
}

}  // namespace tessaron::app
