// Reading the list of games: the catalogue (or the copy kept here, or the
// first game alone), what the account says of it, pictures and newer versions.
#include <future>

#include "launcher/engine/state.h"
#include "launcher/errors/errors.h"
#include "window/bridge.h"
#include "window/picture_type.h"

namespace tessaron::window {

using launcher::Catalogue;
using launcher::Game;

namespace {

constexpr const char* kAccountStale = N_("The account service isn't answering; your games and sign-in are shown as last known.");
constexpr const char* kListKept = N_("Showing the list kept on this computer while the newest one is read.");

template <class T>
bool unanswered(const Result<T>& r) {
  return !r && (is(r.error(), ErrCancelled) || launcher::Classify(r.error()) == "offline");
}

}  // namespace

Answer Bridge::read(bool thenUpdate) {
  Scope scope = ctx.child();
  {
    std::lock_guard g(mu);
    if (loading) return Answer::Refused(tr("The launcher is already reading the list."));
    if (!admitLocked(false)) return Answer::Refused(Words(kClosing).shown());
    loading = true;
    stopRead = scope;
    lastRead = std::chrono::steady_clock::now();
  }
  pushState();
  start(false, [this, scope, thenUpdate] {
    refresh(scope);
    bool stopped = scope.cancelled();
    scope.cancel();
    {
      std::lock_guard g(mu);
      loading = false;
      stopRead.reset();
    }
    pushState();
    // What the reading found goes on by itself: the downloads a closed
    // window left (once the list could be read), then the updates it found.
    if (thenUpdate) afterTakeOver();
    if (!stopped) {
      bool reached;
      {
        std::lock_guard g(mu);
        reached = listed && !offline;
      }
      if (reached) resumeLeftOver();
      queueFoundUpdates();
    }
  });
  return Answer::Started();
}

// The build that has just taken the launcher's place goes on with what the
// player asked of the build before (installing or updating the first game),
// and that update's reading of the release file confirms it. When that
// can't go on, the build is confirmed here: its window opened and read the
// list, and it must neither keep the update lock nor be written off when
// the window closes.
void Bridge::afterTakeOver() {
  auto state = copyBase().StatusOf("morvale");
  bool installed = state && state->Current;
  // That update takes the lock kept from the take-over (and lets it go when
  // it ends; a later update then takes the lock anew).
  Answer a = Act("morvale", installed ? "update" : "install");
  if (a.started) return;
  logf("The new launcher carries on without updating Morvale: {}", a.refused);
  launcher::Launcher base = copyBase();
  if (base.confirmSelf) base.confirmSelf(base, ctx);
}

bool Bridge::showList(const Catalogue& kept) {
  std::lock_guard g(mu);
  if (listed) return false;
  cat = kept;
  listed = true;
  listNote = tr(kListKept);
  return true;
}

void Bridge::showKept() {
  launcher::Launcher base = copyBase();
  if (base.CatalogueURL.empty()) return;
  if (auto k = base.KeptCatalogue()) showList(*k);
}

void Bridge::refresh(const Scope& scope) {
  launcher::Launcher base = copyBase();
  Catalogue list;
  Game first;
  first.ID = "morvale";
  first.Name = "Morvale";
  first.Access = "free";
  first.ReleaseURL = base.ManifestURL;
  list.Games.push_back(first);
  bool off = false;
  std::string prob;
  std::optional<Catalogue> kept;
  if (!base.CatalogueURL.empty()) {
    if (auto k = base.KeptCatalogue()) kept = std::move(*k);
  }

  // The first reading shows the list kept here at once, and the games
  // installed from it: a slow or silent catalogue host must not leave the
  // library empty while it is read.
  if (kept && showList(*kept)) pushState();

  bool fresh = false;  // the reading reached the catalogue's server
  if (!base.CatalogueURL.empty()) {
    auto loaded = base.LoadCatalogue(scope);
    if (loaded) {
      list = std::move(loaded->catalogue);
      off = loaded->offline;
      fresh = !off;
    } else if (is(loaded.error(), launcher::ErrCatalogueMissing) && !base.ManifestURL.empty()) {
      if (kept) {
        list = std::move(*kept);
        logf("No list of games on the server ({}); showing the list kept here.", loaded.error().text());
      } else {
        logf("No list of games on the server ({}); showing Morvale alone.", loaded.error().text());
      }
    } else {
      prob = wordsOr(loaded.error(), kSomethingWrong);
      off = launcher::Classify(loaded.error()) == "offline";
      if (kept) list = std::move(*kept);
    }
  }
  // Offline, one note says what is true: the kept list is shown (the
  // offline banner), or nothing was kept yet and only the first game is.
  bool keptShown = off && kept.has_value();
  if (off && !kept) {
    auto state = base.StatusOf("morvale");
    prob = state && state->Current
               ? tr("You're offline, and no list of games is kept on this computer yet: only Morvale is shown. It still plays.")
               : tr("You're offline, and no list of games is kept on this computer yet: only Morvale is shown, and installing it "
                    "needs the network.");
  } else if (keptShown) {
    prob.clear();
  }
  {
    std::lock_guard g(mu);
    cat = list;
    listed = true;
    offline = off;
    offlineKept = keptShown;
    problem = prob;
    listNote.clear();
    // A reading that reached the server answers the notes of actions
    // that couldn't reach it.
    if (fresh) {
      for (auto it = notes.begin(); it != notes.end();) {
        auto kind = noteKinds.find(it->first);
        bool unreached = kind != noteKinds.end() && kind->second == "offline";
        if (unreached) noteKinds.erase(kind);
        it = unreached ? notes.erase(it) : std::next(it);
      }
    }
  }
  pushState();

  // What the account says: only with a kept sign-in and the network.
  const auto& acc = o.Account;
  bool signedHere = acc && acc->SignedInHere();
  bool in = signedHere;
  std::optional<std::map<std::string, bool>> newOwned;
  std::optional<launcher::Subscription> newSub;
  std::optional<bool> confirmed;
  bool stale = false;
  if (signedHere && !off) {
    // The three questions are asked together, and the reading waits for
    // them a bounded time: a service that accepts and never answers
    // costs the reading that long once, not each question's limit in turn.
    bool anyPaid = std::any_of(list.Games.begin(), list.Games.end(), [](const Game& g) { return g.Access == "paid"; });
    Scope asking = scope.child();
    std::future<Result<std::map<std::string, bool>>> ownedAsk;
    if (anyPaid) ownedAsk = std::async(std::launch::async, [&acc, asking] { return acc->OwnedGames(asking); });
    auto subAsk = std::async(std::launch::async, [&acc, asking] { return acc->KeptSubscription(asking); });
    auto confirmedAsk = std::async(std::launch::async, [&acc, asking] { return acc->EmailConfirmed(asking); });
    auto until = std::chrono::steady_clock::now() + o.AccountPatience;
    bool late = (ownedAsk.valid() && ownedAsk.wait_until(until) != std::future_status::ready) ||
                subAsk.wait_until(until) != std::future_status::ready || confirmedAsk.wait_until(until) != std::future_status::ready;
    if (late) asking.cancel();
    if (ownedAsk.valid()) {
      auto r = ownedAsk.get();
      if (r)
        newOwned = std::move(*r);
      else if (is(r.error(), launcher::ErrSignedOut))
        in = false;
      stale = stale || unanswered(r);
    }
    auto s = subAsk.get();
    if (s)
      newSub = std::move(*s);
    else if (is(s.error(), launcher::ErrSignedOut))
      in = false;
    stale = stale || unanswered(s);
    auto c = confirmedAsk.get();
    if (c) confirmed = *c;
    stale = stale || unanswered(c);
    if (scope.cancelled()) stale = false;  // the window closing is no silence of the service's
  }
  if (signedHere && !in) {
    if (auto r = acc->Forget(); !r) logf("Signing out failed: {}", r.error().text());
  }
  if (stale)
    logf("The account service didn't answer within {}; the games and the sign-in are shown as last known.",
         formatDuration(o.AccountPatience));
  {
    std::lock_guard g(mu);
    // A question that failed keeps what was known before it.
    if (newOwned || off || !in) owned = newOwned;
    if (newSub || off || !in) sub = newSub;
    signedIn = in;
    if (!off && !(stale && !confirmed)) unconfirmed = in && confirmed && !*confirmed;
    accountStale = stale ? tr(kAccountStale) : std::string();
  }
  pushState();

  std::map<std::string, std::string> newArt, newUpdates;
  std::map<std::string, std::int64_t> newNeeds, newSizes;
  for (const auto& g : list.Games) {
    if (scope.cancelled()) break;
    if (auto pic = cover(base, scope, g); !pic.empty()) newArt[g.ID] = pic;
    if (off) continue;
    bool mine = g.Access == "free";
    if (!mine) {
      std::lock_guard l(mu);
      mine = owned && owned->contains(g.ID) && owned->at(g.ID);
    }
    if (!mine) continue;
    auto on = onOffer(base, scope, list, g);
    if (!on.update.empty()) newUpdates[g.ID] = on.update;
    // Kept for installed games too: after an uninstall, the question where
    // the game goes knows its size before the next reading.
    if (on.need > 0) newNeeds[g.ID] = on.need;
    if (on.size > 0) newSizes[g.ID] = on.size;
  }
  std::lock_guard l(mu);
  art = std::move(newArt);
  updates = std::move(newUpdates);
  needs = std::move(newNeeds);
  packageSizes = std::move(newSizes);
}

std::string Bridge::cover(launcher::Launcher& l, const Scope& scope, const Game& g) {
  for (const char* kind : {"cover", "icon"}) {
    auto it = g.Art.find(kind);
    if (it == g.Art.end()) continue;
    auto bytes = l.GameArt(scope, it->second);
    if (!bytes) continue;
    if (auto address = pictureAddress(*bytes); !address.empty()) return address;
  }
  return {};
}

// What the release on offer brings: a version newer than the installed one,
// and the room an install of it takes as the install's own check counts it
// (the whole download, kept until it is unpacked, and the files unpacked from
// it; the reserve is kept free besides). Empty when the release can't be read now.
Bridge::Offer Bridge::onOffer(const launcher::Launcher& base, const Scope& scope, const Catalogue& c, const Game& g) {
  Offer out;
  auto game = forGame(g.ID, c);
  if (!game) return out;
  auto release = game->fetchRelease(scope);
  if (!release) return out;
  const auto& m = release->manifest;
  if (auto pkg = m.Packages.find(game->platform()); pkg != m.Packages.end() && pkg->second.Size >= 0 && pkg->second.UnpackedSize >= 0)
    out.need = pkg->second.Size + pkg->second.UnpackedSize, out.size = pkg->second.Size;
  auto state = base.StatusOf(g.ID);
  if (state && state->Current && m.Sequence > state->Current->Sequence && !state->isBad(m.Sequence)) out.update = m.Version;
  return out;
}

}  // namespace tessaron::window
