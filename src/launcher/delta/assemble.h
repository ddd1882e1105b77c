// Making a version folder from a chunk index: files the installed versions
// already hold are cloned or copied, the others put together from chunks
// held here or fetched, and every file checked against the index's digest.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/scope.h"
#include "launcher/delta/chunk_fetch.h"
#include "launcher/delta/chunk_index.h"
#include "launcher/transfer/install_record.h"

namespace tessaron::launcher::delta {

// An installed version whose bytes may be used: its folder, its install
// record and, when one was kept, the chunk index it was made from.
struct Seed {
  std::string dir;
  InstallRecord record;
  std::optional<ChunkIndex> index;
  // Cut its files when no index was kept (reading them all); otherwise only
  // its whole files are used.
  bool cut = false;
};

// What a round of fetching is about to fetch: the bytes that will come over
// the network, how many chunks, and the bytes they make (kept as they are
// until the version is in).
struct Plan {
  std::int64_t bytes = 0;
  std::int64_t chunks = 0;
  std::int64_t unpacked = 0;
};

// The checked bytes of an installed chunk, for patches made from it.
using BaseFunc = std::function<std::optional<std::string>(const std::string& id)>;

struct AssembleJob {
  const ChunkIndex* index = nullptr;
  std::string staging;  // an empty folder
  std::vector<Seed> seeds;
  std::string chunkDir;  // fetched chunks, kept across attempts
  // Fetches chunks into chunkDir.
  std::function<Result<FetchCount>(const std::vector<ChunkWant>&, const BaseFunc& base)> fetch;
  // Called before each round of fetching.
  std::function<void(const Plan&)> planned;
  // Called with the source's path once a file is cloned, before the clone
  // is checked (a seam for tests: a source changed after its clone).
  std::function<void(const std::string& source)> afterClone;
};

struct Assembled {
  InstallRecord record;
  std::int64_t fetchedBytes = 0;  // by this attempt
  std::int64_t fetchedChunks = 0;
  std::int64_t patchedChunks = 0;  // of them, made from patches
  std::int64_t keptChunks = 0;     // fetched by an earlier attempt
  std::int64_t reusedBytes = 0;    // bytes taken from the installed versions
};

Result<Assembled> assemble(const Scope& scope, const AssembleJob& job);

}  // namespace tessaron::launcher::delta
