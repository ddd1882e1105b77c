// The catalogue as the engine uses it: loading it as an operation with
// events, and a Launcher of its own for each of its games.
#include <fmt/format.h>

#include "launcher/catalogue/keeping.h"
#include "launcher/engine/launcher.h"
#include "launcher/engine/state.h"
#include "launcher/errors/errors.h"
#include "launcher/release/address.h"
#include "launcher/release/patterns.h"

namespace tessaron::launcher {

Result<Catalogue> Launcher::KeptCatalogue() const { return keptCatalogue(Root, Keys); }

Result<Launcher::LoadedCatalogue> Launcher::LoadCatalogue(const Scope& scope) {
  auto end = begin("catalogue");
  // The work sits in a lambda so that every early return still reaches end below, which closes the
  // operation begun above.
  auto result = [&]() -> Result<LoadedCatalogue> {
    if (CatalogueURL.empty()) return failure(ErrNoCatalogue);
    stage("checking");
    auto fresh = fetchCatalogue(scope, fetcher(), Root, CatalogueURL, Keys);
    if (!fresh) return failure(fresh.error());
    if (fresh->offline) {
      // Set before the log line and the end, so the events that follow carry the offline mark.
      cur.offline = true;
      logf("Can't reach the catalogue ({}); showing the list kept here.", unwrapMsg(*fresh->offline));
    }
    return LoadedCatalogue{std::move(fresh->catalogue), fresh->offline.has_value()};
  }();
  end(result ? std::nullopt : std::optional<Error>(result.error()));
  return result;
}

std::string Launcher::gameRoot(const std::string& id) const { return gameFolder(Root, id); }

// Makes a copy of this launcher narrowed to one game. A paid game without an account service is
// refused before anything is copied or moved.
Result<Launcher> Launcher::ForGame(const std::string& id, const Catalogue& c) {
  const launcher::Game* g = c.Find(id);
  if (!g) return failure(withDetail(ErrUnknownGame, quote(id)));
  if (g->Access == "paid" && !Grants)
    return failure(withDetail(ErrNoAccountService, fmt::format("{} is bought once, and installs only for its owner", g->Name)));
  auto release = resolveAgainst(CatalogueURL, g->ReleaseURL);
  if (!release) return failure(release.error());

  Launcher n = *this;
  n.Game = g->ID;
  n.Name = g->Name;
  // The copy starts with no operation running and no grant, so one game's grant is never sent for
  // another.
  n.cur = opState{};
  n.paid.clear();
  n.grantOrigin.clear();
  n.grant.reset();
  if (g->Access == "paid") {
    n.paid = g->ID;
    n.grantOrigin = originOf(*release);
  }
  // This game keeps the launcher's own root and keys, and a manifest address or channel already
  // set wins over the catalogue's. What held contains moves to the copy, leaving this launcher
  // without it.
  if (id == "morvale") {
    n.held = std::move(held);
    held.reset();
    if (n.ManifestURL.empty()) n.ManifestURL = *release;
    if (n.Channel.empty()) n.Channel = g->Channel;
    return n;
  }
  // The iterator points into this launcher's keys, so emptying the copy's below leaves it valid.
  auto key = Keys.find(g->KeyID);
  if (key == Keys.end()) return failure(withDetail(ErrGameKey, g->KeyID));
  n.held.reset();
  n.ManifestURL = *release;
  n.Channel = g->Channel;
  n.Root = gameRoot(g->ID);
  n.TrustKeys = trustKeys();
  // Only the key the catalogue names for this game is left, so a release signed with another
  // game's key isn't accepted.
  n.Keys = launcher::Keys{};
  n.Keys.emplace(key->first, key->second);
  n.MinSequence = 0;
  n.CatalogueURL.clear();
  n.Build = 0;
  n.SelfArgs.clear();
  return n;
}

Result<State> Launcher::StatusOf(const std::string& id) const {
  // The id becomes part of a folder path, so its form is checked first.
  if (!isGameID(id)) return failure(withDetail(ErrUnknownGame, quote(id)));
  Launcher view;
  view.Root = gameRoot(id);
  return view.loadState();
}

Result<std::string> Launcher::NewsAddress(const launcher::Game& g) const { return newsAddress(CatalogueURL, g); }

Result<std::string> Launcher::GameArt(const Scope& scope, const Art& art) { return fetchArt(scope, fetcher(), Root, CatalogueURL, art); }

}  // namespace tessaron::launcher
