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
// reader sees the whole file or none. Not synced: every reader checks a
// chunk's digest, so one cut short by a crash is fetched again.
Status writeChunkFile(const std::string& path, std::string_view bytes);

// A kept chunk's bytes when the file holds exactly the chunk `id` of `size`
// bytes; nothing when it is missing or wrong.
std::optional<std::string> readKeptChunk(const std::string& path, std::string_view id, std::int64_t size);

}  // namespace tessaron::launcher::delta
