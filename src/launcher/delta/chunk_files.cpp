/*
 * Writes a chunk beside its final name and renames it into place, and reads one back only if size
 * and digest both match. Each failure after the temporary file is created tries to remove it.
 */
#include "launcher/delta/chunk_files.h"

#include <cerrno>
#include <filesystem>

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

Status writeChunkFile(const std::string& path, std::string_view bytes) {
  // The random part, with O_EXCL below, keeps two writers of the same chunk out of each other's
  // file.
  std::string tmp = path + "." + hexLower(randomBytes(6)) + ".tmp";
  int fd = platform::openPath(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_BINARY, 0644);
  if (fd < 0) return failure(platform::systemError("create", tmp, errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because closing and removing the file can overwrite errno.
      int e = errno;
      ::close(fd);
      drop(tmp);
      return failure(platform::systemError("write", tmp, e));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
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
  // One byte beyond `size` is allowed for, so a longer file isn't cut to a length that looks
  // right.
  auto data = platform::readFile(path, static_cast<std::size_t>(size) + 1);
  if (!data || static_cast<std::int64_t>(data->size()) != size || hexLower(sha256(*data)) != id) return std::nullopt;
  return std::move(*data);
}

}  // namespace tessaron::launcher::delta
