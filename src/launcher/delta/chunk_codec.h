// A chunk as the store holds it: one zstd frame of the chunk's bytes, named
// by the SHA-256 of those bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tessaron::launcher::delta {

std::string compressChunk(std::string_view bytes, int level);

// The chunk's bytes, refused unless they are exactly `size` long: the frame's
// own size is read and checked before anything is decompressed, and the
// output can never grow past `size`.
Result<std::string> decompressChunk(std::string_view stored, std::int64_t size);

// A patch: `bytes` compressed against `base` (zstd's prefix), so what the
// two share costs next to nothing. Empty when zstd refuses.
std::string compressPatch(std::string_view bytes, std::string_view base, int level);

// A patch's bytes made against `base`, held to `size` as decompressChunk is.
Result<std::string> decompressPatch(std::string_view stored, std::string_view base, std::int64_t size);

// The size a zstd frame says it decompresses to; nothing when it doesn't say.
std::optional<std::int64_t> frameSize(std::string_view stored);

// The most a chunk of `size` bytes may take in the store.
std::int64_t storedBound(std::int64_t size);

}  // namespace tessaron::launcher::delta
