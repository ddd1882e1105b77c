#include "launcher/delta/chunker.h"

#include <algorithm>
#include <array>
#include <bit>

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

Status Cutter::cut(bool all, const ChunkEach& each) {
  const auto max = static_cast<std::size_t>(sizes_.Max);
  while (buf_.size() - start_ >= max || (all && start_ < buf_.size())) {
    const auto* data = reinterpret_cast<const unsigned char*>(buf_.data()) + start_;
    std::size_t len = cutLength(data, buf_.size() - start_, sizes_);
    if (auto r = each(offset_, std::string_view(buf_.data() + start_, len)); !r) return r;
    start_ += len;
    offset_ += static_cast<std::int64_t>(len);
  }
  // What is cut goes once it is more than what is left.
  if (start_ > buf_.size() / 2) {
    buf_.erase(0, start_);
    start_ = 0;
  }
  return {};
}

Status Cutter::feed(std::string_view bytes, const ChunkEach& each) {
  buf_.append(bytes);
  return cut(false, each);
}

Status Cutter::finish(const ChunkEach& each) { return cut(true, each); }

Status cutFile(const Scope& scope, const platform::InstalledFile& file, const ChunkSizes& sizes, const ChunkEach& each) {
  Cutter cutter(sizes);
  auto st = file.readAll(scope, std::max<std::size_t>(1 << 20, static_cast<std::size_t>(sizes.Max)),
                         [&](std::string_view piece) { return cutter.feed(piece, each); });
  if (!st) return st;
  return cutter.finish(each);
}

}  // namespace tessaron::launcher::delta
