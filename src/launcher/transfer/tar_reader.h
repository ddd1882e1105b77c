// A tar reader for ustar, pax extended headers and GNU long names and link
// names. Extended and long-name headers are folded into the entry they
// describe; every other header, a pax global header included, is an entry.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/error.h"

namespace tessaron::launcher {

struct TarEntry {
  std::string name;       // as the headers give it (a folder's trailing "/" kept)
  char type = '0';        // the type flag ('0' for a regular file, also for an old '\0')
  std::int64_t size = 0;  // may be negative when the header says so
  std::uint32_t mode = 0;
  std::string linkname;
};

class TarReader {
 public:
  // `read` fills the buffer with up to n bytes and answers how many (0 at the end).
  using Source = std::function<Result<std::size_t>(char* buf, std::size_t n)>;
  explicit TarReader(Source source) : source_(std::move(source)) {}

  // The next entry, or nothing at the archive's normal end. Its data must be
  // read with readData (or is skipped by the next call).
  Result<std::optional<TarEntry>> next();
  // Reads up to n bytes of the current entry's data; 0 at its end. An early
  // end of the stream answers what arrived; `cutShort()` then tells.
  Result<std::size_t> readData(char* buf, std::size_t n);
  bool cutShort() const { return cutShort_; }
  // Reads from the stream after the archive's end, for the trailing-data check.
  Result<std::size_t> readRaw(char* buf, std::size_t n);

 private:
  Result<bool> readBlock(char* block);  // false at a clean end of the stream
  Result<std::size_t> fill(char* buf, std::size_t n);
  Status skipRest();

  Source source_;
  std::int64_t remaining_ = 0;  // data bytes left in the current entry
  std::int64_t padding_ = 0;    // zero bytes after it, up to the next block
  bool cutShort_ = false;
  bool ended_ = false;
};

}  // namespace tessaron::launcher
