// Reading the list of games: the catalogue (or the copy kept here, or the
// first game alone), what the account says of it, pictures and newer versions.
#include "launcher/engine/state.h"
#include "launcher/errors/errors.h"
#include "window/bridge.h"
#include "window/picture_type.h"

namespace tessaron::window {

using launcher::Catalogue;
using launcher::Game;

Answer Bridge::read(bool thenUpdate) {
  Scope scope = ctx.child();
  {
    std::lock_guard g(mu);
    if (loading) return Answer::Refused("The launcher is already reading the list.");
    if (!admitLocked(false)) return Answer::Refused(std::string(kClosing));
    loading = true;
    stopRead = scope;
  }
  pushState();
  start(false, [this, scope, thenUpdate] {
    refresh(scope);
    scope.cancel();
    {
      std::lock_guard g(mu);
      loading = false;
      stopRead.reset();
    }
    pushState();
    if (thenUpdate) afterTakeOver();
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

  if (!base.CatalogueURL.empty()) {
    auto loaded = base.LoadCatalogue(scope);
    if (loaded) {
      list = std::move(loaded->catalogue);
      off = loaded->offline;
    } else if (is(loaded.error(), launcher::ErrCatalogueMissing) && !base.ManifestURL.empty()) {
      if (auto kept = base.KeptCatalogue()) {
        list = std::move(*kept);
        logf("No list of games on the server ({}); showing the list kept here.", loaded.error().text());
      } else {
        logf("No list of games on the server ({}); showing Morvale alone.", loaded.error().text());
      }
    } else {
      prob = wordsOr(loaded.error(), kSomethingWrong);
      off = launcher::Classify(loaded.error()) == "offline";
      if (auto kept = base.KeptCatalogue()) list = std::move(*kept);
    }
  }
  {
    std::lock_guard g(mu);
    cat = list;
    listed = true;
    offline = off;
    problem = prob;
  }
  pushState();

  // What the account says: only with a kept sign-in and the network.
  const auto& acc = o.Account;
  bool kept = acc && acc->SignedInHere();
  bool in = kept;
  std::optional<std::map<std::string, bool>> newOwned;
  std::optional<launcher::Subscription> newSub;
  std::optional<bool> confirmed;
  if (kept && !off) {
    bool anyPaid = std::any_of(list.Games.begin(), list.Games.end(), [](const Game& g) { return g.Access == "paid"; });
    if (anyPaid) {
      auto r = acc->OwnedGames(scope);
      if (r)
        newOwned = std::move(*r);
      else if (is(r.error(), launcher::ErrSignedOut))
        in = false;
    }
    auto s = acc->KeptSubscription(scope);
    if (s)
      newSub = std::move(*s);
    else if (is(s.error(), launcher::ErrSignedOut))
      in = false;
    if (auto c = acc->EmailConfirmed(scope)) confirmed = *c;
  }
  if (kept && !in) {
    if (auto r = acc->Forget(); !r) logf("Signing out failed: {}", r.error().text());
  }
  {
    std::lock_guard g(mu);
    if (newOwned || off || !in) owned = newOwned;
    if (newSub || off || !in) sub = newSub;
    signedIn = in;
    if (!off) unconfirmed = in && confirmed && !*confirmed;
  }
  pushState();

  std::map<std::string, std::string> newArt, newUpdates;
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
    if (auto v = newer(base, scope, list, g); !v.empty()) newUpdates[g.ID] = v;
  }
  std::lock_guard l(mu);
  art = std::move(newArt);
  updates = std::move(newUpdates);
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

std::string Bridge::newer(const launcher::Launcher& base, const Scope& scope, const Catalogue& c, const Game& g) {
  auto state = base.StatusOf(g.ID);
  if (!state || !state->Current) return {};
  auto game = forGame(g.ID, c);
  if (!game) return {};
  auto release = game->fetchRelease(scope);
  if (!release) return {};
  const auto& m = release->manifest;
  if (m.Sequence <= state->Current->Sequence || state->isBad(m.Sequence)) return {};
  return m.Version;
}

}  // namespace tessaron::window
