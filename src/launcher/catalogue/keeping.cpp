// Fetching the catalogue, keeping the last good one on disk, its pictures,
// and a Launcher of its own for each of its games.
#include <fmt/format.h>

#include <filesystem>

#include "launcher/engine/errors.h"
#include "launcher/engine/launcher.h"
#include "launcher/engine/state.h"
#include "launcher/release/address.h"
#include "launcher/release/envelope.h"
#include "launcher/release/patterns.h"
#include "launcher/transfer/download.h"
#include "launcher/transfer/http_status_error.h"
#include "platform/files.h"

namespace tessaron::launcher {

namespace {

std::string origin(const std::string& address) {
  auto u = parseURL(address);
  if (!u) return {};
  return u->scheme + "://" + u->host + (u->port.empty() ? "" : ":" + u->port);
}

}  // namespace

Result<Catalogue> Launcher::KeptCatalogue() const {
  auto data = platform::readFile(platform::joinPath(Root, "catalogue.json"));
  if (!data) return failure(data.error());
  return VerifyCatalogue(*data, Keys);
}

Result<Launcher::LoadedCatalogue> Launcher::LoadCatalogue(const Scope& scope) {
  auto end = begin("catalogue");
  auto result = [&]() -> Result<LoadedCatalogue> {
    if (CatalogueURL.empty()) return failure(ErrNoCatalogue);
    stage("checking");
    auto kept = KeptCatalogue();
    auto data = get(scope, CatalogueURL, kCatalogueLimit);
    if (!data) {
      if (is(data.error(), ErrUnreachable) && kept) {
        cur.offline = true;
        logf("Can't reach the catalogue ({}); showing the list kept here.", unwrapMsg(data.error()));
        return LoadedCatalogue{std::move(*kept), true};
      }
      if (const auto* s = as<httpStatusError>(data.error()); s && s->Status == 404)
        return failure(withDetail(ErrCatalogueMissing, data.error().text()));
      return failure(data.error());
    }
    auto fetched = VerifyCatalogue(*data, Keys);
    if (!fetched) return failure(fetched.error());
    if (!kept) {
      if (!is(kept.error(), platform::ErrNotExist))
        logf("The list of games kept here can't be read ({}); the new one replaces it.", kept.error().text());
    } else if (fetched->Sequence < kept->Sequence) {
      return failure(withDetail(ErrCatalogueDowngrade, fmt::format("catalogue {}, after {}", fetched->Sequence, kept->Sequence)));
    } else if (fetched->Sequence == kept->Sequence) {
      if (fetched->raw != kept->raw) return failure(withDetail(ErrCatalogueReused, fmt::format("catalogue {}", fetched->Sequence)));
      return LoadedCatalogue{std::move(*fetched), false};
    }
    Status saved = platform::makeDirs(Root, 0755);
    if (saved) saved = platform::writeFileAtomic(platform::joinPath(Root, "catalogue.json"), *data, 0644);
    if (!saved)
      return failure(
          Error::said("The launcher couldn't save to its folder on this computer. Check that your disk has free space, then try again.",
                      Error::wrap("keeping the list of games: " + saved.error().text(), saved.error())));
    return LoadedCatalogue{std::move(*fetched), false};
  }();
  end(result ? std::nullopt : std::optional<Error>(result.error()));
  return result;
}

std::string Launcher::gameRoot(const std::string& id) const {
  if (id == "morvale") return Root;
  return platform::joinPath(platform::joinPath(Root, "games"), id);
}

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
  n.cur = opState{};
  n.paid.clear();
  n.grantOrigin.clear();
  if (g->Access == "paid") {
    n.paid = g->ID;
    n.grantOrigin = origin(*release);
  }
  if (id == "morvale") {
    n.held = std::move(held);
    held.reset();
    if (n.ManifestURL.empty()) n.ManifestURL = *release;
    if (n.Channel.empty()) n.Channel = g->Channel;
    return n;
  }
  auto key = Keys.find(g->KeyID);
  if (key == Keys.end()) return failure(withDetail(ErrGameKey, g->KeyID));
  n.held.reset();
  n.ManifestURL = *release;
  n.Channel = g->Channel;
  n.Root = gameRoot(g->ID);
  n.TrustKeys = trustKeys();
  n.Keys = launcher::Keys{};
  n.Keys.emplace(key->first, key->second);
  n.MinSequence = 0;
  n.CatalogueURL.clear();
  n.Build = 0;
  n.SelfArgs.clear();
  return n;
}

Result<State> Launcher::StatusOf(const std::string& id) const {
  if (!isGameID(id)) return failure(withDetail(ErrUnknownGame, quote(id)));
  Launcher view;
  view.Root = gameRoot(id);
  return view.loadState();
}

Result<std::string> Launcher::NewsAddress(const launcher::Game& g) const {
  if (!g.News || g.News->V != 1) return failure(withDetail(ErrMalformed, fmt::format("{} has no news this launcher shows", g.ID)));
  std::string base = CatalogueURL;
  if (base.empty()) {
    auto u = parseURL(g.News->URL);
    if (!u || u->scheme.empty()) return failure(ErrNoCatalogue);
    base = g.News->URL;
  }
  return resolveAgainst(base, g.News->URL);
}

Result<std::string> Launcher::GameArt(const Scope& scope, const Art& art) {
  if (!isSHA256Hex(art.SHA256) || art.Size < 1 || art.Size > 16777216)
    return failure(withDetail(ErrMalformed, "the catalogue's art is malformed"));
  std::string folder = platform::joinPath(Root, "art");
  std::string cached = platform::joinPath(folder, art.SHA256);
  if (auto bytes = platform::readFile(cached);
      bytes && static_cast<std::int64_t>(bytes->size()) == art.Size && sha256Hex(*bytes) == art.SHA256)
    return *bytes;
  if (CatalogueURL.empty()) return failure(ErrNoCatalogue);
  auto address = resolveAgainst(CatalogueURL, art.URL);
  if (!address) return failure(address.error());
  auto bytes = get(scope, *address, static_cast<std::size_t>(art.Size));
  if (!bytes) {
    if (is(bytes.error(), ErrMalformed)) return failure(withDetail(ErrArtMismatch, fmt::format("larger than {} bytes", art.Size)));
    return failure(bytes.error());
  }
  if (static_cast<std::int64_t>(bytes->size()) != art.Size || sha256Hex(*bytes) != art.SHA256) return failure(ErrArtMismatch);
  if (auto r = platform::makeDirs(folder, 0755); !r) return failure(r.error());
  if (auto r = platform::writeFileAtomic(cached, *bytes, 0644); !r) return failure(r.error());
  return bytes;
}

}  // namespace tessaron::launcher
