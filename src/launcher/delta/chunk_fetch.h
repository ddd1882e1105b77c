// Fetching many chunks at once: kept-alive connections (HTTP/2 streams where
// the host offers them), the launcher's speed limit over all of them, the
// package download's retries, and every chunk checked before it is kept.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/scope.h"
#include "launcher/release/address.h"
#include "launcher/transfer/fetcher.h"

namespace tessaron::launcher::delta {

struct ChunkWant {
  std::string ID;
  std::int64_t Size = 0;
  std::int64_t Stored = 0;
  // A patch to fetch instead, made from the installed chunk `From`; empty for none.
  std::string From;
  std::int64_t PatchStored = 0;
};

struct FetchCount {
  std::int64_t bytes = 0;  // as they came over the network
  std::int64_t chunks = 0;
  std::int64_t patched = 0;  // of the chunks, those made from a patch
};

// Where chunks come from.
struct ChunkSource {
  URL chunks;                  // the store's folder of chunks
  std::optional<URL> patches;  // its folder of patches, when the index names one
  // The checked bytes of an installed chunk a patch is made from; nothing
  // when no installed version holds it intact.
  std::function<std::optional<std::string>(const std::string& id)> base;
};

// Fetches each chunk (or its patch) and keeps its checked bytes as `dir`/ID.
// `onBytes` hears of the bytes as they arrive. A patch that can't be had or
// used is replaced by its chunk. A chunk that fails (a broken transfer, a
// stall, bytes that fail their digest) is tried again as a package is; one
// the store doesn't have, one still bad after its retries, or a store that
// sends nothing at all twice in a row ends the fetching with an error that
// names it.
Result<FetchCount> fetchChunks(const Scope& scope, const Fetcher& fetcher, const ChunkSource& source, const std::vector<ChunkWant>& wants,
                               const std::string& dir, const std::function<void(std::int64_t)>& onBytes);

}  // namespace tessaron::launcher::delta
