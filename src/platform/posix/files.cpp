/*
 * Wraps POSIX file calls so that most failures come back as an Error holding the operation, the
 * path and the system's text. systemError builds most of these and ties some to errors a caller
 * can match. Replacing a file whole runs through tempNameFor, renameFile and syncDir in that
 * order. Functions that answer an int hand over an open descriptor, which the caller must close.
 * The only state kept between calls is the counter behind the temporary names.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tessaron::platform {

// Takes the error number as an argument since a cleanup call such as close may overwrite errno;
// callers that clean up first save it. An error number outside the three groups gives an error
// that matches none of the named ones.
Error systemError(std::string_view op, std::string_view path, int err) {
  std::string text = fmt::format("{} {}: {}", op, path, std::strerror(err));
  if (err == ENOENT) return Error::wrap(std::move(text), ErrNotExist);
  if (err == ENOSPC || err == EDQUOT) return Error::wrap(std::move(text), ErrDiskFull);
  if (err == EACCES || err == EPERM) return Error::wrap(std::move(text), ErrPermission);
  return Error::make(std::move(text));
}

// An empty `a` gives `b` alone, so a relative name stays relative. "/data" and "x" give "/data/x",
// "/" and "x" give "/x".
std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out += '/';
  out += b;
  return out;
}

Result<int> openRegularFile(const std::string& path, int flags, unsigned mode) {
  auto notRegular = [&] { return failure(Error::wrap(fmt::format("open {}: {}", path, ErrNotRegular.text()), ErrNotRegular)); };
  // O_NONBLOCK keeps the open from waiting for a pipe's other end. The kind is then checked on the
  // descriptor, so the answer holds for what was opened even if the name changes meanwhile.
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  // A pipe no one reads refuses a writer that won't wait.
  if (fd < 0 && errno == ENXIO) return notRegular();
  if (fd < 0) return failure(systemError("open", path, errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return notRegular();
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

Result<std::string> readFile(const std::string& path, std::size_t limit) {
  auto opened = openRegularFile(path, O_RDONLY);
  if (!opened) return failure(opened.error());
  int fd = *opened;
  std::string out;
  char buf[65536];
  // One byte past the limit is read so that a caller can tell a file that is too long: with a
  // limit of 64, a file of 100 bytes gives 65. SIZE_MAX stays as it is because adding one would
  // wrap to zero and read nothing.
  const std::size_t most = limit == SIZE_MAX ? limit : limit + 1;
  while (out.size() < most) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, most - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return failure(systemError("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Calls itself on the parent until it meets a folder that exists, then makes the missing ones on
// the way back: with only "/a" there, "/a/b/c" makes "/a/b" first.
Status makeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return failure(Error::make("mkdir: empty path"));
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return failure(systemError("mkdir", path, ENOTDIR));
  }
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    std::string parent = path.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') parent.pop_back();
    if (!parent.empty()) {
      if (auto r = makeDirs(parent, mode); !r) return r;
    }
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int e = errno;
    // Another process may have made the folder since the check above, and a path ending in a slash
    // was just made as its own parent. Both count as success.
    if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return failure(systemError("mkdir", path, e));
  }
  return {};
}

bool cloneFile(int from, int to) {
#ifdef FICLONE
  return ::ioctl(to, FICLONE, from) == 0;
#else
  (void)from;
  (void)to;
  return false;
#endif
}

// Finds out by cloning one throwaway file onto another in `dir`; any step that fails answers
// false.
bool clonesFiles(const std::string& dir) {
  std::string a = tempNameFor(joinPath(dir, ".tessaron-clone")), b = tempNameFor(joinPath(dir, ".tessaron-clone"));
  int from = ::open(a.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int to = from < 0 ? -1 : ::open(b.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool shares = false;
  if (to >= 0) {
    char block[4096] = {1};
    shares = ::write(from, block, sizeof block) == static_cast<ssize_t>(sizeof block) && cloneFile(from, to);
  }
  if (to >= 0) ::close(to);
  if (from >= 0) ::close(from);
  ::unlink(a.c_str());
  ::unlink(b.c_str());
  return shares;
}

// Flushes the folder's entries, without which a rename in it may not outlast a crash. EINVAL is
// let pass: fsync gives it where syncing isn't supported.
Status syncDir(const std::string& path) {
  int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failure(systemError("open", path, errno));
  int rc = ::fsync(fd);
  int e = errno;
  ::close(fd);
  if (rc != 0 && e != EINVAL) return failure(systemError("sync", path, e));
  return {};
}

// The name lies beside `path`, so the later rename stays in one folder. The process id and the
// counter keep processes and threads from sharing a name.
std::string tempNameFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return fmt::format("{}.tmp-{}-{}", path, ::getpid(), counter.fetch_add(1));
}

Status writeFileAtomic(const std::string& path, std::string_view content, unsigned mode) {
  std::string tmp = tempNameFor(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return failure(systemError("open", tmp, errno));
  auto fail = [&](const char* op, int e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return failure(systemError(op, tmp, e));
  };
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write", errno);
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  // The content must be on disk before the rename, or a crash could leave `path` naming an
  // incomplete file.
  if (::fsync(fd) != 0) return fail("sync", errno);
  // `fail` is not used here, as it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return failure(systemError("close", tmp, e));
  }
  if (auto r = renameFile(tmp, path); !r) {
    ::unlink(tmp.c_str());
    return r;
  }
  auto slash = path.find_last_of('/');
  // An error from here comes after the rename, so `path` already holds the new content. For "/x"
  // the slash itself is kept, giving "/".
  return syncDir(slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash));
}

Status renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int e = errno;
    return failure(Error::make(fmt::format("rename {} {}: {}", from, to, std::strerror(e))));
  }
  return {};
}

// Looks at the name itself, so a link with a missing target exists.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Works on the text without following links: "/a/b/../c/" gives "/a/c", whether or not it exists.
Result<std::string> absolutePath(const std::string& path) {
  if (path.empty()) return failure(Error::make("the folder's name is empty"));
  std::error_code ec;
  auto p = std::filesystem::absolute(path, ec);
  if (ec) return failure(Error::make(fmt::format("{}: {}", path, ec.message())));
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

Result<std::uint64_t> freeSpace(const std::string& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return failure(systemError("statvfs", path, errno));
  // f_bavail leaves out blocks reserved for root and counts in units of f_frsize. The cast comes
  // first so that the product is made in 64 bits.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

bool sameVolume(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// A link is described as itself, so it is not a regular file. The last value is the owner's
// execute bit, not whether this process may run the file.
std::optional<FileFacts> fileFacts(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileFacts{S_ISREG(st.st_mode), static_cast<std::int64_t>(st.st_size), (st.st_mode & S_IXUSR) != 0};
}

std::optional<std::string> readLink(const std::string& path) {
  std::string target(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0) return std::nullopt;
  // readlink writes no ending zero, so the count it returns sets the length.
  target.resize(static_cast<std::size_t>(n));
  return target;
}

Result<int> createPrivateFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failure(systemError("open", path, errno));
  // The umask can only take bits away, but a file made by another's rules must not keep more.
  if (::fchmod(fd, 0600) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return failure(systemError("chmod", path, e));
  }
  return fd;
}

}  // namespace tessaron::platform
