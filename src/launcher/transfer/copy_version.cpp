// Copying a version folder, so a game can be moved to another disk.
#include "launcher/transfer/copy_version.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

#include "launcher/transfer/install_record.h"
#include "launcher/transfer/unpack_folders.h"
#include "platform/files.h"
#include "platform/posix_io.h"

namespace tessaron::launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBuf = 1 << 20;

// Copies from the current position of `in` to its end, and leaves both descriptors open for the
// caller to close. Cancellation is checked before each block, so a large file stops partway.
Status copyFile(const Scope& scope, int in, int out, const std::string& name, char* buf, const std::function<void(std::int64_t)>& copied) {
  for (;;) {
    if (scope.cancelled()) return failure(scope.err());
    auto n = ::read(in, buf, kBuf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(unpackFailure(name, errno));
    if (n == 0) break;
    // A write may take fewer bytes than asked: if 1048576 were read and 1000000 written, `off`
    // becomes 1000000 and the next pass writes the other 48576.
    for (std::size_t off = 0; off < static_cast<std::size_t>(n);) {
      auto w = ::write(out, buf + off, static_cast<std::size_t>(n) - off);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return failure(unpackFailure(name, errno));
      off += static_cast<std::size_t>(w);
    }
    if (copied) copied(n);
  }
  // On the disk before the game's record names the new place.
  if (::fsync(out) != 0) return failure(unpackFailure(name, errno));
  return {};
}

}  // namespace

// Copies what the install record of `from` lists, plus its folders; files the record doesn't name
// stay behind. A failure or cancellation returns at once and leaves what was already copied in
// `to`.
Status copyVersion(const Scope& scope, const std::string& from, const std::string& to, const std::function<void(std::int64_t)>& copied) {
  auto rec = ReadInstall(from);
  if (!rec) return failure(rec.error());
  if (auto r = platform::makeDirs(to, 0755); !r) return r;
  auto folders = UnpackFolders::open(to);
  if (!folders) return failure(folders.error());
  // Folders as found, so an empty one the game expects is there too.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(platform::fsPath(from), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code tc;
    // `is_directory` follows links, so without the first test a link to a folder would become a
    // real folder here. Links are made from the record further down.
    if (it->is_symlink(tc) || !it->is_directory(tc)) continue;
    std::string rel = platform::fsText(it->path().lexically_relative(platform::fsPath(from)));
#ifdef _WIN32
    std::replace(rel.begin(), rel.end(), '\\', '/');
#endif
    if (auto r = (*folders)->ensure(rel); !r) return r;
  }
  // A failed step also ends the loop, so only `ec` tells a full walk from a broken one.
  if (ec) return failure(Error::make(fmt::format("the folder {} can't be read: {}", from, ec.message())));
  auto buf = std::make_unique_for_overwrite<char[]>(kBuf);
  for (const auto& f : rec->Files) {
    int in = platform::openPath(platform::joinPath(from, f.Path), O_RDONLY | O_CLOEXEC | O_BINARY);
    if (in < 0) return failure(unpackFailure(f.Path, errno));
    auto out = (*folders)->createFile(f.Path, f.Exec);
    if (!out) {
      ::close(in);
      return failure(out.error());
    }
    auto st = copyFile(scope, in, *out, f.Path, buf.get(), copied);
    ::close(in);
    // Closing can report a late write error; it counts only when the copy itself succeeded, so the
    // first error is kept.
    if (::close(*out) != 0 && st) st = failure(unpackFailure(f.Path, errno));
    if (!st) return st;
  }
  for (const auto& l : rec->Links)
    if (auto r = (*folders)->link(l.Path, l.Target); !r) return r;
  // Written last, so the record reaches `to` only after every listed file and link is in place.
  return WriteInstall(to, *rec);
}

}  // namespace tessaron::launcher
