/*
 * Tells what a descriptor is connected to, opens targets for output, and puts them in place as
 * descriptors 1 and 2. Descriptors 0 to 2 that are closed can be filled with the null device, so
 * that later opens don't land on those numbers.
 */
#include "platform/outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace tessaron::platform {

OutputKind outputKind(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return OutputKind::Absent;
  if (S_ISSOCK(st.st_mode)) return OutputKind::Socket;
  if (S_ISCHR(st.st_mode)) {
    struct stat null;
    // Terminals are character devices too, so the device number and inode must match those of
    // /dev/null.
    if (::stat("/dev/null", &null) == 0 && null.st_rdev == st.st_rdev && null.st_ino == st.st_ino) return OutputKind::NullDevice;
  }
  return OutputKind::Other;
}

Result<int> openAppend(const std::string& path, unsigned mode) {
  return openRegularFile(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, mode);
}

Result<int> openNullDevice() {
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return failure(systemError("open", "/dev/null", errno));
  return fd;
}

unsigned fillClosedStandardDescriptors() {
  unsigned closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // One bit per descriptor: 0 and 2 closed gives 1 | 4 = 5.
    closed |= 1u << fd;
    int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // open takes the lowest free number, normally fd itself, and then nothing has to be moved.
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  return closed;
}

Status redirectOutputs(int fd) {
  // dup2 leaves the new descriptors inheritable, so a started game writes there too.
  bool ok = ::dup2(fd, 1) >= 0 && ::dup2(fd, 2) >= 0;
  int e = errno;
  // A descriptor up to 2 is a standard one itself and must stay open.
  if (fd > 2) ::close(fd);
  if (!ok) return failure(systemError("dup2", "standard outputs", e));
  return {};
}

}  // namespace tessaron::platform
