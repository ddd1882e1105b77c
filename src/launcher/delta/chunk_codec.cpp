#include "launcher/delta/chunk_codec.h"

#include <fmt/format.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <memory>
#include <optional>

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

namespace {

// Decompresses one frame into exactly `size` bytes, against `base` when
// given. The output buffer is the bound: a frame that would decompress past
// it is an error, not a larger allocation.
Result<std::string> decompressInto(std::string_view stored, std::optional<std::string_view> base, std::int64_t size) {
  unsigned long long declared = ZSTD_getFrameContentSize(stored.data(), stored.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR) return failure(Error::make("it is not in the store's compressed form"));
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != static_cast<unsigned long long>(size))
    return failure(Error::make(fmt::format("it holds {} bytes where the index names {}", declared, size)));
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!dctx) return failure(Error::make("there is no memory to decompress it"));
  if (base) ZSTD_DCtx_refPrefix(dctx.get(), base->data(), base->size());
  std::string out(static_cast<std::size_t>(size), '\0');
  std::size_t n = ZSTD_decompressDCtx(dctx.get(), out.data(), out.size(), stored.data(), stored.size());
  if (ZSTD_isError(n)) {
    // zstd's own words come after the launcher's.
    if (ZSTD_getErrorCode(n) == ZSTD_error_dstSize_tooSmall)
      return failure(Error::make(fmt::format("it holds more than the {} bytes the index names (zstd: {})", size, ZSTD_getErrorName(n))));
    return failure(Error::make(fmt::format("its compressed bytes are damaged (zstd: {})", ZSTD_getErrorName(n))));
  }
  if (n != out.size()) return failure(Error::make(fmt::format("it holds {} bytes where the index names {}", n, size)));
  return out;
}

}  // namespace

Result<std::string> decompressChunk(std::string_view stored, std::int64_t size) { return decompressInto(stored, std::nullopt, size); }

Result<std::string> decompressPatch(std::string_view stored, std::string_view base, std::int64_t size) {
  return decompressInto(stored, base, size);
}

std::string compressPatch(std::string_view bytes, std::string_view base, int level) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!cctx) return {};
  // The window reaches over the whole base, so every part of it can be matched.
  // (At most 2^27: what every decoder accepts without being told.)
  int windowLog = 10;
  while (windowLog < 27 && (std::size_t{1} << windowLog) < base.size() + bytes.size()) ++windowLog;
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, windowLog);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 1);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 0);
  ZSTD_CCtx_refPrefix(cctx.get(), base.data(), base.size());
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  std::size_t n = ZSTD_compress2(cctx.get(), out.data(), out.size(), bytes.data(), bytes.size());
  if (ZSTD_isError(n)) return {};
  out.resize(n);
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
