// Helpers of package downloads that other parts share.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tessaron::launcher {

struct ContentRange {
  std::int64_t first = 0;
  std::int64_t total = -1;  // -1 for "*"
};

// Reads "bytes FIRST-LAST/TOTAL" (TOTAL may be "*"); nothing when unusable.
std::optional<ContentRange> parseContentRange(std::string_view h);

// The lower-case hex SHA-256 of a whole file.
Result<std::string> fileSHA256(const std::string& path);
std::string sha256Hex(std::string_view data);

struct DownloadProgress;

// Counts a download's bytes: a report for each whole percent, with a message
// for each quarter.
struct progress {
  const std::function<void(const DownloadProgress&)>& sink;
  std::int64_t total;
  std::int64_t done;
  int shown = 0;
  std::int64_t sent = 0;
  void write(std::size_t n);
};

// A byte count in words: "512 bytes", "1.5 KiB", "12.0 MiB", "1.4 GiB".
Words humanBytes(std::int64_t n);

}  // namespace tessaron::launcher
