// Chunks kept as files: a fetched chunk's bytes in the downloads folder, a
// published chunk in the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tessaron::launcher::delta {

// Writes `bytes` to `path` through a fresh temporary name and a rename, so a
// reader sees the whole file or none. Flushed to the disk only with `sync`:
// every reader checks a chunk's digest, so a launcher's chunk cut short by a
// crash is fetched again; a store's is what its index promises.
Status writeChunkFile(const std::string& path, std::string_view bytes, bool sync = false);

// A kept chunk's bytes when the file holds exactly the chunk `id` of `size`
// bytes; nothing when it is missing or wrong.
std::optional<std::string> readKeptChunk(const std::string& path, std::string_view id, std::int64_t size);

// The bytes fetched into the chunk folder `dir` by every attempt at one
// install, kept beside the chunks so a resumed install counts what came
// before it; 0 when none are noted. Not flushed: a count lost to a crash
// only makes the status say less.
std::int64_t readFetchedCount(const std::string& dir);
void writeFetchedCount(const std::string& dir, std::int64_t bytes);

}  // namespace tessaron::launcher::delta
