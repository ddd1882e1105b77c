/*
 * Updates or repairs the installed games one after another and folds the results into one exit
 * code. The list comes from the catalogue, from the copy kept on this computer when loading fails,
 * or is a single built-in entry; it is then cut down to installed games and, in a scheduled run,
 * to those that update by themselves. Each game's work is a lambda given to inTurn with the shared
 * queue, and its outcome comes back through local variables. A failed game is counted and the loop
 * goes on, while cancellation or the end of the update hours stops it.
 */
#include "app/terminal/all_games.h"

#include <fmt/format.h>

#include "app/terminal/queue_turn.h"
#include "launcher/engine/state.h"
#include "launcher/engine/window_options.h"
#include "launcher/errors/errors.h"
#include "launcher/schedule/update_hours.h"

namespace tessaron::app {

using launcher::Launcher;

namespace {

constexpr std::string_view kFallback = N_("Something went wrong. Try again, and if it keeps happening, contact support.");

struct Entry {
  std::string id, name;
};

// An action other than the two named here reads as an update, so a new kind of action needs its
// own line.
Words summary(const std::string& name, const Launcher::UpdateResult& r) {
  if (r.action == "current") return sayf("{}: up to date ({}).", name, r.version);
  if (r.action == "skipped") return sayf("{}: no update to take.", name);
  return sayf("{}: updated to {}.", name, r.version);
}

// The `repaired` flag in allGames tests the same two action names; change them together, or the
// notice and the printed line will disagree.
Words summary(const std::string& name, const Launcher::RepairResult& r) {
  if (r.action == "healthy") return sayf("{}: intact.", name);
  if (r.action == "dropped-previous") return sayf("{}: the damaged version kept to go back to was dropped.", name);
  return sayf("{}: repaired.", name);
}

// "A, B and C".
Words joinNames(const std::vector<Entry>& left) {
  // An empty list gives empty words. With A, B and C, i = 1 gives "A, B" and i = 2, the last,
  // gives "A, B and C".
  Words out(left.empty() ? std::string() : left[0].name);
  for (std::size_t i = 1; i < left.size(); ++i)
    out = i + 1 == left.size() ? sayf("{} and {}", out, left[i].name) : sayf("{}, {}", out, left[i].name);
  return out;
}

}  // namespace

int allGames(const Scope& scope, Launcher& base, launcher::DownloadQueue& queue, const AllGames& how, Writer& out, Writer& err) {
  auto options = launcher::LoadWindowOptions(base.Root);
  if (how.scheduled && options.autoUpdate() != "closed") {
    out.say("Games update with the window closed only when the launcher's setting says so: nothing to do.");
    return 0;
  }
  // The games: the catalogue's, or the first game alone when there is none.
  launcher::Catalogue catalogue;
  // Cleared again below when neither the catalogue nor a kept copy can be had but the launcher has
  // a ManifestURL, so both cases share the single-entry list.
  bool fromCatalogue = !base.CatalogueURL.empty();
  if (fromCatalogue) {
    auto loaded = base.LoadCatalogue(scope);
    if (loaded) {
      catalogue = std::move(loaded->catalogue);
    } else if (auto kept = base.KeptCatalogue()) {
      // The list kept here still says which games are installed; each
      // game's own update then says whether it can be reached.
      err.say(launcher::WordsOr(loaded.error(), kFallback));
      err.say(sayf("Details: {}", loaded.error().text()));
      out.say("Going through the games of the list kept on this computer.");
      catalogue = std::move(*kept);
    } else if (!base.ManifestURL.empty()) {
      err.say(launcher::WordsOr(loaded.error(), kFallback));
      err.say(sayf("Details: {}", loaded.error().text()));
      out.say("No list of games is kept on this computer: going on with Morvale alone.");
      fromCatalogue = false;
    } else {
      err.say(launcher::WordsOr(loaded.error(), kFallback));
      err.say(sayf("Details: {}", loaded.error().text()));
      return is(loaded.error(), launcher::ErrRefused) ? 3 : 1;
    }
  }
  if (!fromCatalogue) {
    launcher::Game first;
    first.ID = "morvale";
    first.Name = "Morvale";
    catalogue.Games.push_back(first);
  }
  std::vector<Entry> games;
  for (const auto& g : catalogue.Games) {
    auto st = base.StatusOf(g.ID);
    // This test comes before the setting's, so a game that isn't installed gets no line about
    // updating by itself.
    if (!st || !st->Current) continue;
    if (how.scheduled && !options.updatesByItself(g.ID)) {
      out.say(sayf("{}: not updated by itself (its setting is off).", g.Name));
      continue;
    }
    games.push_back({g.ID, g.Name});
  }
  if (games.empty()) {
    out.say("No game is installed.");
    return 0;
  }
  // The name for an id, falling back to the id itself when the catalogue doesn't list it.
  auto nameOf = [&catalogue](const std::string& id) {
    const launcher::Game* g = catalogue.Find(id);
    return g ? g->Name : id == "morvale" ? std::string("Morvale") : id;
  };

  int failed = 0;
  for (std::size_t i = 0; i < games.size(); ++i) {
    const Entry& e = games[i];
    if (scope.cancelled()) break;
    // With three games and the time reached at i = 1, `left` holds the second and third, and its
    // size, 2, picks the plural sentence. Waiting games don't count as failed.
    if (how.until && how.now() >= *how.until) {
      std::vector<Entry> left(games.begin() + static_cast<long>(i), games.end());
      out.say(sayN("The update hours are over: {names} waits for the next run.",
                   "The update hours are over: {names} wait for the next run.", static_cast<std::int64_t>(left.size()),
                   arg("names", joinNames(left))));
      break;
    }
    // The first game with a release file of its own is the launcher as built.
    std::optional<Launcher> own;
    if (e.id != "morvale" || base.ManifestURL.empty()) {
      auto made = base.ForGame(e.id, catalogue);
      if (!made) {
        ++failed;
        out.say(sayf("{}: failed: {}", e.name, launcher::WordsOr(made.error(), kFallback).terminal()));
        continue;
      }
      own = std::move(*made);
    }
    // Refers into `own` when it is set, so `own` must outlive every use of `game`.
    Launcher& game = own ? *own : base;
    launcher::QueueItem item;
    item.Game = e.id;
    item.Action = how.repair ? "repair" : "update";
    std::optional<Error> problem;
    Words line;
    std::string version;
    bool repaired = false;
    // The lambda fills `problem`, `line`, `version` and `repaired` by reference; they are read
    // only after inTurn has returned.
    auto turn = inTurn(scope, queue, base.Root, item, nameOf, out, [&] {
      if (how.repair) {
        auto r = game.Repair(scope, how.force);
        problem = r.err;
        if (!r.err) line = summary(e.name, r);
        repaired = !r.err && r.action != "healthy" && r.action != "dropped-previous";
      } else {
        auto r = game.Update(scope);
        problem = r.err;
        version = r.version;
        if (!r.err) line = summary(e.name, r);
        // Nothing new: nothing to tell the desktop.
        if (!r.err && (r.action == "current" || r.action == "skipped")) version.clear();
      }
    });
    if (!turn) problem = turn.error();
    if (problem && is(*problem, launcher::ErrHandedOver)) return 0;
    if (problem) {
      // A game stopped midway counts as failed, so the run exits with 1.
      if (is(*problem, ErrCancelled)) {
        out.say(sayf("{}: stopped.", e.name));
        ++failed;
        break;
      }
      ++failed;
      Words said = launcher::WordsOr(*problem, kFallback);
      std::string words = said.shown();  // the desktop's notice speaks the player's language
      out.say(sayf("{}: failed: {}", e.name, said));
      err.say(sayf("Details ({}): {}", e.name, problem->text()));
      if (how.notifier) how.notifier->finished({e.id, e.name, item.Action, "", "", words}, false);
      continue;
    }
    out.say(line);
    // A healthy game, a dropped previous version or an update that found nothing new is printed
    // but sends no notice.
    if (how.notifier && (how.repair ? repaired : !version.empty()))
      how.notifier->finished({e.id, e.name, item.Action, version, "", std::nullopt}, false);
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace tessaron::app
