/*
 * Puts a chunk's bytes under a temporary name beside its target and renames it once they are
 * written, and gives a kept chunk back only when length and digest match. A write, sync, close or
 * rename that fails removes the temporary and returns an error. The fetched count is looser: it is
 * written in place, and reads as 0 when missing or malformed.
 */
#include "launcher/delta/chunk_files.h"

#include <cerrno>
#include <filesystem>

#include "common/text.h"
#include "launcher/release/crypto.h"
#include "platform/files.h"
#include "platform/posix_io.h"

namespace tessaron::launcher::delta {

namespace {

void drop(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(platform::fsPath(path), ec);
}

}  // namespace

Status writeChunkFile(const std::string& path, std::string_view bytes, bool sync) {
  // The random part keeps two writers of one chunk apart, and O_EXCL makes a clash fail rather
  // than share a file.
  std::string tmp = path + "." + hexLower(randomBytes(6)) + ".tmp";
  int fd = platform::openPath(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_BINARY, 0644);
  if (fd < 0) return failure(platform::systemError("create", tmp, errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because the close and the removal may change errno before the message is
      // made.
      int e = errno;
      ::close(fd);
      drop(tmp);
      return failure(platform::systemError("write", tmp, e));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (sync && ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    drop(tmp);
    return failure(platform::systemError("sync", tmp, e));
  }
  if (::close(fd) != 0) {
    int e = errno;
    drop(tmp);
    return failure(platform::systemError("close", tmp, e));
  }
  if (auto r = platform::renameFile(tmp, path); !r) {
    drop(tmp);
    return r;
  }
  return {};
}

std::optional<std::string> readKeptChunk(const std::string& path, std::string_view id, std::int64_t size) {
  // Room for one byte past `size`, so a longer file can't pass for an exact one cut at the limit.
  auto data = platform::readFile(path, static_cast<std::size_t>(size) + 1);
  if (!data || static_cast<std::int64_t>(data->size()) != size || hexLower(sha256(*data)) != id) return std::nullopt;
  return std::move(*data);
}

namespace {
constexpr const char* kFetchedName = ".fetched";
}

std::int64_t readFetchedCount(const std::string& dir) {
  auto text = platform::readFile(platform::joinPath(dir, kFetchedName), 32);
  if (!text) return 0;
  auto n = parseUint64(trimSpace(*text));
  // Below 2^62 the cast can't turn negative, and a caller has room to add to the count.
  return n && *n < (1ULL << 62) ? static_cast<std::int64_t>(*n) : 0;
}

void writeFetchedCount(const std::string& dir, std::int64_t bytes) {
  int fd =
      platform::openPath(platform::joinPath(dir, kFetchedName), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_BINARY | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  std::string text = std::to_string(bytes);
  if (::write(fd, text.data(), static_cast<unsigned>(text.size())) < 0) {
    // Only a count: the status says less.
  }
  ::close(fd);
}

}  // namespace tessaron::launcher::delta
