// The C library's descriptor calls (open, read, write, close, unlink)
// that the launcher uses for plain files, on every system. Windows' C
// library has them under the same names; what it lacks is mapped to what it
// has, or to nothing where Windows has no such idea (descriptors are never
// inherited by started programs there, and links are never followed by a
// plain open). Paths go through openPath and removePath, which take UTF-8.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <stdio.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef EDQUOT
#define EDQUOT ENOSPC
#endif
#define POSIX_FADV_SEQUENTIAL 0
inline int posix_fadvise(int, long long, long long, int) { return 0; }
inline int fsync(int fd) { return _commit(fd); }
#else
#include <unistd.h>

#ifndef O_BINARY
#define O_BINARY 0
#endif
#endif

#include <string>

#ifdef _WIN32
#include "platform/windows/wide.h"
#endif

namespace tessaron::platform {

// open and unlink with UTF-8 paths on every system.
inline int openPath(const std::string& path, int flags, int mode = 0) {
#ifdef _WIN32
  return ::_wopen(wide(path).c_str(), flags, mode);
#else
  return ::open(path.c_str(), flags, mode);
#endif
}
inline int removePath(const std::string& path) {
#ifdef _WIN32
  return ::_wunlink(wide(path).c_str());
#else
  return ::unlink(path.c_str());
#endif
}

}  // namespace tessaron::platform
