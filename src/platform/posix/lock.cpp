/*
 * Holds a lock on a file through a descriptor the object owns, and passes it on to the program
 * that replaces the process. Both ways of locking go through lockByte. For a handover the old side
 * calls keepAcrossExec(true) before the exec, and the new one gives the descriptor's number to
 * adopt.
 */
#include "platform/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace tessaron::platform {

// The lock held so far is released by the close; the source is left at -1 so that its destructor
// closes nothing.
LockFile& LockFile::operator=(LockFile&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Result<LockFile> LockFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failure(systemError("open", path, errno));
  return LockFile(fd);
}

namespace {

Result<bool> lockByte(int fd, short type) {
  // Zeroed because the F_OFD_ commands require l_pid to be 0.
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  // A length of 0 would mean everything to the end of the file.
  fl.l_len = 1;
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return false;
    return failure(systemError("lock", "the lock file", errno));
  }
}

}  // namespace

Result<bool> LockFile::tryLock() { return lockByte(fd_, F_WRLCK); }

Result<bool> LockFile::tryLockShared() { return lockByte(fd_, F_RDLCK); }

Status LockFile::keepAcrossExec(bool keep) {
  int flags = ::fcntl(fd_, F_GETFD);
  if (flags < 0) return failure(systemError("fcntl", "the update lock", errno));
  flags = keep ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC);
  if (::fcntl(fd_, F_SETFD, flags) != 0) return failure(systemError("fcntl", "the update lock", errno));
  return {};
}

Result<LockFile> LockFile::adopt(int fd, const std::string& path) {
  struct stat held {
  }, named{};
  if (fd < 0 || ::fstat(fd, &held) != 0) return failure(systemError("fstat", "the handed-over lock", errno));
  if (::lstat(path.c_str(), &named) != 0) return failure(systemError("stat", path, errno));
  // Device and inode together identify a file, whatever name it was opened by.
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino || !S_ISREG(held.st_mode))
    return failure(Error::make("the handed-over lock is not " + path));
  LockFile f(fd);
  if (auto r = f.keepAcrossExec(false); !r) {
    // On failure the descriptor stays open and remains the caller's.
    f.fd_ = -1;
    return failure(r.error());
  }
  return f;
}

// The descriptor stays open, so the lock can be tried again.
void LockFile::unlock() {
  if (fd_ < 0) return;
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  ::fcntl(fd_, F_OFD_SETLK, &fl);
}

void LockFile::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace tessaron::platform
