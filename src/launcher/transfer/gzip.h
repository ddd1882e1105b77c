// gzip streams through ISA-L, behind a small interface of our own.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "common/error.h"

namespace tessaron::launcher {

// The stream does not start with a gzip header.
inline const Error ErrNotGzip = Error::make("not a gzip file");

// Compresses what is written into gzip members handed to `sink`.
class GzipWriter {
 public:
  using Sink = std::function<Status(std::string_view)>;
  explicit GzipWriter(Sink sink, int level = 1);
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;
  Status write(std::string_view data);
  // Ends the stream (trailer included).
  Status finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Decompresses a gzip stream of one or more members, checking each member's
// CRC-32 and length. The source answers how many bytes it put in the buffer
// (0 at the end of the input).
class GzipReader {
 public:
  using Source = std::function<Result<std::size_t>(char* buf, std::size_t n)>;
  explicit GzipReader(Source source);
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;
  // Fills up to n bytes; answers 0 only at the end of the last member.
  // Errors: "not a gzip file" when the first header does not read, else a
  // description of what is wrong with the stream.
  Result<std::size_t> read(char* buf, std::size_t n);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaron::launcher
