// Where an unpacked package's entries are made: folders below the destination
// made or entered without ever passing through a link, new files created
// exclusively, and links made as the archive gives them. One form per system.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tessaron::launcher {

// A system call's failure on an entry: "%q: %v". A full disk is no fault of
// the package, so it is not called unsafe.
Error unpackFailure(std::string_view name, int err);

class UnpackFolders {
 public:
  static Result<std::unique_ptr<UnpackFolders>> open(const std::string& dest);
  virtual ~UnpackFolders() = default;
  // The folder `rel` (made when missing).
  virtual Status ensure(std::string_view rel) = 0;
  // A symbolic link `name` with exactly `target`.
  virtual Status link(const std::string& name, const std::string& target) = 0;
  // A new file `name` open for writing, with its final permissions; the
  // caller closes the descriptor.
  virtual Result<int> createFile(const std::string& name, bool exec) = 0;
};

}  // namespace tessaron::launcher
