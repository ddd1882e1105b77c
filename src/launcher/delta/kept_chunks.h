// What a version kept to go back to holds of a file it no longer has whole:
// the chunks of it that the new version's file of the same name lacks, each
// named by its digest, in the version's folder under ".tessaron-kept/", and
// a list of the files so kept (one JSON line each, flushed before the whole
// file goes). With the new version's file and the version's chunk index, the
// file is made again, byte for byte, offline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tessaron::launcher::delta {

inline constexpr const char* kKeptFolder = ".tessaron-kept";

struct KeptFile {
  std::string Path;
  std::int64_t Size = 0;
  std::string SHA256;
  template <class F>
  void fields(F&& f) {
    f("path", Path);
    f("size", Size);
    f("sha256", SHA256);
  }
};

class KeptChunks {
 public:
  explicit KeptChunks(std::string versionDir);
  // Keeps a chunk's bytes (on the disk before the file they come from goes).
  Status put(std::string_view id, std::string_view bytes);
  // A kept chunk's bytes when they are the chunk `id` of `size` bytes.
  std::optional<std::string> get(const std::string& id, std::int64_t size) const;
  // Notes that the file is kept as chunks, flushed to the disk.
  Status noteFile(const KeptFile& f);
  // The files kept as chunks (a line cut short by a crash is no file).
  std::vector<KeptFile> files() const;
  // The bytes the kept chunks take.
  std::int64_t bytes() const;
  // Everything kept goes (the version is whole again).
  void clear();

 private:
  std::string dir_;
};

}  // namespace tessaron::launcher::delta
