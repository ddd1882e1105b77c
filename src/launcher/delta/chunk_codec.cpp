/*
 * Turns a chunk's bytes into one zstd frame and back, with no state between calls. The reader
 * passes in the size it expects, and the frame's own header counts only as a claim to be compared
 * with it.
 */
#include "launcher/delta/chunk_codec.h"

#include <fmt/format.h>
#include <zstd.h>

namespace tessaron::launcher::delta {

std::string compressChunk(std::string_view bytes, int level) {
  // The bound is zstd's worst case for this input, so even bytes that don't compress fit; the
  // unused tail is cut off below.
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), level);
  if (ZSTD_isError(n)) return {};  // only for a level zstd does not know; callers pass known ones
  out.resize(n);
  return out;
}

Result<std::string> decompressChunk(std::string_view stored, std::int64_t size) {
  unsigned long long declared = ZSTD_getFrameContentSize(stored.data(), stored.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR) return failure(Error::make("not a zstd frame"));
  // A frame that declares no size gets past this check and is held to `size` by the length
  // comparison after decompression.
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != static_cast<unsigned long long>(size))
    return failure(Error::make(fmt::format("it holds {} bytes where the index names {}", declared, size)));
  std::string out(static_cast<std::size_t>(size), '\0');
  // The output buffer is the bound: a frame that would decompress past it is
  // an error, not a larger allocation.
  std::size_t n = ZSTD_decompress(out.data(), out.size(), stored.data(), stored.size());
  if (ZSTD_isError(n)) return failure(Error::make(fmt::format("it can't be decompressed: {}", ZSTD_getErrorName(n))));
  if (n != out.size()) return failure(Error::make(fmt::format("it holds {} bytes where the index names {}", n, size)));
  return out;
}

std::optional<std::int64_t> frameSize(std::string_view stored) {
  unsigned long long n = ZSTD_getFrameContentSize(stored.data(), stored.size());
  // A larger value would turn negative in the cast to a signed size.
  if (n == ZSTD_CONTENTSIZE_ERROR || n == ZSTD_CONTENTSIZE_UNKNOWN || n > static_cast<unsigned long long>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(n);
}

std::int64_t storedBound(std::int64_t size) { return static_cast<std::int64_t>(ZSTD_compressBound(static_cast<std::size_t>(size))); }

}  // namespace tessaron::launcher::delta
