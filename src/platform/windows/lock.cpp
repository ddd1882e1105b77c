#include "platform/lock.h"

#include <fcntl.h>
#include <io.h>

#include "platform/windows/wide.h"

// The lock file is kept as a C runtime descriptor over the Windows handle, so
// the class looks the same on every system; the locking itself is
// LockFileEx on the first byte, which Windows holds per handle.
namespace tessaron::platform {

namespace {
HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }
}  // namespace

LockFile& LockFile::operator=(LockFile&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Result<LockFile> LockFile::open(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failure(winError("open", path, GetLastError()));
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return failure(Error::make("open " + path + ": no descriptor for the lock"));
  }
  return LockFile(fd);
}

namespace {

Result<bool> lockByte(int fd, DWORD flags) {
  OVERLAPPED at{};
  if (LockFileEx(handleOf(fd), flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
  DWORD e = GetLastError();
  if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) return false;
  return failure(winError("lock", "the lock file", e));
}

}  // namespace

Result<bool> LockFile::tryLock() { return lockByte(fd_, LOCKFILE_EXCLUSIVE_LOCK); }

Result<bool> LockFile::tryLockShared() { return lockByte(fd_, 0); }

// Windows hands over by starting a new process, which takes the lock anew.
Status LockFile::keepAcrossExec(bool) { return {}; }

Result<LockFile> LockFile::adopt(int, const std::string& path) {
  return failure(Error::make("a lock can't be handed over on this system: " + path));
}

void LockFile::unlock() {
  if (fd_ < 0) return;
  OVERLAPPED at{};
  UnlockFileEx(handleOf(fd_), 0, 1, 0, &at);
}

void LockFile::close() {
  if (fd_ >= 0) {
    _close(fd_);
    fd_ = -1;
  }
}

}  // namespace tessaron::platform
