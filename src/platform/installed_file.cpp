/*
 * Opens a file at a path, holds it to an expected size and reads it through the one descriptor
 * taken then. Open refuses anything but a regular file of exactly that size, and both ways of
 * reading stay within it. The object owns the descriptor: a move hands it on, and the last holder
 * closes it.
 */
#include "platform/installed_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/files.h"
#include "platform/posix_io.h"

namespace tessaron::platform {

namespace {

// Wrapping ErrNotAsInstalled lets a caller tell a file that differs from a system call that
// failed, which keeps its systemError.
Error notAsInstalled(const std::string& path, std::string_view what) {
  return Error::wrap(fmt::format("{}: {}", path, what), ErrNotAsInstalled);
}

}  // namespace

Result<InstalledFile> InstalledFile::open(const std::string& path, std::int64_t size) {
#ifdef _WIN32
  auto opened = openRegularFile(path, O_RDONLY);
  if (!opened) {
    if (is(opened.error(), ErrNotRegular)) return failure(notAsInstalled(path, "not a regular file"));
    return failure(opened.error());
  }
  int fd = *opened;
  struct _stat64 st;
  if (::_fstat64(fd, &st) != 0) {
    // Kept before the close, which may overwrite errno.
    int e = errno;
    ::_close(fd);
    return failure(systemError("stat", path, e));
  }
#else
  // Not blocking: a pipe or a device at the name would otherwise hold the
  // open (or the first read) for as long as no one writes to it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // O_NOFOLLOW turns a link at the last step of the path into ELOOP.
    if (errno == ELOOP) return failure(notAsInstalled(path, "a link where a file was installed"));
    return failure(systemError("open", path, errno));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return failure(systemError("stat", path, e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return failure(notAsInstalled(path, S_ISDIR(st.st_mode) ? "a folder where a file was installed" : "not a regular file"));
  }
#endif
  if (static_cast<std::int64_t>(st.st_size) != size) {
    ::close(fd);
    return failure(notAsInstalled(path, fmt::format("{} bytes where {} were installed", static_cast<std::int64_t>(st.st_size), size)));
  }
  return InstalledFile(fd, size, path);
}

InstalledFile::InstalledFile(InstalledFile&& other) noexcept : fd_(other.fd_), size_(other.size_), path_(std::move(other.path_)) {
  // -1 means nothing to close; without it both objects would close the same descriptor.
  other.fd_ = -1;
}

InstalledFile& InstalledFile::operator=(InstalledFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

InstalledFile::~InstalledFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InstalledFile::readAt(std::int64_t offset, char* buf, std::size_t n) const {
  // Subtracting keeps offset + n from overflowing. With 100 bytes, offset 90 takes n = 10 but not
  // 11.
  if (offset < 0 || offset > size_ || static_cast<std::int64_t>(n) > size_ - offset) return false;
#ifdef _WIN32
  if (::_lseeki64(fd_, offset, SEEK_SET) < 0) return false;
#endif
  std::size_t got = 0;
  while (got < n) {
#ifdef _WIN32
    // _read counts in 32 bits, so a large request goes in pieces of at most 1 GiB.
    int r = ::_read(fd_, buf + got, static_cast<unsigned>(std::min<std::size_t>(n - got, 1 << 30)));
#else
    ssize_t r = ::pread(fd_, buf + got, n - got, offset + static_cast<std::int64_t>(got));
#endif
    if (r < 0 && errno == EINTR) continue;
    // An end here means the file shrank after it was opened; buf may then be partly filled.
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

Status InstalledFile::readAll(const Scope& scope, std::size_t piece, const std::function<Status(std::string_view)>& each) const {
#ifdef _WIN32
  if (::_lseeki64(fd_, 0, SEEK_SET) < 0) return failure(systemError("seek", path_, errno));
#else
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  // A small file gets a buffer of its own size, an empty one a single byte that is never used.
  // `piece` must be at least 1.
  piece = static_cast<std::size_t>(std::clamp<std::int64_t>(size_, 1, static_cast<std::int64_t>(piece)));
  auto buf = std::make_unique_for_overwrite<char[]>(piece);
  std::int64_t done = 0;
  while (done < size_) {
    if (scope.cancelled()) return failure(scope.err());
    // With 10 bytes and a piece of 4, full reads ask for 4, 4 and 2; bytes appended since the
    // opening are left out.
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(piece), size_ - done));
#ifdef _WIN32
    int n = ::_read(fd_, buf.get(), static_cast<unsigned>(want));
#else
    ssize_t n = ::pread(fd_, buf.get(), want, done);
#endif
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(systemError("read", path_, errno));
    if (n == 0) return failure(notAsInstalled(path_, fmt::format("it ended after {} of its {} bytes", done, size_)));
    // The view points into the buffer the next read overwrites, so `each` must copy what it keeps.
    // Its failure ends the reading and is passed on.
    if (auto r = each(std::string_view(buf.get(), static_cast<std::size_t>(n))); !r) return r;
    done += n;
  }
  return {};
}

}  // namespace tessaron::platform
