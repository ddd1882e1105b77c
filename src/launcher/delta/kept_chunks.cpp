/*
 * Keeps chunks as single files in a folder inside a version's directory, beside an append-only
 * list of files with one JSON object a line. put and get agree on one path per chunk, while
 * noteFile adds to the list and files reads it back. All state is on disk under dir_, and clear
 * removes the lot.
 */
#include "launcher/delta/kept_chunks.h"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/json.h"
#include "launcher/delta/chunk_files.h"
#include "platform/files.h"
#include "platform/posix_io.h"

namespace tessaron::launcher::delta {

namespace fs = std::filesystem;

KeptChunks::KeptChunks(std::string versionDir) : dir_(platform::joinPath(versionDir, kKeptFolder)) {}

Status KeptChunks::put(std::string_view id, std::string_view bytes) {
  // The first two characters of the id name a subfolder, so abcd goes to ab/abcd; get builds the
  // same path.
  std::string folder = platform::joinPath(dir_, std::string(id.substr(0, 2)));
  if (auto r = platform::makeDirs(folder, 0755); !r) return r;
  std::string path = platform::joinPath(folder, std::string(id));
  if (platform::exists(path)) return {};
  return writeChunkFile(path, bytes, true);
}

std::optional<std::string> KeptChunks::get(const std::string& id, std::int64_t size) const {
  if (id.size() < 2) return std::nullopt;
  return readKeptChunk(platform::joinPath(platform::joinPath(dir_, id.substr(0, 2)), id), id, size);
}

Status KeptChunks::noteFile(const KeptFile& f) {
  if (auto r = platform::makeDirs(dir_, 0755); !r) return r;
  // Invalid UTF-8 is replaced rather than thrown on, and line breaks are escaped, so an entry
  // stays on one line.
  std::string line = nlohmann::json{{"path", f.Path}, {"size", f.Size}, {"sha256", f.SHA256}}.dump(
                         -1, ' ', false, nlohmann::json::error_handler_t::replace) +
                     "\n";
  std::string path = platform::joinPath(dir_, "files.jsonl");
  int fd = platform::openPath(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_BINARY | O_NOFOLLOW, 0644);
  if (fd < 0) return failure(platform::systemError("open", path, errno));
  std::string_view left = line;
  while (!left.empty()) {
    auto w = ::write(fd, left.data(), static_cast<unsigned>(left.size()));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      // errno is saved first because close may change it.
      int e = errno;
      ::close(fd);
      return failure(platform::systemError("write", path, e));
    }
    // write may take only part of the line; the loop goes on with the rest.
    left.remove_prefix(static_cast<std::size_t>(w));
  }
  int synced = ::fsync(fd);
  int e = errno;
  ::close(fd);
  if (synced != 0) return failure(platform::systemError("sync", path, e));
  return {};
}

std::vector<KeptFile> KeptChunks::files() const {
  std::vector<KeptFile> out;
  auto text = platform::readFile(platform::joinPath(dir_, "files.jsonl"), 256 << 20);
  if (!text) return out;
  std::size_t at = 0;
  while (at < text->size()) {
    auto end = text->find('\n', at);
    if (end == std::string::npos) break;  // cut short by a crash
    KeptFile f;
    // A line that doesn't parse or has no path is passed over, and the rest still count.
    if (json::read(std::string_view(*text).substr(at, end - at), f) && !f.Path.empty()) out.push_back(std::move(f));
    at = end + 1;
  }
  return out;
}

std::int64_t KeptChunks::bytes() const {
  std::int64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(platform::fsPath(dir_), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code tc;
    // Links are not followed, and the list of files counts toward the total along with the chunks.
    if (it->symlink_status(tc).type() == fs::file_type::regular) total += static_cast<std::int64_t>(it->file_size(tc));
  }
  return total;
}

void KeptChunks::clear() {
  std::error_code ec;
  fs::remove_all(platform::fsPath(dir_), ec);
}

}  // namespace tessaron::launcher::delta
