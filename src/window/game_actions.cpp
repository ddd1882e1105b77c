// Acting on a game (install, update, repair, play, buy), stopping an action,
// and the window's three small settings calls.
#include <filesystem>
#include <map>

#include "common/text.h"
#include "launcher/engine/places.h"
#include "launcher/engine/playtime.h"
#include "launcher/engine/state.h"
#include "launcher/errors/errors.h"
#include "launcher/transfer/download.h"
#include "platform/files.h"
#include "window/bridge.h"

namespace tessaron::window {

using launcher::Game;

// An error can be the cancellation itself or merely be classified as one, so both are tested.
// Callers use this to leave a stop the player asked for without an error note.
bool cancellation(const Error& err) { return is(err, ErrCancelled) || launcher::Classify(err) == "cancelled"; }

namespace {

// What a game busy with `action` is doing, in words: "Morvale is being moved".
std::string busyWords(const std::string& name, const std::string& action) {
  if (action == "play") return fmt::format("{} is running: close it first.", name);
  if (action == "buy") return fmt::format("{}'s checkout is open: finish it or close it first.", name);
  if (action == "queued") return fmt::format("{} is in the download queue: wait for its turn, or take it out with Cancel.", name);
  static const std::map<std::string, std::string, std::less<>> doing = {
      {"install", "installed"}, {"update", "updated"},  {"repair", "repaired"},      {"uninstall", "uninstalled"},
      {"move", "moved"},        {"adopt", "installed"}, {"adopt-keep", "installed"}, {"verify", "checked"}};
  // An action missing from the table still gets a sentence, the general one about being busy.
  auto it = doing.find(action);
  if (it == doing.end()) return fmt::format("{} is busy: wait for it, or stop it.", name);
  return fmt::format("{} is being {}: wait for it, or stop it.", name, it->second);
}

// Why a game can't take an action now, when nothing better is known.
std::string cantWords(const std::string& name, const std::string& action) {
  static const std::map<std::string, std::string, std::less<>> done = {{"install", "be installed"},
                                                                       {"update", "be updated"},
                                                                       {"repair", "be repaired"},
                                                                       {"uninstall", "be uninstalled"},
                                                                       {"move", "be moved"},
                                                                       {"play", "start"},
                                                                       {"buy", "be bought"},
                                                                       {"adopt", "be taken from a copy"},
                                                                       {"adopt-keep", "be taken from a copy"},
                                                                       {"verify", "be checked"}};
  auto it = done.find(action);
  if (it == done.end()) return tr("The launcher can't do that.");
  return fmt::format("{} can't {} now.", name, it->second);
}

}  // namespace

// The bytes a stopped download left in the game's downloads folder (the
// partial package, the chunks already fetched): the next try goes on from them.
std::int64_t keptBytes(const std::string& downloads) {
  // Errors go into ec instead of being thrown. A downloads folder that doesn't exist gives 0, and
  // keepResume then writes no note.
  std::int64_t total = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(platform::fsPath(downloads), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code fc;
    if (it->is_regular_file(fc)) total += static_cast<std::int64_t>(it->file_size(fc));
  }
  return total;
}

// Completes Cancel's refusal, as in "That was queued from the command line: stop it there." Any
// other value of by is taken to be another window.
std::string queuedWords(const std::string& by) {
  if (by == "schedule") return "for the scheduled updates";
  if (by == "command") return "from the command line";
  return "in another launcher's window";
}

// Decides under one hold of mu whether the action may go ahead and marks the game busy before
// letting go, so two quick presses can't both pass. The work follows with mu free, in one of three
// ways: an item already waiting moves to the front, a download joins the queue, and anything else
// is launched at once. A refusal before the marks leaves the game's notes as they were.
Answer Bridge::Act(const std::string& id, const std::string& action, std::optional<std::string> place) {
  Scope scope = ctx.child();
  const bool adopting = action == "adopt" || action == "adopt-keep";
  if (place && action != "install" && action != "move" && !adopting)
    return Answer::Refused(tr("A folder goes only with an install, a move or a copy to take."));
  if (!place && action == "move") return Answer::Refused(tr("Choose where to move the game."));
  if (!place && adopting) return Answer::Refused(tr("Choose the folder the copy of the game is in."));
  Game game;
  launcher::Catalogue copy;
  bool takenOut = false, bringForward = false;
  {
    std::lock_guard g(mu);
    if (!listed) return Answer::Refused(tr("The list of games isn't here yet."));
    const Game* found = cat.Find(id);
    if (!found) return Answer::Refused(trf("This launcher doesn't know the game {}.", quote(id)));
    const Game& gm = *found;
    if (action == "signin") return Answer::Refused(trf("Sign in at the top of the window to buy {}.", gm.Name));
    if (auto it = busy.find(id); it != busy.end()) {
      // Playing, moving or uninstalling a game that waits in the queue takes it out.
      bool takes = action == "play" || action == "move" || action == "uninstall";
      // A game can be "queued" in busy without an entry in waiting when the item was put in the
      // queue from elsewhere. Such an item is neither brought forward nor taken out here, and the
      // press is refused.
      auto queued = waiting.find(id);
      // The same action asked for again (an update queued by itself, say): it goes first.
      if (it->second == "queued" && queued != waiting.end() && queued->second.action == action) {
        bringForward = true;
      } else if (it->second != "queued" || queued == waiting.end() || !takes) {
        return Answer::Refused(busyWords(gm.Name, it->second));
      } else {
        takenOut = true;
      }
    }
    if (action == "buy" && subscribing) return Answer::Refused(tr("The subscription's checkout is open. Finish it or close it first."));
    // The bridge has a single checkout slot, so a purchase and a subscription exclude each other;
    // SubscribeAs makes the matching check.
    if (action == "buy" && buyingLocked()) return Answer::Refused(tr("A purchase's checkout is open. Finish it or close it first."));
    bool paid = gm.Access == "paid";
    if (action == "buy" && paid && !signedIn && o.Account)
      return Answer::Refused(tr("Sign in at the top of the window first: buying needs your Morvale account."));
    Card c = cardLocked(gm);
    // Both ways of taking a copy appear on the card as the one action "adopt".
    bool allowed = std::find(c.actions.begin(), c.actions.end(), adopting ? "adopt" : action) != c.actions.end();
    // An update may be asked for even when the card doesn't offer one, provided the game is
    // installed, the launcher is online and the game is free or owned.
    if (action == "update" && (!paid || c.owned) && !c.installed.empty() && !offline) allowed = true;
    if (!allowed) {
      // The refusals run from the most specific reason to the least: what is known about buying,
      // then the card's own note, then the general words. An empty owned means the purchases
      // aren't known, which is why the player is asked to sign in rather than to buy.
      if (action == "buy" && !paid) return Answer::Refused(trf("{} is free: there is nothing to buy.", gm.Name));
      if (action == "buy" && c.owned) return Answer::Refused(trf("You own {} already.", gm.Name));
      if (paid && action != "buy" && action != "play" && !owned)
        return Answer::Refused(trf("{} is bought once: sign in to install, update or repair it.", gm.Name));
      if (paid && action != "buy" && !c.owned) return Answer::Refused(trf("{} is bought once: buy it to install it.", gm.Name));
      if (!c.note.empty()) return Answer::Refused(c.note);
      return Answer::Refused(cantWords(gm.Name, action));
    }
    notes.erase(id);
    noteKinds.erase(id);
    doneNotes.erase(id);
    checks.erase(id);
    // The chosen folder has arrived as place, so the choice is used up.
    if (adopting) copies.erase(id);
    resumes.erase(id);
    queueNotes.erase(id);
    if (bringForward) {
      // Goes first, below.
    } else if (downloads(action)) {
      // Installs, updates and repairs take their turn in the download queue.
      if (closing) return Answer::Refused(Words(kClosing).shown());
      // Nothing starts yet, so the game is marked "queued" rather than with its action, and no
      // scope is stored for Cancel to find.
      busy[id] = "queued";
      waiting[id] = Waiting{action, place, false};
      game = gm;
    } else {
      // The flag says whether this is play, and launch hands start the same one.
      if (!admitLocked(action == "play")) return Answer::Refused(Words(kClosing).shown());
      // The waiting entry goes now, under the lock; dequeueFor deals with the queue itself once mu
      // is free.
      if (takenOut) {
        waiting.erase(id);
        resuming.erase(id);
      }
      busy[id] = action;
      cancels[id] = scope;
      // An empty place stands for the launcher's own root, the same convention placesLocked uses
      // for its first entry.
      if (action == "move") movingTo[id] = place->empty() ? o.Launcher.Root : *place;
      game = gm;
      // The task works from its own copies of the game and the catalogue, so it can run without mu
      // while cat is replaced.
      copy = cat;
    }
  }
  if (bringForward) return QueueFront(id);
  if (downloads(action)) return enqueue(game, action, place, false);
  if (takenOut) dequeueFor(id, action, game.Name);
  pushState();
  launch(game, action, std::move(copy), std::move(place), scope, nullptr);
  return Answer::Started();
}

void Bridge::launch(const Game& game, const std::string& action, launcher::Catalogue copy, std::optional<std::string> place, Scope scope,
                    std::unique_ptr<launcher::DownloadQueue::Turn> turn) {
  // The task's closure may have to be copied, which a unique_ptr would forbid, so the turn is held
  // through a shared_ptr. For an action outside the queue it is null.
  std::shared_ptr<launcher::DownloadQueue::Turn> held(std::move(turn));
  start(action == "play", [this, scope, game, action, copy = std::move(copy), place = std::move(place), held]() mutable {
    Status result = run(scope, game, action, copy, place);
    // Ends whatever still hangs on the scope before the result is recorded. The result was taken
    // first, so this can't turn a success into a cancellation.
    scope.cancel();
    held.reset();  // the turn goes back before the next one is asked for
    actionEnded(game, action, result);
  });
}

// Settles a finished action in two steps: the bridge's maps under mu, then the shared queue with
// mu free. A queued action ends in one of three ways: paused, when it waits again; left, when
// closing stopped it; or over, when it is removed from the queue.
void Bridge::actionEnded(const Game& game, const std::string& action, const Status& result) {
  bool queued = downloads(action), paused = false, leave = false;
  {
    std::lock_guard g(mu);
    busy.erase(game.ID);
    cancels.erase(game.ID);
    movingTo.erase(game.ID);
    auto item = runningItems.find(game.ID);
    if (queued && item != runningItems.end()) {
      // Erasing the mark also reads it, so one pause counts once. While closing, a pause is not
      // honoured and the item is judged by the next test instead.
      paused = pausing.erase(game.ID) > 0 && !closing;
      // A close stops it for the next window to go on with.
      // (Not a copy being taken: what it moved is put back, and it isn't begun again as an install.)
      leave = closing && !result && cancellation(result.error()) && !action.starts_with("adopt");
      if (paused) {
        // The game goes straight back to waiting within the same lock, so it is at no time seen as
        // idle. The item is copied before its running entry is erased below.
        busy[game.ID] = "queued";
        waiting[game.ID] = item->second;
      } else {
        resuming.erase(game.ID);
      }
      runningItems.erase(item);
    }
    // A paused download also comes back with an error, the one its stopping caused, so its result
    // is ignored.
    if (!paused) {
      if (!result) {
        const Error& err = result.error();
        if (!cancellation(err)) {
          notes[game.ID] = wordsOr(err, kSomethingWrong);
          noteKinds[game.ID] = launcher::Classify(err);
        }
        // The service has contradicted the kept list, so the list is corrected and the next card
        // is built on the right answer.
        if (is(err, launcher::ErrNotOwned) && owned) (*owned)[game.ID] = false;
        if (is(err, launcher::ErrSignedOut) || is(err, launcher::ErrSignInNeeded) || is(err, launcher::ErrNotSignedIn)) {
          owned.reset();
          signedIn = false;
        }
      } else {
        updates.erase(game.ID);
        // A success of its own answers whatever the card said before,
        // a version that failed included.
        if (action != "play") {
          notes.erase(game.ID);
          noteKinds.erase(game.ID);
        }
      }
    }
  }
  if (queued) {
    // A paused item yields but keeps its place in the queue's records, and one left by closing
    // isn't touched at all. Any other ending removes it, failures and the player's own cancel
    // included.
    Status r = paused ? queue->yield(game.ID, "playing") : leave ? Status{} : queue->remove(game.ID);
    if (!r) logf("The download queue: {}", r.error().text());
  }
  if (!paused) tell(game, action, result);
  // The order matters: the queue is read again so that the push shows its new state, and pump
  // comes last, when this game's entries and turn are already free for the next download.
  readQueue();
  pushState();
  pump();
}

// Works as ChooseCopy does, with the same flag, gate and fallback, but keeps one folder for all
// games. placesLocked then offers it as a place to install or move to.
Answer Bridge::ChooseFolder() {
  {
    std::lock_guard g(mu);
    if (choosingFolder) return Answer::Refused(tr("The folder chooser is open already."));
    if (o.ChosenFolderForTests) {
      chosenFolder = *o.ChosenFolderForTests;
    } else {
      choosingFolder = true;
    }
  }
  if (o.ChosenFolderForTests) {
    pushState();
    return Answer::Started();
  }
  auto v = view.load();
  auto* chooser = dynamic_cast<FolderChooser*>(v.get());
  auto done = [this, gate = calls](std::optional<std::string> folder) {
    CallGate::Inside in(*gate);
    if (!in) return;
    {
      std::lock_guard g(mu);
      choosingFolder = false;
      if (folder) chosenFolder = *folder;
    }
    pushState();
  };
  if (!chooser || !chooser->ChooseFolder(tr("Choose a folder for games"), done)) {
    std::lock_guard g(mu);
    choosingFolder = false;
    return Answer::Refused(tr("This window can't open the system's folder chooser."));
  }
  pushState();
  return Answer::Started();
}

// Builds the folders a game can go to and, as a side effect, sets the disk of each card. Call it
// with mu held, as it reads chosenFolder. The root comes first, then the folders of installed
// games, then the chosen one, and a folder met twice is listed once.
std::vector<GamePlace> Bridge::placesLocked(std::vector<Card>& cards) const {
  std::vector<GamePlace> out;
  auto add = [&](const std::string& path, const std::string& folder) {
    if (std::any_of(out.begin(), out.end(), [&](const GamePlace& p) { return p.shown == folder; })) return;
    auto free = platform::freeSpace(folder);
    if (!free) return;  // a folder whose disk isn't connected is not offered
    // A disk's number is the index of the first place found on it. Places on volumes A, A and B
    // get 0, 0 and 2, so the numbers are good for comparing but may have gaps.
    int disk = static_cast<int>(out.size());
    for (const auto& p : out)
      if (platform::sameVolume(p.shown, folder)) {
        disk = p.disk;
        break;
      }
    out.push_back(GamePlace{path, folder, static_cast<std::int64_t>(*free), disk});
  };
  add("", o.Launcher.Root);
  for (const auto& c : cards)
    if (!c.installed.empty() && !c.place_gone && c.place != o.Launcher.Root) add(c.place, c.place);
  if (!chosenFolder.empty()) add(chosenFolder, chosenFolder);
  // A game moved to a folder on the disk it is on is renamed there, and needs no room.
  for (auto& c : cards)
    if (!c.installed.empty() && !c.place_gone)
      for (const auto& p : out)
        if (p.shown == c.place || platform::sameVolume(p.shown, c.place)) {
          c.disk = p.disk;
          break;
        }
  return out;
}

// A download stopped or failed on the way keeps what it fetched; the card
// says how much, and that the next press goes on from there.
void Bridge::keepResume(const launcher::Launcher& game, const std::string& action) {
  // Without a readable state the downloads folder isn't known, so the card says nothing about
  // resuming.
  auto record = game.loadState();
  if (!record) return;
  std::int64_t kept = keptBytes(launcher::downloadsIn(game.filesDir(*record)));
  if (kept <= 0) return;
  // The card's own button, named as the page names it.
  Words button = action == "install" ? say("Install") : action == "update" ? say("Update") : say("Repair");
  // The lock is taken after the walk over the disk, which can be long. The note lasts until Act
  // accepts another action for the game.
  std::lock_guard g(mu);
  resumes[game.game()] = trf("{} downloaded: {} goes on from there.", launcher::humanBytes(kept), button);
}

// Does the work of one action on the task's thread with mu free. Act has already made sure that a
// move or an adoption has a place, which is why it is dereferenced below without a test. What the
// player should read travels back in the error, and actionEnded turns it into a note.
Status Bridge::run(const Scope& scope, const Game& g, const std::string& action, const launcher::Catalogue& c,
                   const std::optional<std::string>& place) {
  if (action == "buy") {
    if (!o.Account) return failure(launcher::ErrNoAccountService);
    // The opener is given the game's id, which becomes the frame's for_ and lets CancelCheckout
    // find this purchase's scope.
    Status bought = o.Account->BuyWith(scope, g.ID, opener(g.ID, g.Name));
    // Comes before the result is looked at, so the frame closes after a failure or a cancel too.
    endCheckout();
    // Being told that the game is owned already counts as success: the list is read again and the
    // card catches up.
    if (!bought && !is(bought.error(), launcher::ErrOwned)) return bought;
    auto mine = o.Account->OwnedGames(ctx);
    if (!mine) return failure(mine.error());
    std::lock_guard l(mu);
    owned = std::move(*mine);
    return {};
  }
  auto game = forGame(g.ID, c);
  if (!game) return failure(game.error());
  std::optional<Error> err;
  if (action == "install" || action == "update") {
    // Without a place, GamesDir stays as forGame set it.
    if (place) game->GamesDir = *place;
    err = game->Update(scope).err;
    // A hand-over is reported as an error but isn't a failure: it leaves no resume note here and
    // becomes success at the end.
    if (err && !is(*err, launcher::ErrHandedOver)) keepResume(*game, action);
  } else if (action == "repair") {
    err = game->Repair(scope, false).err;
    if (err) keepResume(*game, action);
  } else if (action == "uninstall") {
    err = game->Uninstall(scope).err;
  } else if (action == "move") {
    err = game->Move(scope, *place).err;
  } else if (action == "adopt" || action == "adopt-keep") {
    if (auto r = adoptCopy(scope, *game, g, *place, action == "adopt-keep"); !r) err = r.error();
  } else if (action == "verify") {
    if (auto r = verifyFiles(*game, g); !r) err = r.error();
  } else if (action == "play") {
    auto r = game->Run(scope, playArgs(g), true);
    err = r.err;
    // The game ran but ended badly. Code 3, for instance, gives the note "Morvale closed with an
    // error (code 3)."
    if (!err && r.code != 0)
      err = Error::said(sayf("{} closed with an error (code {}).", g.Name, r.code),
                        Error::make(fmt::format("{} ended with exit code {}", g.Name, r.code)));
  }
  if (err && !is(*err, launcher::ErrHandedOver)) return failure(*err);
  return {};
}

std::vector<std::string> Bridge::playArgs(const Game& g) {
  bool fuller;
  {
    std::lock_guard l(mu);
    // Read under mu because saveOptions replaces options while it holds that lock.
    fuller = options.VerboseLog;
  }
  if (g.ID != "morvale" || !fuller) return {};
  logf("Starting {} with the fuller log for support.", g.Name);
  return launcher::VerboseLogArgs;
}

// A queued game is taken out at once. A running action is merely asked to stop: its entries stay
// until actionEnded clears them, so the game remains busy while it winds down. A running game is
// never stopped from here.
Answer Bridge::Cancel(const std::string& id) {
  {
    std::lock_guard g(mu);
    auto it = busy.find(id);
    if (it == busy.end()) return Answer::Refused(tr("Nothing is running for that game."));
    if (it->second == "play") return Answer::Refused(tr("The game is running: close it to stop it."));
    if (it->second == "queued") {
      // Busy but not waiting here means the item belongs to someone else, and seen tells who
      // queued it.
      if (!waiting.contains(id)) {
        for (const auto& item : seen)
          if (item.Game == id) return Answer::Refused(trf("That was queued {}: stop it there.", queuedWords(item.By)));
        return Answer::Refused(tr("Nothing is running for that game."));
      }
      waiting.erase(id);
      busy.erase(it);
      resuming.erase(id);
    } else {
      if (!cancels.contains(id)) return Answer::Refused(tr("Nothing is running for that game."));
      cancels.at(id).cancel();
      return Answer::Started();
    }
  }
  // Removed from the queue after mu is released. The pump below then lets the next download start
  // if this one was holding it up.
  if (auto r = queue->remove(id); !r) logf("The download queue: {}", r.error().text());
  readQueue();
  pushState();
  pump();
  return Answer::Started();
}

// Changes a copy, saves it, and takes it over only if the save worked, so memory never runs ahead
// of the file. Both callbacks run with mu held: they must not lock it again, and those that need
// baseMu take it second.
Answer Bridge::saveOptions(std::function<void(launcher::WindowOptions&)> change, std::function<void()> then) {
  std::optional<Error> failed;
  {
    std::lock_guard g(mu);
    launcher::WindowOptions next = options;
    change(next);
    if (auto r = launcher::SaveWindowOptions(o.Launcher.Root, next); !r) {
      failed = r.error();
    } else {
      options = next;
      if (then) then();
    }
  }
  // Pushed after a failure as well, so the page shows the setting that is really in force.
  pushState();
  if (failed) return Answer::Refused(wordsOr(*failed, "The launcher couldn't save that setting."));
  return Answer::Started();
}

Answer Bridge::SetFullerLog(bool on) {
  return saveOptions([on](launcher::WindowOptions& w) { w.VerboseLog = on; }, nullptr);
}

// The option is stored the other way round, so turning usage data on saves UsageDataOff as false.
// The check for o.Usage also covers the second callback, which runs only after a successful save.
Answer Bridge::SetUsageData(bool on) {
  if (!o.Usage) return Answer::Refused(tr("This launcher doesn't send usage data."));
  return saveOptions([on](launcher::WindowOptions& w) { w.UsageDataOff = !on; }, [this, on] { o.Usage->SetOn(on); });
}

Answer Bridge::SetKeepPlaytime(bool on) {
  return saveOptions(
      [on](launcher::WindowOptions& w) { w.PlaytimeOff = !on; },
      [this, on] {
        // baseMu guards the launcher settings changed here, and it is taken while saveOptions
        // still holds mu.
        std::lock_guard g(baseMu);
        o.Launcher.KeepPlaytime = on;
        if (on) return;
        // Off forgets: every game's kept playtime goes.
        launcher::forgetPlaytime(o.Launcher.Root);
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(platform::fsPath(platform::joinPath(o.Launcher.Root, "games")), ec))
          launcher::forgetPlaytime(platform::fsText(e.path()));
      });
}

// The new rate is saved first and then applied in three places: the bridge's own value, the
// settings in o.Launcher, and the shared limiter if there is one. The callbacks capture the number
// itself, not the parsed optional.
Answer Bridge::SetDownloadLimit(const std::string& rate) {
  auto limit = parseByteRate(rate);
  if (!limit) return Answer::Refused(tr("That isn't a download speed: use a rate like 2M, or 0 for none."));
  return saveOptions([l = *limit](launcher::WindowOptions& w) { w.DownloadLimit = l; },
                     [this, l = *limit] {
                       downloadLimit = l;
                       std::lock_guard g(baseMu);
                       o.Launcher.DownloadLimit = l;
                       // Downloads under way keep to it from their next bytes.
                       if (o.Launcher.Speed) o.Launcher.Speed->setRate(l);
                     });
}

Answer Bridge::OpenLogs() {
  if (o.LogFolder.empty() || !o.OpenFolder) return Answer::Refused(tr("This launcher can't open the log folder here."));
  std::error_code ec;
  // A missing folder and one that can't be examined both count as no log yet, as the error goes
  // into ec and the test is simply false.
  if (!std::filesystem::is_directory(platform::fsPath(o.LogFolder), ec))
    return Answer::Refused(tr("There is no log yet: play Morvale once, then open the folder."));
  if (auto r = o.OpenFolder(o.LogFolder); !r) {
    // The details go to the log, while the page gets plain words.
    logf("{}", r.error().text());
    return Answer::Refused(tr("The log folder could not be opened."));
  }
  return Answer::Started();
}

}  // namespace tessaron::window
