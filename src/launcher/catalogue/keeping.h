// Fetching the catalogue, keeping the last good one on disk, and its pictures
// and news, all relative to the data folder `root` that holds catalogue.json.
#pragma once

#include <optional>
#include <string>

#include "common/error.h"
#include "common/scope.h"
#include "launcher/catalogue/catalogue.h"
#include "launcher/release/keys.h"
#include "launcher/transfer/fetcher.h"

namespace tessaron::launcher {

// The catalogue kept in `root`, checked again against the keys.
Result<Catalogue> keptCatalogue(const std::string& root, const Keys& keys);

struct FreshCatalogue {
  Catalogue catalogue;
  // Set when the server was out of reach and the kept copy stands in; holds
  // the error that made it so.
  std::optional<Error> offline;
};

// Fetches the catalogue from `address`, refuses one older than the kept copy
// or one that reuses its number with other contents, and keeps a newer one.
// When the server can't be reached, the kept copy is the answer.
Result<FreshCatalogue> fetchCatalogue(const Scope& scope, const Fetcher& fetcher, const std::string& root, const std::string& address,
                                      const Keys& keys);

// A picture's bytes: from the cache under `root` when they match the
// catalogue, else fetched (relative to `catalogueURL`) and cached.
Result<std::string> fetchArt(const Scope& scope, const Fetcher& fetcher, const std::string& root, const std::string& catalogueURL,
                             const Art& art);

// The address of a game's news page, resolved against the catalogue's.
Result<std::string> newsAddress(const std::string& catalogueURL, const Game& g);

// A game's folder: the data folder itself for the first game, else
// games/ID below it.
std::string gameFolder(const std::string& root, const std::string& id);

}  // namespace tessaron::launcher
