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

constexpr std::string_view kFallback = "Something went wrong. Try again, and if it keeps happening, contact support.";

struct Entry {
  std::string id, name;
};

std::string summary(const std::string& name, const Launcher::UpdateResult& r) {
  if (r.action == "current") return fmt::format("{}: up to date ({}).", name, r.version);
  if (r.action == "skipped") return fmt::format("{}: no update to take.", name);
  return fmt::format("{}: updated to {}.", name, r.version);
}

std::string summary(const std::string& name, const Launcher::RepairResult& r) {
  if (r.action == "healthy") return fmt::format("{}: intact.", name);
  if (r.action == "dropped-previous") return fmt::format("{}: the damaged version kept to go back to was dropped.", name);
  return fmt::format("{}: repaired.", name);
}

std::string joinNames(const std::vector<Entry>& left) {
  std::string out;
  for (std::size_t i = 0; i < left.size(); ++i) out += (i == 0 ? "" : i + 1 == left.size() ? " and " : ", ") + left[i].name;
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
  auto nameOf = [&catalogue](const std::string& id) {
    const launcher::Game* g = catalogue.Find(id);
    return g ? g->Name : id == "morvale" ? std::string("Morvale") : id;
  };

  int failed = 0;
  for (std::size_t i = 0; i < games.size(); ++i) {
    const Entry& e = games[i];
    if (scope.cancelled()) break;
    if (how.until && how.now() >= *how.until) {
      std::vector<Entry> left(games.begin() + static_cast<long>(i), games.end());
      out.say(sayf("The update hours are over: {} {} for the next run.", joinNames(left), left.size() == 1 ? "waits" : "wait"));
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
    Launcher& game = own ? *own : base;
    launcher::QueueItem item;
    item.Game = e.id;
    item.Action = how.repair ? "repair" : "update";
    std::optional<Error> problem;
    std::string line, version;
    auto turn = inTurn(scope, queue, base.Root, item, nameOf, out, [&] {
      if (how.repair) {
        auto r = game.Repair(scope, how.force);
        problem = r.err;
        if (!r.err) line = summary(e.name, r);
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
      if (is(*problem, ErrCancelled)) {
        out.say(sayf("{}: stopped.", e.name));
        ++failed;
        break;
      }
      ++failed;
      std::string words = launcher::WordsOr(*problem, kFallback).terminal();
      out.say(sayf("{}: failed: {}", e.name, words));
      err.say(sayf("Details ({}): {}", e.name, problem->text()));
      if (how.notifier) how.notifier->finished({e.id, e.name, item.Action, "", "", words}, false);
      continue;
    }
    out.line(line);
    if (how.notifier && (how.repair ? line.find(": repaired") != std::string::npos : !version.empty()))
      how.notifier->finished({e.id, e.name, item.Action, version, "", std::nullopt}, false);
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace tessaron::app
