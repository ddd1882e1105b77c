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
#include "common/scope.h"
#include "platform/installed_file.h"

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

using ChunkEach = std::function<Status(std::int64_t offset, std::string_view bytes)>;

// Cuts bytes that come in pieces of any size, exactly as the whole would be
// cut: `each(offset, bytes)` hears every chunk in order as soon as it is
// known. An error from `each` is answered as it is.
class Cutter {
 public:
  explicit Cutter(const ChunkSizes& sizes) : sizes_(sizes) {}
  Status feed(std::string_view bytes, const ChunkEach& each);
  // The chunks of what is left.
  Status finish(const ChunkEach& each);

 private:
  Status cut(bool all, const ChunkEach& each);
  ChunkSizes sizes_;
  std::string buf_;
  std::size_t start_ = 0;
  std::int64_t offset_ = 0;
};

// Cuts a whole installed file (at most its recorded size), checking the
// scope as it reads.
Status cutFile(const Scope& scope, const platform::InstalledFile& file, const ChunkSizes& sizes, const ChunkEach& each);

}  // namespace tessaron::launcher::delta
