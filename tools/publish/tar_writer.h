// Writing tar archives: raw headers (which tests also use to build archives a
// careful writer would never make) and a writer for whole folders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace tessaron::publish {

struct TarFields {
  std::string name;
  char type = '0';
  std::int64_t size = 0;
  unsigned mode = 0644;
  std::string linkname;
  std::int64_t mtime = 0;
};

// One 512-byte ustar header, exactly as given (names cut at 100 bytes).
std::string tarHeader(const TarFields& f);

// The data of a pax extended header ("%d key=value\n" records).
std::string paxRecords(const std::vector<std::pair<std::string, std::string>>& records);

// Zero bytes that bring `size` up to a whole block.
std::string tarPadding(std::int64_t size);

// The two zero blocks that end an archive.
std::string tarEnd();

// Streams entries to `sink`, adding a pax header for names or link targets
// that do not fit the ustar fields.
class TarWriter {
 public:
  using Sink = std::function<Status(std::string_view)>;
  explicit TarWriter(Sink sink) : sink_(std::move(sink)) {}
  Status dir(const std::string& name, unsigned mode);
  Status symlink(const std::string& name, const std::string& target);
  // A regular file whose bytes come from `read` in pieces (it answers an empty piece at the end).
  Status file(const std::string& name, unsigned mode, std::int64_t size, const std::function<Result<std::string>()>& read);
  Status finish();

 private:
  Status header(TarFields f);
  Sink sink_;
};

}  // namespace tessaron::publish
