// Adding a package's files to a chunk store while the package is written:
// each file's bytes, read once for both, are cut into chunks, each chunk
// compressed and stored once under its digest, and the package's index
// written beside them once every chunk it names is on the disk.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "launcher/delta/chunk_index.h"

namespace tessaron::publish {

// Store layout: STORE/chunks/ab/abcd….zst and STORE/index/PACKAGE-SHA256.json.zst.
class StoreWriter {
 public:
  static Result<std::unique_ptr<StoreWriter>> open(const std::string& store, int level);
  virtual ~StoreWriter() = default;

  // A file of the package, its bytes given in order through add().
  virtual void beginFile(const std::string& rel, bool exec) = 0;
  virtual Status add(std::string_view bytes) = 0;
  virtual Status endFile() = 0;

  // Once the package is written: waits for its chunks, flushes them to the
  // disk, then writes the index and answers its reference with the address
  // `url` (empty: the index's path relative to `packageDir`).
  virtual Result<launcher::delta::IndexRef> finish(const std::string& packageSHA256, const std::vector<launcher::LinkRecord>& links,
                                                   const std::vector<std::string>& dirs, const std::string& url,
                                                   const std::string& packageDir) = 0;
};

}  // namespace tessaron::publish
