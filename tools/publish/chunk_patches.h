// Patches for a package's new chunks: for each chunk that replaced another
// in the packages last packed into the same store, the new chunk compressed
// against the one it replaced, kept where it is much smaller than the chunk.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "launcher/delta/chunk_index.h"

namespace tessaron::publish {

// How many of the store's newest other indexes a package is patched against.
inline constexpr int kPatchedVersions = 3;

// Where patches get their chunks' bytes and where they go.
struct PatchIO {
  // The checked bytes of chunk `c` as the index `owner` places it; nothing
  // when it can't be had intact.
  std::function<std::optional<std::string>(const launcher::delta::ChunkIndex& owner, const launcher::delta::ChunkRef& c)> read;
  // Keeps a patch worth keeping (called from several threads at once).
  std::function<Status(const launcher::delta::PatchRef& p, const std::string& bytes)> keep;
};

// Makes the patches of `index` against the store's newest other indexes and
// hands each to `io.keep`; answers them for the index, ordered by chunk.
// `indexPath` is where the index is about to be written (not an older one).
Result<std::vector<launcher::delta::PatchRef>> makePatches(const std::string& store, const launcher::delta::ChunkIndex& index,
                                                           const std::string& indexPath, int level, const PatchIO& io);

// The checked bytes of chunk `c` as the index `owner` of STORE places it: in
// one of its packs, or a loose chunk file.
std::optional<std::string> storedChunk(const std::string& store, const launcher::delta::ChunkIndex& owner,
                                       const launcher::delta::ChunkRef& c);

// The same for a store of loose chunks (its chunks already in STORE/chunks):
// the patches go into STORE/patches/, flushed to the disk.
Result<std::vector<launcher::delta::PatchRef>> addPatches(const std::string& store, const launcher::delta::ChunkIndex& index,
                                                          const std::string& indexPath, int level);

}  // namespace tessaron::publish
