// Making a version folder from a chunk index, read as a stream so memory does
// not grow with the game: files the installed versions already hold are
// moved (from the version being replaced, on its disk), cloned or copied; the
// others are put together from the chunks of their earlier selves and chunks
// fetched a batch at a time, each batch's chunks removed once nothing later
// needs them. Every file is checked against the index's digest. A changed
// file's earlier self in the version being replaced then keeps only the
// chunks the new file lacks (see kept_chunks.h), so an update needs room for
// what changes and one file at a time, not a second copy of the game.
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
#include "launcher/delta/index_stream.h"
#include "launcher/release/manifest.h"
#include "launcher/transfer/install_record.h"

namespace tessaron::launcher::delta {

// An installed version whose bytes may be used: its folder, its install
// record and, when one was kept, the file of the chunk index it was made
// from (which places its files' chunks without reading them).
struct Seed {
  std::string dir;
  InstallRecord record;
  std::string indexPath;  // empty: none kept
  // Cut the earlier selves of changed files when no index was kept.
  bool cut = false;
  // Its files may be moved into the new version (the version being replaced,
  // on the same disk, that no game plays from): what stays is what differs.
  bool movable = false;
  // What an install that was stopped left (no record): a file at the name
  // the new version gives, of the size it gives, is taken if its bytes are right.
  bool leftover = false;
};

// What the fetching is about to fetch (the first round; a damaged file found
// on the way may add a little): the bytes that will come over the network,
// how many chunks, the bytes they make, and what the new version's files
// take on the disk beyond what is moved or cloned into it.
struct Plan {
  std::int64_t bytes = 0;
  std::int64_t chunks = 0;
  std::int64_t unpacked = 0;
  std::int64_t written = 0;  // files put together from chunks, and copies
  std::int64_t batch = 0;    // the most the fetched chunks hold at once (two batches)
  std::int64_t largest = 0;  // the largest file put together beside its earlier self
  std::int64_t kept = 0;     // what the earlier selves keep of themselves, about
};

// The checked bytes of an installed chunk, for patches made from it.
using BaseFunc = std::function<std::optional<std::string>(const std::string& id)>;

struct AssembleJob {
  std::string indexPath;  // the new version's index, in its stored form
  Package package;        // what it is held to
  // The version, release and package of the install record written into
  // the new version as its files are made.
  InstallRecord head;
  std::string staging;  // an empty folder
  std::vector<Seed> seeds;
  std::string chunkDir;  // fetched chunks, kept across attempts
  // Fetches chunks into chunkDir, under the scope given. Called on a thread
  // of the assembly's own while it makes the batch before (never twice at
  // once); `base` may be called from it.
  std::function<Result<FetchCount>(const Scope&, const std::vector<ChunkWant>&, const BaseFunc& base)> fetch;
  // Called once, before anything is fetched or written; an error (no room
  // for it) ends the assembly.
  std::function<Status(const Plan&)> planned;
  // Called with the source's path once a file is cloned, before the clone
  // is checked (a seam for tests: a source changed after its clone).
  std::function<void(const std::string& source)> afterClone;
  // Called before a file of a movable seed is moved into the staging
  // folder, with both paths; an error and the file is copied instead (a
  // seed that is not the launcher's own notes each move first, so a move
  // stopped half way can be put back).
  std::function<Status(const std::string& from, const std::string& to)> beforeMove;
  // Called with the bytes of each seed file read to check or cut it.
  std::function<void(std::int64_t bytes)> checked;
  // Called with a seed's file at a name the new version has that is not
  // taken whole (not a regular file, or its bytes not the new file's), and why.
  std::function<void(const std::string& path, const std::string& why)> passedOver;
};

struct Assembled {
  std::vector<std::string> dirs;  // the package's folders
  std::int64_t fetchedBytes = 0;  // by this attempt
  std::int64_t fetchedChunks = 0;
  std::int64_t patchedChunks = 0;  // of them, made from patches
  std::int64_t keptChunks = 0;     // fetched by an earlier attempt
  std::int64_t reusedBytes = 0;    // bytes taken from the installed versions
  std::int64_t movedBytes = 0;     // of them, moved rather than copied
};

// How many bytes of chunks one batch fetches before its files are made
// (while the batch before is made: two batches' chunks at most at once).
inline constexpr std::int64_t kBatchBytes = 64LL << 20;

Result<Assembled> assemble(const Scope& scope, const AssembleJob& job);

}  // namespace tessaron::launcher::delta
