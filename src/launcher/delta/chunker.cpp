#include "launcher/delta/chunker.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/files.h"
#include "platform/posix_io.h"

namespace tessaron::launcher::delta {

namespace {

// The gear table: 256 fixed 64-bit values from splitmix64. Publisher and
// launcher must use the same table, so it is never to change.
constexpr std::array<std::uint64_t, 256> makeGear() {
  std::array<std::uint64_t, 256> g{};
  std::uint64_t x = 0x7465737361726f6eULL;
  for (auto& v : g) {
    x += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    v = z ^ (z >> 31);
  }
  return g;
}
constexpr auto kGear = makeGear();

// A mask of `bits` ones in the hash's top bits: the left-shifting gear hash
// carries the most history there.
constexpr std::uint64_t topMask(int bits) { return bits <= 0 ? 0 : ~std::uint64_t{0} << (64 - bits); }

}  // namespace

bool ChunkSizes::usable() const {
  auto pow2 = [](std::int64_t v) { return v > 0 && std::has_single_bit(static_cast<std::uint64_t>(v)); };
  return pow2(Min) && pow2(Avg) && pow2(Max) && Min >= 1024 && Min < Avg && Avg < Max && Max <= (4 << 20);
}

std::size_t cutLength(const unsigned char* data, std::size_t n, const ChunkSizes& sizes) {
  const auto min = static_cast<std::size_t>(sizes.Min), avg = static_cast<std::size_t>(sizes.Avg),
             max = static_cast<std::size_t>(sizes.Max);
  if (n <= min) return n;
  if (n > max) n = max;
  // Normalised chunking: a harder condition before the average size and an
  // easier one after it keep most chunks near the average.
  const int bits = std::countr_zero(static_cast<std::uint64_t>(avg));
  const std::uint64_t hard = topMask(bits + 2), easy = topMask(bits - 2);
  std::uint64_t h = 0;
  std::size_t i = min, mid = std::min(avg, n);
  for (; i < mid; ++i) {
    h = (h << 1) + kGear[data[i]];
    if ((h & hard) == 0) return i + 1;
  }
  for (; i < n; ++i) {
    h = (h << 1) + kGear[data[i]];
    if ((h & easy) == 0) return i + 1;
  }
  return n;
}

Status cutFile(const std::string& path, const ChunkSizes& sizes,
               const std::function<Status(std::int64_t offset, std::string_view bytes)>& each) {
  int fd = platform::openPath(path, O_RDONLY | O_CLOEXEC | O_BINARY);
  if (fd < 0) return failure(platform::systemError("open", path, errno));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const std::size_t cap = std::max<std::size_t>(4 << 20, static_cast<std::size_t>(sizes.Max) * 2);
  auto buf = std::make_unique_for_overwrite<unsigned char[]>(cap);
  std::size_t start = 0, end = 0;
  std::int64_t offset = 0;
  bool eof = false;
  Status st;
  while (st) {
    if (!eof && end - start < static_cast<std::size_t>(sizes.Max)) {
      std::memmove(buf.get(), buf.get() + start, end - start);
      end -= start;
      start = 0;
      while (end < cap) {
        ssize_t r = ::read(fd, buf.get() + end, cap - end);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
          st = failure(platform::systemError("read", path, errno));
          break;
        }
        if (r == 0) {
          eof = true;
          break;
        }
        end += static_cast<std::size_t>(r);
      }
      if (!st) break;
    }
    if (start == end) break;
    std::size_t len = cutLength(buf.get() + start, end - start, sizes);
    st = each(offset, std::string_view(reinterpret_cast<const char*>(buf.get() + start), len));
    start += len;
    offset += static_cast<std::int64_t>(len);
  }
  ::close(fd);
  return st;
}

}  // namespace tessaron::launcher::delta
