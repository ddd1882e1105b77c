// What each game's card shows and offers: a paid game is bought once and must
// be owned to be installed, updated or repaired, but an installed copy still
// plays when ownership can't be checked; a free game needs no account.
#include "launcher/engine/places.h"
#include "launcher/engine/playtime.h"
#include "launcher/engine/state.h"
#include "platform/files.h"
#include "window/bridge.h"

namespace tessaron::window {

namespace {

std::string entry(const std::map<std::string, std::string>& m, const std::string& id) {
  auto it = m.find(id);
  return it == m.end() ? std::string() : it->second;
}

void noteIfNone(Card& c, std::string_view words) {
  if (c.note.empty()) c.note = words;
}

constexpr const char* kCouldNotCheck = N_("The launcher couldn't check which games you own. Press Refresh to try again.");

}  // namespace

Card Bridge::cardLocked(const launcher::Game& g) {
  Card c = cardActions(g);
  c.done_note = entry(doneNotes, g.ID);
  if (auto it = checks.find(g.ID); it != checks.end() && !c.installed.empty()) c.check = it->second;
  // What can be installed can be taken from a copy found elsewhere instead.
  bool installs = std::find(c.actions.begin(), c.actions.end(), "install") != c.actions.end();
  if (installs && c.installed.empty()) {
    c.actions.push_back("adopt");
    c.copy_found = entry(copies, g.ID);
    if (!c.copy_found.empty()) {
      auto st = o.Launcher.StatusOf(g.ID);
      std::string place = st && !st->Place.empty() ? st->Place : o.Launcher.Root;
      c.copy_same_disk = platform::sameVolume(c.copy_found, place);
    }
  }
  // An installed game's files can be checked, changing nothing, offline too.
  if (!c.installed.empty() && !c.place_gone) c.actions.push_back("verify");
  // An installed game can always be removed, owned or not, online or not,
  // and moved while its folder is there.
  if (!c.installed.empty() && !c.place_gone) c.actions.push_back("move");
  if (!c.installed.empty()) c.actions.push_back("uninstall");
  return c;
}

Card Bridge::cardActions(const launcher::Game& g) {
  Card c;
  c.id = g.ID;
  c.name = g.Name;
  c.summary = g.Summary;
  c.access = g.Access;
  c.art = entry(art, g.ID);
  c.update = entry(updates, g.ID);
  c.owned = owned && owned->contains(g.ID) && owned->at(g.ID);
  c.busy = entry(busy, g.ID);
  c.note = entry(notes, g.ID);
  c.moving_to = entry(movingTo, g.ID);
  c.resume = entry(resumes, g.ID);
  c.resuming = entry(resuming, g.ID);
  c.queue_note = entry(queueNotes, g.ID);
  c.manual = std::find(options.ManualGames.begin(), options.ManualGames.end(), g.ID) != options.ManualGames.end();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const auto& item = seen[i];
    if (item.Game != g.ID) continue;
    c.queued = static_cast<int>(i) + 1;
    c.paused = item.Paused.empty() && waiting.contains(g.ID) ? pausedFor : item.Paused;
    c.automatic = item.Automatic;
    // Another launcher's item: the game waits (or downloads) there.
    if (!queue->mine(item) && !launcher::DownloadQueue::leftOver(item)) {
      c.queue_by = item.By;
      c.queue_running = item.Running;
      if (c.busy.empty()) c.busy = "queued";
    }
  }
  if (auto st = o.Launcher.StatusOf(g.ID); st && st->Current) {
    c.installed = st->Current->Version;
    std::string root = o.Launcher.gameRoot(g.ID);
    c.place = st->Place.empty() ? o.Launcher.Root : st->Place;
    c.place_gone = launcher::placeGone(root, g.ID, *st);
    std::string folders = st->Place + "/" + st->Current->Dir + "/" + (st->Previous ? st->Previous->Dir : "");
    auto& known = sizes[g.ID];
    if (known.folders != folders) {
      // The two versions counted apart: the card says how much of the room
      // is what is kept to go back to (only what differs, mostly).
      auto split = launcher::versionSizes(launcher::gameFilesDir(root, g.ID, *st), *st);
      known.folders = folders;
      known.previous = split.kept;
      known.total = split.current + split.kept;
    }
    if (!c.place_gone) {
      c.size = known.total;
      c.previous_size = known.previous;
      if (st->Previous) c.previous = st->Previous->Version;
    }
  } else if (auto it = needs.find(g.ID); it != needs.end()) {
    c.need = it->second;
  }
  if (options.PlaytimeOff == false)
    if (auto p = launcher::readPlaytime(o.Launcher.gameRoot(g.ID)); p && !p->LastPlayed.empty()) {
      c.played = p->Seconds;
      c.last_played = p->LastPlayed;
    }
  if (c.update == c.installed) c.update.clear();
  c.log_option = g.ID == "morvale" && !c.installed.empty();
  if (g.News && g.News->V == 1) c.news = CardNews{g.News->Title};

  if (c.place_gone) {
    // Never taken for "not installed": nothing is offered but removing it.
    c.note = launcher::placeGoneError(g.Name, c.place).words()->shown();
    return c;
  }
  if (g.ReleaseURL.empty()) {
    noteIfNone(c, tr("This launcher can't download Morvale yet. Get the newest launcher from the download page."));
    c.get_launcher = o.Account != nullptr;
    return c;
  }
  bool paid = g.Access == "paid";
  bool mustBuy = paid && !c.owned;
  if (mustBuy) c.price = g.Price;
  if (paid && !o.Account) {
    noteIfNone(c, tr("Buying isn't available in this launcher. Get the newest launcher from the download page."));
    return c;
  }
  bool installed = !c.installed.empty();
  bool known = owned.has_value();
  if (mustBuy) {
    if (installed && offline) {
      c.actions = {"play"};
    } else if (installed && !known) {
      c.actions = {"play"};
      noteIfNone(c, signedIn ? tr(kCouldNotCheck) : tr("Sign in to update or repair it."));
    } else if (offline) {
      noteIfNone(c, tr("Bought once. Buying needs the network."));
    } else if (!signedIn) {
      c.actions = {"signin"};
      noteIfNone(c, tr("Already yours? Sign in to install it."));
    } else {
      c.actions = {"buy"};
      if (!known) noteIfNone(c, tr(kCouldNotCheck));
    }
    return c;
  }
  if (!installed) {
    if (offline)
      noteIfNone(c, tr("Installing needs the network."));
    else
      c.actions = {"install"};
  } else if (c.update.empty()) {
    c.actions = {"play", "repair"};
  } else {
    c.actions = {"update", "play", "repair"};
  }
  return c;
}

bool Bridge::buyingLocked() const {
  return std::any_of(busy.begin(), busy.end(), [](const auto& kv) { return kv.second == "buy"; });
}

}  // namespace tessaron::window
