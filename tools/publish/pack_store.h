// Adding a package's files to a store of packs: each new chunk compressed
// once, then laid with the others into immutable pack files of at most
// 16 MiB named by the SHA-256 of their bytes, in the order a first install
// needs them; chunks the store's packs already hold intact are named where
// they lie. The index names each chunk's pack, offset and stored size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "launcher/delta/packs.h"
#include "tools/publish/chunk_store.h"

namespace tessaron::publish {

// Store layout: STORE/packs/ab/abcd….pack and STORE/index/PACKAGE-SHA256.packs.json.zst.
// `packLimit` is the largest pack (smaller only for tests).
Result<std::unique_ptr<StoreWriter>> openPackStore(const std::string& store, int level,
                                                   std::int64_t packLimit = launcher::delta::kPackLimit);

}  // namespace tessaron::publish
