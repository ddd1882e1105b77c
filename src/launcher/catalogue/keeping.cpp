/*
 * Keeps the catalogue and its art in the launcher's folder and decides when a fetched copy may
 * replace a kept one. The catalogue is stored as its signed envelope and verified again at each
 * reading, with its sequence number guarding against going back. Art is stored under its SHA-256
 * and checked against size and hash both from disk and from the network. The last two functions
 * work out a news address and a game's folder without touching either.
 */
#include "launcher/catalogue/keeping.h"

#include <fmt/format.h>

#include "launcher/errors/errors.h"
#include "launcher/errors/http_status_error.h"
#include "launcher/release/address.h"
#include "launcher/release/envelope.h"
#include "launcher/release/patterns.h"
#include "launcher/transfer/download.h"
#include "platform/files.h"

namespace tessaron::launcher {

Result<Catalogue> keptCatalogue(const std::string& root, const Keys& keys) {
  auto data = platform::readFile(platform::joinPath(root, "catalogue.json"));
  if (!data) return failure(data.error());
  return VerifyCatalogue(*data, keys);
}

Result<FreshCatalogue> fetchCatalogue(const Scope& scope, const Fetcher& fetcher, const std::string& root, const std::string& address,
                                      const Keys& keys) {
  // Read before the fetch because it serves twice: as the fallback when the server can't be
  // reached, and as the mark the new sequence is measured against.
  auto kept = keptCatalogue(root, keys);
  auto data = fetcher.get(scope, address, kCatalogueLimit);
  if (!data) {
    // The error travels with the kept catalogue, so the caller can tell it from a fresh one. Other
    // failures, a 404 among them, don't fall back.
    if (is(data.error(), ErrUnreachable) && kept) return FreshCatalogue{std::move(*kept), data.error()};
    if (const auto* s = as<httpStatusError>(data.error()); s && s->Status == 404)
      return failure(withDetail(ErrCatalogueMissing, data.error().text()));
    return failure(data.error());
  }
  auto fetched = VerifyCatalogue(*data, keys);
  if (!fetched) return failure(fetched.error());
  if (!kept) {
    if (!is(kept.error(), platform::ErrNotExist))
      fetcher.note(fmt::format("The list of games kept here can't be read ({}); the new one replaces it.", kept.error().text()));
  } else if (fetched->Sequence < kept->Sequence) {
    // With 7 kept, a fetched 6 is refused here, another 7 must carry the same payload, and 8 goes
    // on to be saved.
    return failure(withDetail(ErrCatalogueDowngrade, fmt::format("catalogue {}, after {}", fetched->Sequence, kept->Sequence)));
  } else if (fetched->Sequence == kept->Sequence) {
    if (fetched->raw != kept->raw) return failure(withDetail(ErrCatalogueReused, fmt::format("catalogue {}", fetched->Sequence)));
    return FreshCatalogue{std::move(*fetched), std::nullopt};
  }
  Status saved = platform::makeDirs(root, 0755);
  // Saves the envelope as fetched, not the bare payload, since keptCatalogue has to verify it
  // again.
  if (saved) saved = platform::writeFileAtomic(platform::joinPath(root, "catalogue.json"), *data, 0644);
  if (!saved)
    return failure(
        Error::said("The launcher couldn't save to its folder on this computer. Check that your disk has free space, then try again.",
                    Error::wrap("keeping the list of games: " + saved.error().text(), saved.error())));
  return FreshCatalogue{std::move(*fetched), std::nullopt};
}

Result<std::string> fetchArt(const Scope& scope, const Fetcher& fetcher, const std::string& root, const std::string& catalogueURL,
                             const Art& art) {
  // The hash becomes a file name below, so its form is checked before any path is built from it.
  if (!isSHA256Hex(art.SHA256) || art.Size < 1 || art.Size > 16777216)
    return failure(withDetail(ErrMalformed, "the catalogue's art is malformed"));
  std::string folder = platform::joinPath(root, "art");
  std::string cached = platform::joinPath(folder, art.SHA256);
  // A cached file that is missing, cut short or altered fails this test and is fetched anew, then
  // replaced.
  if (auto bytes = platform::readFile(cached);
      bytes && static_cast<std::int64_t>(bytes->size()) == art.Size && sha256Hex(*bytes) == art.SHA256)
    return *bytes;
  if (catalogueURL.empty()) return failure(ErrNoCatalogue);
  auto address = resolveAgainst(catalogueURL, art.URL);
  if (!address) return failure(address.error());
  auto bytes = fetcher.get(scope, *address, static_cast<std::size_t>(art.Size));
  if (!bytes) {
    // The fetch is limited to the stated size, so ErrMalformed is taken to mean that the art is
    // larger than the catalogue says.
    if (is(bytes.error(), ErrMalformed)) return failure(withDetail(ErrArtMismatch, fmt::format("larger than {} bytes", art.Size)));
    return failure(bytes.error());
  }
  if (static_cast<std::int64_t>(bytes->size()) != art.Size || sha256Hex(*bytes) != art.SHA256) return failure(ErrArtMismatch);
  if (auto r = platform::makeDirs(folder, 0755); !r) return failure(r.error());
  if (auto r = platform::writeFileAtomic(cached, *bytes, 0644); !r) return failure(r.error());
  return bytes;
}

Result<std::string> newsAddress(const std::string& catalogueURL, const Game& g) {
  if (!g.News || g.News->V != 1) return failure(withDetail(ErrMalformed, fmt::format("{} has no news this launcher shows", g.ID)));
  std::string base = catalogueURL;
  // Without a catalogue address, an absolute news address can serve as its own base; a relative
  // one has nothing to resolve against.
  if (base.empty()) {
    auto u = parseURL(g.News->URL);
    if (!u || u->scheme.empty()) return failure(ErrNoCatalogue);
    base = g.News->URL;
  }
  return resolveAgainst(base, g.News->URL);
}

// The id becomes a folder name as it is, so pass one that has been through Game::validate.
std::string gameFolder(const std::string& root, const std::string& id) {
  if (id == "morvale") return root;
  return platform::joinPath(platform::joinPath(root, "games"), id);
}

}  // namespace tessaron::launcher
