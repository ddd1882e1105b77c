// A system lock on a file's first byte, held per open file so that two holders
// in one process are kept apart as well as two processes.
#pragma once

#include <string>

#include "common/error.h"

namespace tessaron::platform {

class LockFile {
 public:
  LockFile() = default;
  explicit LockFile(int fd) : fd_(fd) {}
  LockFile(LockFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  LockFile& operator=(LockFile&& o) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() { close(); }

  // Opens (creating with mode 0600) the file for reading and writing.
  static Result<LockFile> open(const std::string& path);

  // Tries to lock the first byte without waiting: true when taken, false when
  // another holder has it, an error otherwise.
  Result<bool> tryLock();
  // The same, shared: many holders may share the byte, none while another
  // holds it alone (and none may take it alone while it is shared).
  Result<bool> tryLockShared();
  void unlock();
  // Closing releases the lock too.
  void close();
  bool isOpen() const { return fd_ >= 0; }

  // Handing the held lock to the program that replaces this process: the
  // descriptor, whether it survives that replacement, and taking it up again
  // on the other side (only when it is the lock file at `path`).
  int fd() const { return fd_; }
  Status keepAcrossExec(bool keep);
  static Result<LockFile> adopt(int fd, const std::string& path);

 private:
  int fd_ = -1;
};

}  // namespace tessaron::platform
