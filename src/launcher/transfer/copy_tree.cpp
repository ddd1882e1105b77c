/*
 * Copies a folder tree entry by entry to another place, and reads both trees to compare them. Both
 * jobs walk the source in the same way: top names with the given prefix are passed over, and paths
 * are kept relative to the source, so that they name the same place below the target. Entries of
 * the copy are made through one UnpackFolders object, which is opened after the target folder
 * exists. File bytes pass through buffers of kBuf bytes, with a cancel looked for before each
 * round. The first error ends a copy and leaves what was already made in place.
 */
#include "launcher/transfer/copy_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "launcher/transfer/unpack_folders.h"
#include "platform/files.h"
#include "platform/posix_io.h"

namespace tessaron::launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBuf = 1 << 20;

// Works on the text of the paths alone, without asking the disk, so a link in the path is not
// resolved: "/g/a/v1/x" with the base "/g/a" gives "v1/x".
std::string relative(const fs::path& p, const std::string& base) {
  std::string rel = platform::fsText(p.lexically_relative(platform::fsPath(base)));
#ifdef _WIN32
  // Callers name paths with '/' in `checkedElsewhere`, so a backslash left here would make the
  // lookup in sameBytes miss.
  std::replace(rel.begin(), rel.end(), '\\', '/');
#endif
  return rel;
}

// The test for an empty prefix is needed: every name starts with the empty text, so without it the
// whole tree would be passed over.
bool skipped(const std::string& rel, const std::string& prefix) { return !prefix.empty() && rel.compare(0, prefix.size(), prefix) == 0; }

Error failed(std::string_view op, const std::string& path, int e) { return platform::systemError(op, path, e); }

// A regular file opened for reading: never through a link, never waiting on
// a pipe planted at the name.
Result<int> openSource(const std::string& path, struct stat* st) {
  int fd = platform::openPath(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_BINARY);
  if (fd < 0) return failure(failed("open", path, errno));
  // Asks the open descriptor, not the path, so the answer holds for the very file that will be
  // read, even if the name is swapped afterwards.
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    ::close(fd);
    // Wraps ErrNotRegular so that copyTree can tell this case from a real failure and leave the
    // entry out instead of stopping.
    return failure(Error::wrap(fmt::format("open {}: {}", path, platform::ErrNotRegular.text()), platform::ErrNotRegular));
  }
#ifndef _WIN32
  // O_NONBLOCK was only wanted for the open itself; the reads that follow are ordinary blocking
  // ones.
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
#endif
  return fd;
}

// `buf` must hold at least kBuf bytes. Neither descriptor is closed here; that stays with the
// caller, on failure too.
Status copyBytes(const Scope& scope, int in, int out, const std::string& name, char* buf, const std::function<void(std::int64_t)>& copied) {
  for (;;) {
    if (scope.cancelled()) return failure(scope.err());
    auto n = ::read(in, buf, kBuf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(failed("read", name, errno));
    if (n == 0) break;
    // A write may take less than it was given: with 1000 bytes read and 600 taken, the next round
    // writes the 400 from offset 600.
    for (std::size_t off = 0; off < static_cast<std::size_t>(n);) {
      auto w = ::write(out, buf + off, static_cast<unsigned>(static_cast<std::size_t>(n) - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return failure(failed("write", name, errno));
      off += static_cast<std::size_t>(w);
    }
    if (copied) copied(n);
  }
  // On the disk before the game's record names the new place.
  if (::fsync(out) != 0) return failure(failed("sync", name, errno));
  return {};
}

// Reads as much as `want` asks, short only at the end of the file.
Result<std::size_t> readFull(int fd, char* buf, std::size_t want, const std::string& name) {
  // A single read may come back short before the end of the file. Filling the buffer keeps the two
  // files in sameBytes at the same offset, where differing short reads would look like a
  // difference.
  std::size_t got = 0;
  while (got < want) {
    auto n = ::read(fd, buf + got, static_cast<unsigned>(want - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(failed("read", name, errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

// Has no way to report an error: the walk stops at the first folder it can't read and the sum so
// far is the answer, 0 for a folder that doesn't exist.
std::int64_t treeBytes(const std::string& dir) {
  std::int64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(platform::fsPath(dir), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code tc;
    if (it->symlink_status(tc).type() == fs::file_type::regular) total += static_cast<std::int64_t>(it->file_size(tc));
  }
  return total;
}

// The walk names a folder before what is in it, so ensure has made each folder by the time its
// files and links are created.
Status copyTree(const Scope& scope, const std::string& from, const std::string& to, const std::string& skipPrefix,
                const std::function<void(std::int64_t)>& copied, std::vector<std::string>& leftOut) {
  if (auto r = platform::makeDirs(to, 0755); !r) return r;
  auto folders = UnpackFolders::open(to);
  if (!folders) return failure(folders.error());
  auto buf = std::make_unique_for_overwrite<char[]>(kBuf);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(platform::fsPath(from), ec), end; !ec && it != end; it.increment(ec)) {
    std::string rel = relative(it->path(), from);
    if (it.depth() == 0 && skipped(rel, skipPrefix)) {
      // Without this the walk would still go into the folder, and its entries, no longer at depth
      // 0, would be copied.
      it.disable_recursion_pending();
      continue;
    }
    std::string path = platform::fsText(it->path());
    std::error_code tc;
    // Looks at the entry itself, so a link to a folder counts as a link and is made again as one.
    auto type = it->symlink_status(tc).type();
    if (type == fs::file_type::directory) {
      if (auto r = (*folders)->ensure(rel); !r) return r;
    } else if (type == fs::file_type::symlink) {
      auto target = platform::readLink(path);
      if (!target) return failure(Error::make(fmt::format("the link {} can't be read", path)));
      if (auto r = (*folders)->link(rel, *target); !r) return r;
    } else if (type == fs::file_type::regular) {
      struct stat st {};
      auto in = openSource(path, &st);
      if (!in && is(in.error(), platform::ErrNotRegular)) {
        leftOut.push_back(rel);  // swapped for something else meanwhile
        continue;
      }
      if (!in) return failure(in.error());
#ifdef _WIN32
      bool exec = false;
#else
      // Of the source's permissions, only the owner's execute bit is passed on.
      bool exec = (st.st_mode & S_IXUSR) != 0;
#endif
      auto out = (*folders)->createFile(rel, exec);
      if (!out) {
        ::close(*in);
        return failure(out.error());
      }
      auto done = copyBytes(scope, *in, *out, rel, buf.get(), copied);
      ::close(*in);
      // A failed close can be the first sign of a failed write, so it counts as a failure, but it
      // doesn't replace an earlier error from copyBytes.
      if (::close(*out) != 0 && done) done = failure(failed("close", rel, errno));
      if (!done) return done;
    } else {
      leftOut.push_back(rel);
    }
  }
  // The loop also ends when the walk itself fails; without this check a tree read only in part
  // would pass as a full copy.
  if (ec) return failure(Error::make(fmt::format("the folder {} can't be read: {}", from, ec.message())));
  return {};
}

// Walks `from` alone, so extra files below `to` go unnoticed, and links and folders are not
// compared.
Status sameBytes(const Scope& scope, const std::string& from, const std::string& to, const std::string& skipPrefix,
                 const std::set<std::string>& checkedElsewhere) {
  auto a = std::make_unique_for_overwrite<char[]>(kBuf);
  auto b = std::make_unique_for_overwrite<char[]>(kBuf);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(platform::fsPath(from), ec), end; !ec && it != end; it.increment(ec)) {
    std::string rel = relative(it->path(), from);
    if (it.depth() == 0 && skipped(rel, skipPrefix)) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code tc;
    if (it->symlink_status(tc).type() != fs::file_type::regular || checkedElsewhere.contains(rel)) continue;
    struct stat sa {
    }, sb{};
    auto ina = openSource(platform::fsText(it->path()), &sa);
    if (!ina) continue;  // not a file any more: it was left out of the copy
    auto inb = openSource(platform::joinPath(to, rel), &sb);
    if (!inb) {
      ::close(*ina);
      return failure(Error::make(fmt::format("{} is missing from the copy", rel)));
    }
    Status same;
    // A difference in size settles it without reading: `same` is then a failure and the loop below
    // doesn't run.
    if (sa.st_size != sb.st_size) same = failure(Error::make(fmt::format("{} has another size in the copy", rel)));
    while (same) {
      if (scope.cancelled()) {
        same = failure(scope.err());
        break;
      }
      auto na = readFull(*ina, a.get(), kBuf, rel);
      auto nb = readFull(*inb, b.get(), kBuf, rel);
      if (!na || !nb) {
        same = failure(!na ? na.error() : nb.error());
        break;
      }
      // The lengths are compared first, so memcmp looks only at bytes that both reads filled.
      if (*na != *nb || std::memcmp(a.get(), b.get(), *na) != 0) {
        same = failure(Error::make(fmt::format("{} differs in the copy", rel)));
        break;
      }
      // Both files ended together. Two equal files of 1.5 MiB take three rounds: 1 MiB, 0.5 MiB
      // and 0 bytes.
      if (*na == 0) break;
    }
    ::close(*ina);
    ::close(*inb);
    if (!same) return same;
  }
  if (ec) return failure(Error::make(fmt::format("the folder {} can't be read: {}", from, ec.message())));
  return {};
}

}  // namespace tessaron::launcher
