// Content-defined chunking: cut points decided by the bytes themselves (a
// gear rolling hash with normalised chunk sizes), so an insertion inside a
// large file moves only the chunks around it and the rest keep their digests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tessaron::launcher::delta {

struct ChunkSizes {
  // Small enough that an edit costs little beyond itself, large enough that
  // the index stays a small part of an update.
  std::int64_t Min = 8 << 10;
  std::int64_t Avg = 32 << 10;
  std::int64_t Max = 128 << 10;
  template <class F>
  void fields(F&& f) {
    f("min", Min);
    f("avg", Avg);
    f("max", Max);
  }
  // Powers of two, 1 KiB <= min < avg < max <= 4 MiB: anything else is not
  // cut the way this launcher cuts.
  bool usable() const;
  bool operator==(const ChunkSizes&) const = default;
};

// The length of the chunk that starts at data[0], given all `n` bytes that
// remain (the last chunk is whatever is left). Only the first `sizes.Max`
// bytes are looked at.
std::size_t cutLength(const unsigned char* data, std::size_t n, const ChunkSizes& sizes);

// Cuts a whole file, calling `each(offset, bytes)` for every chunk in order.
// An error from `each` ends the cutting with that error.
Status cutFile(const std::string& path, const ChunkSizes& sizes,
               const std::function<Status(std::int64_t offset, std::string_view bytes)>& each);

}  // namespace tessaron::launcher::delta
