// Adding a package's files to a chunk store: each file cut into chunks, each
// chunk compressed and stored once under its digest, and an index of the
// package written beside them.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "launcher/delta/chunk_index.h"

namespace tessaron::publish {

struct StoreFile {
  std::string rel;     // the name in the package
  std::string source;  // where its bytes are read
  bool exec = false;
};

// Store layout: STORE/chunks/ab/abcd….zst and STORE/index/PACKAGE-SHA256.json.zst.
// Answers the index's reference with the address `url` (empty: the index's
// path relative to `packageDir`).
Result<launcher::delta::IndexRef> addToStore(const std::string& store, const std::string& packageSHA256,
                                             const std::vector<StoreFile>& files, const std::vector<launcher::LinkRecord>& links,
                                             const std::vector<std::string>& dirs, const std::string& url, const std::string& packageDir,
                                             int level);

}  // namespace tessaron::publish
