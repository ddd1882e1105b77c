// Patches for a package's new chunks: for each chunk that replaced another
// in the packages last packed into the same store, the new chunk compressed
// against the one it replaced, kept where it is much smaller than the chunk.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "launcher/delta/chunk_index.h"

namespace tessaron::publish {

// How many of the store's newest other indexes a package is patched against.
inline constexpr int kPatchedVersions = 3;

// Writes the patches of `index` (its chunks already in STORE/chunks) into
// STORE/patches/, flushed to the disk, and answers them for the index.
// `indexPath` is where the index is about to be written (not an older one).
Result<std::vector<launcher::delta::PatchRef>> addPatches(const std::string& store, const launcher::delta::ChunkIndex& index,
                                                          const std::string& indexPath, int level);

}  // namespace tessaron::publish
