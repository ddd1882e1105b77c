// Fetching many chunks at once: kept-alive connections (HTTP/2 streams where
// the host offers them), the launcher's speed limit over all of them, the
// package download's retries, and every chunk checked before it is kept.
#pragma once

#include <cstdint>
#include <functional>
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
};

struct FetchCount {
  std::int64_t bytes = 0;  // as they came over the network
  std::int64_t chunks = 0;
};

// Fetches each chunk from `store` + its chunk path and keeps its checked
// bytes as `dir`/ID. `onBytes` hears of the bytes as they arrive. A chunk the
// store doesn't have, or one that fails its digest, ends the fetching with
// an error naming it.
Result<FetchCount> fetchChunks(const Scope& scope, const Fetcher& fetcher, const URL& store, const std::vector<ChunkWant>& wants,
                               const std::string& dir, const std::function<void(std::int64_t)>& onBytes);

}  // namespace tessaron::launcher::delta
