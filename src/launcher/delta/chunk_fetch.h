// Fetching many chunks at once: kept-alive connections (HTTP/2 streams where
// the host offers them), the launcher's speed limit over all of them, the
// package download's retries, and every chunk checked before it is kept.
// From a store of packs, runs of wanted chunks come by range, each chunk
// kept as soon as its bytes are in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/scope.h"
#include "launcher/delta/packs.h"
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
  // Where the chunk and its patch lie in a store of packs; -1: loose files.
  std::int64_t Pack = -1;
  std::int64_t At = 0;
  std::int64_t PatchPack = -1;
  std::int64_t PatchAt = 0;
};

struct FetchCount {
  std::int64_t bytes = 0;  // as they came over the network
  std::int64_t chunks = 0;
  std::int64_t patched = 0;   // of the chunks, those made from a patch
  std::int64_t requests = 0;  // asked of the store, retries included
};

// Where chunks come from.
struct ChunkSource {
  URL chunks;                  // the store's folder of chunks
  std::optional<URL> patches;  // its folder of patches, when the index names one
  // The checked bytes of an installed chunk a patch is made from; nothing
  // when no installed version holds it intact.
  std::function<std::optional<std::string>(const std::string& id)> base;
  // A store of packs: its folder, and the packs the index lists (the wants'
  // pack numbers are places in this list).
  std::optional<URL> packs;
  const std::vector<PackRef>* packList = nullptr;
};

// A gap between two wanted pieces of a pack smaller than this is fetched
// through and dropped: a request costs a publisher and a link more than
// that many bytes.
inline constexpr std::int64_t kGapThrough = 48 << 10;

// A wanted piece of a pack: a chunk, or the patch that makes it.
struct PackPiece {
  std::int64_t pack = 0;
  std::int64_t at = 0;
  std::int64_t stored = 0;
  std::size_t want = 0;  // the chunk it gives
  bool patch = false;
};

// One request to a pack: the bytes [from, to) that hold its pieces.
struct PackRun {
  std::int64_t pack = 0;
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::vector<PackPiece> pieces;  // in the order they lie in the pack
};

// The pieces grouped into runs, pack by pack: neighbours merged, gaps under
// kGapThrough fetched through.
std::vector<PackRun> packRuns(std::vector<PackPiece> pieces);

// The bytes fetching `wants` brings: each loose chunk or patch, and the runs
// of packs with the gaps fetched through.
std::int64_t bytesToFetch(const std::vector<ChunkWant>& wants);

// Fetches each chunk (or its patch) and keeps its checked bytes as `dir`/ID.
// `onBytes` hears of the bytes as they arrive. A patch that can't be had or
// used is replaced by its chunk. A chunk that fails (a broken transfer, a
// stall, bytes that fail their digest, a pack that ends too soon) is tried
// again as a package is, past any cache when what came was wrong; one the
// store doesn't have, one still bad after its retries, or a store that sends
// nothing at all twice in a row ends the fetching with an error that names
// it. A pack answered whole (a cache that ignores ranges) serves every piece
// of it still wanted. Requests for packs carry no grant: their names are
// digests only the (granted) index tells, so a shared cache may keep them.
Result<FetchCount> fetchChunks(const Scope& scope, const Fetcher& fetcher, const ChunkSource& source, const std::vector<ChunkWant>& wants,
                               const std::string& dir, const std::function<void(std::int64_t)>& onBytes);

}  // namespace tessaron::launcher::delta
