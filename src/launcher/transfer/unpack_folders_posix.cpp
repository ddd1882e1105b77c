/*
 * Creates the folders, files and links of an unpacked package relative to open directory
 * descriptors, not by full paths. Each creation first gets its parent's descriptor from one
 * private walk, which opens or makes each path part in turn and refuses links. Recently used
 * folders stay open in a small list, so that further files in the same folder skip the walk. The
 * object owns the root and the listed descriptors, while a created file's descriptor passes to the
 * caller.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>

#include "common/text.h"
#include "launcher/errors/errors.h"
#include "launcher/transfer/package_rules.h"
#include "launcher/transfer/unpack_folders.h"
#include "platform/files.h"

namespace tessaron::launcher {

Error unpackFailure(std::string_view name, int e) {
  // A used-up quota counts as a full disk as well.
  if (e == ENOSPC || e == EDQUOT) return Error::wrap(fmt::format("{}: {}", quote(name), std::strerror(e)), platform::ErrDiskFull);
  return withDetail(ErrUnsafePackage, fmt::format("{}: {}", quote(name), std::strerror(e)));
}

namespace {

// The part after the last slash: a/b/c gives c, and c stays c. The result points into the
// argument's text.
std::string_view baseOf(std::string_view name) {
  auto slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

template <class... Args>
Error unsafe(fmt::format_string<Args...> f, Args&&... args) {
  return withDetail(ErrUnsafePackage, fmt::format(f, std::forward<Args>(args)...));
}

// Open folders below the destination, opened without following links.
class PosixFolders final : public UnpackFolders {
 public:
  explicit PosixFolders(int root) : root_(root) {}
  ~PosixFolders() override {
    ::close(root_);
    for (auto& [path, fd] : open_) ::close(fd);
  }

  Status ensure(std::string_view rel) override {
    // The descriptor is not needed here and must not be closed: it belongs to the list or is the
    // root.
    if (auto r = folder(rel); !r) return failure(r.error());
    return {};
  }

  Status link(const std::string& name, const std::string& target) override {
    auto dir = folder(folderOf(name));
    if (!dir) return failure(dir.error());
    std::string base(baseOf(name));
    // The target is stored as text and not resolved; a name already taken fails with EEXIST.
    if (::symlinkat(target.c_str(), *dir, base.c_str()) != 0) return failure(unpackFailure(name, errno));
    return {};
  }

  Result<int> createFile(const std::string& name, bool exec) override {
    auto dir = folder(folderOf(name));
    if (!dir) return failure(dir.error());
    std::string base(baseOf(name));
    // The umask applies to this mode: with 077 a program starts as 0700 instead of 0755, which the
    // fchmod below puts right.
    int fd = ::openat(*dir, base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, exec ? 0755 : 0644);
    if (fd < 0) return failure(unpackFailure(name, errno));
    // The umask may have taken bits the file must have; a program that
    // kept a narrower mode than its package says would fail only later.
    if (::fchmod(fd, exec ? 0755 : 0644) != 0) {
      // close may change errno, so the value is kept first.
      int e = errno;
      ::close(fd);
      return failure(unpackFailure(name, e));
    }
    return fd;
  }

 private:
  // The folder `rel` (made when missing), never through a link.
  Result<int> folder(std::string_view rel) {
    if (rel.empty() || rel == ".") return root_;
    std::string key(rel);
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (it->first == key) {
        // Moves the entry to the front without copying, so the back holds the folder unused the
        // longest.
        open_.splice(open_.begin(), open_, it);
        return open_.front().second;
      }
    }
    int fd = root_;
    // True once fd was opened by this walk and must be closed on leaving it; root_ must stay open.
    bool own = false;
    std::size_t start = 0;
    for (;;) {
      auto slash = rel.find('/', start);
      std::string part(rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      // O_NOFOLLOW guards only the last part of a path, so each part is opened alone, relative to
      // the one before: for a/b/c first a, then b in a, then c in b.
      int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT) {
        // EEXIST is let through: the second open then judges what is there.
        if (::mkdirat(fd, part.c_str(), 0755) != 0 && errno != EEXIST) {
          int e = errno;
          if (own) ::close(fd);
          return failure(unpackFailure(rel, e));
        }
        next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (next < 0) {
        int e = errno;
        struct stat st;
        // The error code alone does not tell a link from a file, as both can give ENOTDIR, so the
        // name itself is looked at. This needs fd, which is therefore closed only afterwards.
        bool link = ::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        bool other = !link && (e == ENOTDIR || e == ELOOP);
        if (own) ::close(fd);
        if (link) return failure(unsafe("{} passes through a link", quote(rel)));
        if (other) return failure(unsafe("{} is a file where a directory is needed", quote(rel)));
        return failure(platform::systemError("open", std::string(rel), e));
      }
      if (own) ::close(fd);
      fd = next;
      own = true;
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    open_.emplace_front(key, fd);
    // The 65th folder closes the one at the back; the new one is at the front, so the descriptor
    // returned stays open.
    if (open_.size() > 64) {
      ::close(open_.back().second);
      open_.pop_back();
    }
    return fd;
  }

  int root_;
  std::list<std::pair<std::string, int>> open_;
};

}  // namespace

Result<std::unique_ptr<UnpackFolders>> UnpackFolders::open(const std::string& dest) {
  int root = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return failure(platform::systemError("open", dest, errno));
  return std::unique_ptr<UnpackFolders>(std::make_unique<PosixFolders>(root));
}

}  // namespace tessaron::launcher
