/*
 * Scales a square picture by exact area averaging in 64-bit integers. For one axis, spans lists
 * which source pixels each output pixel touches and by how much; shrink uses those lists for rows
 * and columns alike, sums the weighted premultiplied channels and divides by the total weight.
 * Colour counts in proportion to its alpha, so transparent pixels don't tint the edges.
 */
#include "appicon/area_filter.h"

#include <algorithm>
#include <utility>

namespace tessaron::appicon {

Square premultiply(RGBA picture) { return Square{picture.width, std::move(picture.pixels)}; }

std::vector<std::vector<Span>> spans(int side, int size) {
  const std::int64_t n = side, m = size;
  std::vector<std::vector<Span>> out(static_cast<std::size_t>(size));
  for (std::int64_t i = 0; i < m; ++i) {
    // With side 3 and size 2, output 0 covers 0 to 3 and each source pixel is 2 long: pixel 0
    // weighs 2, pixel 1 weighs 1.
    for (std::int64_t j = n * i / m; m * j < n * (i + 1) && j < n; ++j) {
      const std::int64_t lo = std::max(m * j, n * i), hi = std::min(m * (j + 1), n * (i + 1));
      if (lo < hi) out[i].push_back(Span{static_cast<int>(j), hi - lo});
    }
  }
  return out;
}

namespace {

std::uint8_t unpremultiply(std::int64_t c, std::int64_t a) {
  return static_cast<std::uint8_t>(std::min<std::int64_t>((c * 255 + a / 2) / a, 255));
}

}  // namespace

RGBA shrink(const Square& source, int size) {
  const auto lists = spans(source.side, size);
  // The weights along each axis add up to side, so their products add up to side squared; adding
  // half rounds to nearest.
  const std::int64_t total = static_cast<std::int64_t>(source.side) * source.side, half = total / 2;
  RGBA out{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4, 0)};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      Premul sum;
      for (const Span& sy : lists[y]) {
        for (const Span& sx : lists[x]) {
          const std::int64_t w = sy.w * sx.w;
          const Premul p = source.at(sy.j, sx.j);
          sum.r += p.r * w;
          sum.g += p.g * w;
          sum.b += p.b * w;
          sum.a += p.a * w;
        }
      }
      const std::int64_t r = (sum.r + half) / total, g = (sum.g + half) / total, b = (sum.b + half) / total, a = (sum.a + half) / total;
      // Leaves the pixel at its initial zeros and keeps unpremultiply from dividing by zero.
      if (a <= 0) continue;
      std::uint8_t* o = &out.pixels[(static_cast<std::size_t>(y) * size + x) * 4];
      o[0] = unpremultiply(r, a);
      o[1] = unpremultiply(g, a);
      o[2] = unpremultiply(b, a);
      o[3] = static_cast<std::uint8_t>(std::min<std::int64_t>((a + 127) / 255, 255));
    }
  }
  return out;
}

}  // namespace tessaron::appicon
