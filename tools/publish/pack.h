// Packing a folder into a deterministic .tar.gz that the launcher accepts.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
#include "launcher/release/manifest.h"

namespace tessaron::publish {

struct PackOptions {
  std::string dir;   // the folder to pack
  std::string exec;  // the program to start, relative to the folder
  std::string out;   // the .tar.gz to write
  std::string url;   // the package's address in the release (default: the file's name)
  int level = 1;     // gzip compression level, 0 to 3
  // Instead of a folder, one program packed at the top under its own name (a
  // launcher package); `exec` defaults to that name.
  std::string program = {};
  // A chunk store to add the package's files to (made when missing), so
  // that launchers fetch only the chunks they don't have; empty for none.
  std::string store = {};
  // The index's address in the release (default: its path relative to the
  // package's folder), and the chunks' zstd level.
  std::string indexURL = {};
  int chunkLevel = 9;
  // The store's chunks laid into packs (the release's "packs" member)
  // rather than kept as loose files (its "chunks" member); packs of at most
  // `packLimit` bytes (16 MiB; less only in tests).
  bool packs = false;
  std::int64_t packLimit = 16LL << 20;
  // A paid game: the headers written beside the store keep its index,
  // release file and package out of shared caches.
  bool paid = false;
};

// Sorted entries, fixed times and owners, modes kept. Answers the release's
// description of the package; refuses what the launcher would refuse.
Result<launcher::Package> pack(const PackOptions& o);

}  // namespace tessaron::publish
