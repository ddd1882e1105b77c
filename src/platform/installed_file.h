// Reading a file the launcher installed without trusting what lies at its
// name now: the name's last step is never followed, nothing waits on a pipe
// or a device, and never more than the recorded size is read. Anything else
// at the name counts as a damaged file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "common/scope.h"

namespace tessaron::platform {

// What lies at an installed file's name is not the regular file of the
// size it was installed with (a link, a pipe, a device, a folder, another size).
inline const Error ErrNotAsInstalled = Error::make("not the file that was installed");

class InstalledFile {
 public:
  // Opens `path` for reading when it is a regular file of exactly `size`
  // bytes; otherwise an error matching ErrNotAsInstalled that says what is
  // there, or the system's error when nothing can be opened.
  static Result<InstalledFile> open(const std::string& path, std::int64_t size);

  InstalledFile(InstalledFile&& other) noexcept;
  InstalledFile& operator=(InstalledFile&& other) noexcept;
  InstalledFile(const InstalledFile&) = delete;
  InstalledFile& operator=(const InstalledFile&) = delete;
  ~InstalledFile();

  int fd() const { return fd_; }
  std::int64_t size() const { return size_; }
  const std::string& path() const { return path_; }

  // Exactly `n` bytes at `offset`; false when they lie past the recorded
  // size or can't be read.
  bool readAt(std::int64_t offset, char* buf, std::size_t n) const;

  // Every byte up to the recorded size, in order, in pieces of at most
  // `piece` bytes; the scope is checked before each piece. A file that ends
  // early (it shrank) is an error matching ErrNotAsInstalled.
  Status readAll(const Scope& scope, std::size_t piece, const std::function<Status(std::string_view)>& each) const;

 private:
  InstalledFile(int fd, std::int64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
  int fd_ = -1;
  std::int64_t size_ = 0;
  std::string path_;
};

}  // namespace tessaron::platform
