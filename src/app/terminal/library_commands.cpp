/*
 * Uninstalls or moves one game of the library. Each command builds a second Launcher rooted at the
 * game's own folder, checks that this folder exists, and leaves the work to that Launcher's
 * Uninstall or Move. Errors from either go through fail(), which also picks the exit code.
 */
#include "app/terminal/library_commands.h"

#include <fmt/format.h>

#include "app/fail.h"
#include "launcher/engine/places.h"
#include "launcher/errors/errors.h"
#include "platform/files.h"

namespace tessaron::app {

namespace {

// A launcher for one game of the library, named as the kept catalogue names it.
launcher::Launcher libraryGame(launcher::Launcher& l, const std::string& game) {
  launcher::Launcher g;
  g.Root = l.gameRoot(game);
  g.Game = game;
  g.Name = game == "morvale" ? "Morvale" : game;
  // Without a kept catalogue, or an entry in it, the name set above stays, so an unlisted game is
  // shown by its id.
  if (auto kept = l.KeptCatalogue())
    if (const auto* found = kept->Find(game)) g.Name = found->Name;
  g.Events = l.Events;
  g.FreeSpace = l.FreeSpace;
  return g;
}

}  // namespace

int uninstallGame(const Scope& scope, launcher::Launcher& l, const std::string& game, Writer& out, Writer& err) {
  launcher::Launcher g = libraryGame(l, game);
  if (!platform::exists(g.Root)) {
    out.line(fmt::format("{} is not installed.", g.Name));
    return 0;
  }
  auto r = g.Uninstall(scope);
  if (r.err) return fail(err, g.Name, *r.err);
  // An empty version with no error means nothing was there to uninstall, which still counts as
  // success.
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
  // The absolute form serves only this comparison; a folder that doesn't match reaches Move as it
  // was typed.
  if (auto abs = platform::absolutePath(to); abs && *abs == l.Root) place.clear();
  auto r = g.Move(scope, place);
  if (r.err) return fail(err, g.Name, *r.err);
  (void)out;
  return 0;
}

}  // namespace tessaron::app
