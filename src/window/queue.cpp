// The window's side of the download queue: its installs, updates and
// repairs wait their turn there, one at a time unless the player allows
// more; the queue waits while a game plays; what a closed window left goes
// on at the next start; updates the reading finds are queued by themselves;
// and the desktop is told what ended while the window was not in front.
#include <fmt/format.h>

#include "launcher/engine/places.h"
#include "launcher/engine/running_games.h"
#include "launcher/engine/state.h"
#include "launcher/errors/errors.h"
#include "launcher/transfer/download.h"
#include "window/bridge.h"

namespace tessaron::window {

using launcher::Game;

bool Bridge::downloads(const std::string& action) {
  return action == "install" || action == "update" || action == "repair" || action == "adopt" || action == "adopt-keep";
}

Answer Bridge::enqueue(const Game& g, const std::string& action, std::optional<std::string> place, bool automatic) {
  launcher::QueueItem item;
  item.Game = g.ID;
  item.Action = action;
  item.Place = place;
  // A copy to take is an install in the queue file, without the copy's
  // folder (which is no place for the game): one left over when the window
  // closed is never taken up as an install into that folder.
  if (action.starts_with("adopt")) {
    item.Action = "install";
    item.Place.reset();
  }
  item.Automatic = automatic;
  auto added = queue->add(item);
  if (!added || !*added) {
    std::string words = tr("The launcher couldn't queue that.");
    if (!added) {
      logf("The download queue: {}", added.error().text());
    } else if (auto r = queue->read()) {
      if (const auto* there = r->find(g.ID)) words = trf("{} is in the download queue already ({}).", g.Name, queuedWords(there->By));
    }
    std::lock_guard l(mu);
    busy.erase(g.ID);
    waiting.erase(g.ID);
    return Answer::Refused(words);
  }
  std::string paused;
  {
    std::lock_guard l(mu);
    paused = pausedFor;
  }
  if (!paused.empty()) (void)queue->pauseMine(paused);
  readQueue();
  pump();
  // Started at once, the start said so; else the card says it waits.
  bool waits;
  {
    std::lock_guard l(mu);
    waits = waiting.contains(g.ID);
  }
  if (waits) pushState();
  return Answer::Started();
}

void Bridge::readQueue() {
  auto record = queue->read();
  if (!record) {
    logf("The download queue: {}", record.error().text());
    return;
  }
  std::lock_guard g(mu);
  seen = std::move(record->Items);
}

void Bridge::pump() {
  // A game that has just started holds the queue before any turn is taken.
  if (holdForPlay()) return;
  // One pump at a time: each turn asked for is started before the next is asked for.
  std::lock_guard one(pumpMu);
  for (;;) {
    auto record = queue->read();
    if (!record) return;
    std::string id;
    int max = 1;
    {
      std::lock_guard g(mu);
      seen = record->Items;
      if (closing || !pausedFor.empty()) return;
      max = options.QueueMax;
      for (const auto& item : seen)
        if (!item.Running && waiting.contains(item.Game) && queue->mine(item)) {
          id = item.Game;
          break;
        }
    }
    if (id.empty()) return;
    auto turn = queue->tryTurn(id, max);
    if (!turn) {
      logf("The download queue: {}", turn.error().text());
      return;
    }
    if (!*turn) return;
    Game game;
    launcher::Catalogue copy;
    Waiting w;
    Scope scope = ctx.child();
    bool gone = false;
    {
      std::lock_guard g(mu);
      auto it = waiting.find(id);
      const Game* found = cat.Find(id);
      if (it == waiting.end() || !found || !admitLocked(false)) {
        gone = true;
      } else {
        w = it->second;
        waiting.erase(it);
        runningItems[id] = w;
        busy[id] = w.action;
        cancels[id] = scope;
        game = *found;
        copy = cat;
      }
    }
    if (gone) {
      // Cancelled (or closing) meanwhile: the turn goes back and the item with it.
      turn->reset();
      bool closingNow;
      {
        std::lock_guard g(mu);
        closingNow = closing;
      }
      if (!closingNow) (void)queue->remove(id);
      continue;
    }
    pushState();
    launch(game, w.action, std::move(copy), w.place, scope, std::move(*turn));
  }
}

bool Bridge::playing() {
  std::vector<std::string> ids;
  {
    std::lock_guard g(mu);
    for (const auto& [id, what] : busy)
      if (what == "play") return true;
    for (const auto& game : cat.Games) ids.push_back(game.ID);
  }
  // A game started elsewhere (another window, the command line) plays too.
  launcher::Launcher base = copyBase();
  for (const auto& id : ids)
    if (!launcher::RunningGames(base.gameRoot(id)).inUse().empty()) return true;
  return false;
}

bool Bridge::inFront() {
  auto v = view.load();
  auto* bar = dynamic_cast<TitleBar*>(v.get());
  return bar != nullptr && bar->CurrentWindowState().active;
}

bool Bridge::holdForPlay() {
  {
    std::lock_guard g(mu);
    if (!pausedFor.empty()) return true;
    if (options.PlayPauseOff) return false;
  }
  if (!playing()) return false;
  pauseForPlay();
  return true;
}

void Bridge::pauseForPlay() {
  bool pauses;
  {
    std::lock_guard g(mu);
    pauses = !options.PlayPauseOff;
  }
  bool now = pauses && playing();
  {
    std::lock_guard g(mu);
    if (closing || (pausedFor == "playing") == now) return;
    pausedFor = now ? "playing" : "";
    if (now)
      for (const auto& [id, item] : runningItems) {
        // Stopped where it is: the next turn goes on from what it fetched.
        pausing.insert(id);
        if (auto c = cancels.find(id); c != cancels.end()) c->second.cancel();
      }
  }
  if (auto r = queue->pauseMine(now ? "playing" : ""); !r) logf("The download queue: {}", r.error().text());
  readQueue();
  pushState();
  if (!now) pump();
}

void Bridge::watch(std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  while (!stop.stop_requested()) {
    cv.wait_for(lk, stop, o.QueuePoll, [] { return false; });
    if (stop.stop_requested()) return;
    bool queueing, reads;
    {
      std::lock_guard g(mu);
      if (closing) return;
      queueing = !waiting.empty() || !runningItems.empty() || !seen.empty();
      reads = listed && options.autoUpdate() != "never" && std::chrono::steady_clock::now() - lastRead > o.ReadEvery;
    }
    pauseForPlay();
    if (queueing) {
      std::vector<launcher::QueueItem> before;
      {
        std::lock_guard g(mu);
        before = seen;
      }
      pump();
      readQueue();
      bool changed;
      {
        std::lock_guard g(mu);
        changed = launcher::encodeQueue({1, before}) != launcher::encodeQueue({1, seen});
      }
      if (changed) pushState();
    }
    if (reads) (void)read(false);
  }
}

void Bridge::resumeLeftOver() {
  bool take;
  {
    std::lock_guard g(mu);
    if (resumed || closing) return;
    resumed = true;
    take = !options.ResumeOff;
  }
  launcher::Launcher base = copyBase();
  auto taken = queue->adopt([&](const launcher::QueueItem& item) {
    if (!take) return false;
    std::lock_guard g(mu);
    if (!cat.Find(item.Game) || busy.contains(item.Game)) return false;
    auto st = base.StatusOf(item.Game);
    bool installed = st && st->Current;
    return item.Action == "install" ? !installed : installed;
  });
  if (!taken) {
    logf("The download queue: {}", taken.error().text());
    return;
  }
  if (taken->empty()) return;
  for (const auto& item : *taken) {
    std::string words = tr("Resuming");
    if (auto st = base.StatusOf(item.Game)) {
      std::int64_t kept = keptBytes(launcher::downloadsIn(launcher::gameFilesDir(base.gameRoot(item.Game), item.Game, *st)));
      std::lock_guard g(mu);
      auto size = packageSizes.find(item.Game);
      if (kept > 0 && size != packageSizes.end() && size->second >= kept)
        words = trf("Resuming: {} of {} already here", launcher::humanBytes(kept), launcher::humanBytes(size->second));
      else if (kept > 0)
        words = trf("Resuming: {} already here", launcher::humanBytes(kept));
    }
    std::lock_guard g(mu);
    busy[item.Game] = "queued";
    waiting[item.Game] = Waiting{item.Action, item.Place, item.Automatic};
    resuming[item.Game] = words;
  }
  logf("Going on with {} download{} stopped when the launcher last closed.", taken->size(), taken->size() == 1 ? "" : "s");
  readQueue();
  pushState();
  pump();
}

void Bridge::queueFoundUpdates() {
  std::vector<Game> found;
  {
    std::lock_guard g(mu);
    if (closing || options.autoUpdate() == "never") return;
    for (const auto& [id, version] : updates) {
      const Game* game = cat.Find(id);
      if (!game || busy.contains(id) || !options.updatesByItself(id)) continue;
      busy[id] = "queued";
      waiting[id] = Waiting{"update", std::nullopt, true};
      found.push_back(*game);
    }
  }
  for (const auto& game : found) {
    logf("An update of {} was found: it is queued to download by itself.", game.Name);
    (void)enqueue(game, "update", std::nullopt, true);
  }
}

void Bridge::dequeueFor(const std::string& id, const std::string& action, const std::string& name) {
  if (auto r = queue->remove(id); !r) logf("The download queue: {}", r.error().text());
  std::string words = action == "play"   ? trf("Taken out of the download queue to play: {} looks for its update before it starts.", name)
                      : action == "move" ? tr("Taken out of the download queue to move it: press Update once it has moved.")
                                         : tr("Taken out of the download queue to uninstall it.");
  {
    std::lock_guard g(mu);
    queueNotes[id] = words;
  }
  readQueue();
  pump();
}

void Bridge::tell(const Game& game, const std::string& action, const Status& result) {
  if (!notifier || !(downloads(action) || action == "move")) return;
  if (!result && cancellation(result.error())) return;
  // A copy taken is told as the install it is.
  launcher::Finished f{game.ID, game.Name, action.starts_with("adopt") ? "install" : action, "", "", std::nullopt};
  if (!result) {
    f.failed = launcher::WordsOr(result.error(), kSomethingWrong).shown();
  } else if (auto st = copyBase().StatusOf(game.ID); st && st->Current) {
    f.version = st->Current->Version;
    if (action == "move") f.folder = st->Place.empty() ? o.Launcher.Root : st->Place;
  }
  notifier->finished(f, inFront());
}

}  // namespace tessaron::window
