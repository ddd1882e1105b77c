// The chunk index of a package: every file the package holds, cut into
// chunks named by their digests, every link and folder; and the signed
// release's reference to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "launcher/delta/chunker.h"
#include "launcher/delta/packs.h"
#include "launcher/release/manifest.h"
#include "launcher/transfer/install_record.h"

namespace tessaron::launcher::delta {

inline constexpr std::int64_t kIndexFormat = 1;
// An index larger than this is not read (a million chunks fit well within).
inline constexpr std::int64_t kIndexLimit = 256LL << 20;

struct ChunkRef {
  std::string ID;           // lower-case hex SHA-256 of the chunk's bytes
  std::int64_t Size = 0;    // its bytes
  std::int64_t Stored = 0;  // its compressed size in the store
  // In a store of packs: its pack (a place in the index's list of packs) and
  // where in the pack it starts; -1 for a loose chunk file.
  std::int64_t Pack = -1;
  std::int64_t At = 0;
  template <class F>
  void fields(F&& f) {
    f("id", ID);
    f("size", Size);
    f("stored", Stored);
    f("pack", Pack);
    f("at", At);
  }
};

struct IndexedFile {
  std::string Path;
  std::int64_t Size = 0;
  std::string SHA256;
  bool Exec = false;
  std::vector<ChunkRef> Chunks;
  template <class F>
  void fields(F&& f) {
    f("path", Path);
    f("size", Size);
    f("sha256", SHA256);
    f("exec", Exec);
    f("chunks", Chunks);
  }
};

// A chunk made from another chunk: a zstd frame of its bytes compressed
// against that chunk's, so an edit costs little more than itself. Fetched
// instead of the chunk by a launcher that holds the other one.
struct PatchRef {
  std::string ID;    // the chunk it makes
  std::string From;  // the chunk it is made from
  std::int64_t Stored = 0;
  std::int64_t Pack = -1;  // as a chunk's
  std::int64_t At = 0;
  template <class F>
  void fields(F&& f) {
    f("id", ID);
    f("from", From);
    f("stored", Stored);
    f("pack", Pack);
    f("at", At);
  }
};

struct PatchSet {
  // The folder of patches, relative to the index's own address.
  std::string Store;
  std::vector<PatchRef> List;
  template <class F>
  void fields(F&& f) {
    f("store", Store);
    f("list", List);
  }
};

struct ChunkIndex {
  std::int64_t Format = 0;
  ChunkSizes Sizes;
  // The folder of chunks, relative to the index's own address (unused, and
  // may be empty, when the index lists packs).
  std::string Store;
  std::vector<IndexedFile> Files;
  std::vector<LinkRecord> Links;
  std::vector<std::string> Dirs;
  // Optional: a launcher that knows nothing of patches fetches the chunks.
  std::optional<PatchSet> Patches;
  // Optional: the packs its chunks lie in. Such an index is named by the
  // release's "packs" member, which a launcher that knows nothing of packs
  // never reads.
  std::optional<PackSet> Packs;
  template <class F>
  void fields(F&& f) {
    f("format", Format);
    f("chunk_sizes", Sizes);
    f("store", Store);
    f("files", Files);
    f("links", Links);
    f("dirs", Dirs);
    f("patches", Patches);
    f("packs", Packs);
  }
};

// The release's reference to a package's index.
struct IndexRef {
  std::string URL;
  std::int64_t Size = 0;
  std::string SHA256;
  template <class F>
  void fields(F&& f) {
    f("url", URL);
    f("size", Size);
    f("sha256", SHA256);
  }
};

// The package's reference, nothing when it has none; an error (its text the
// reason) when it has one this launcher can't use. A store of packs ("packs")
// is taken before one of loose chunks ("chunks").
Result<std::optional<IndexRef>> indexRefOf(const Package& pkg);
json::Value indexRefValue(const IndexRef& ref);

// An index's text from its stored form: a zstd frame (as the publishing
// tool writes it; its size read and bounded before it is decompressed) or
// plain JSON.
Result<std::string> indexText(std::string_view stored);
// The stored form the publishing tool writes.
std::string packIndex(std::string_view text);

// Reads an index (in its stored form) and holds it to the package: every name passes the rules
// of an unpacked entry, the files are exactly as many and as large as the
// release names, links stay inside, nothing lies below a link, and each
// file's chunks add up to it. The error's text is the reason.
Result<ChunkIndex> readIndex(std::string_view text, const Package& pkg);
std::string encodeIndex(const ChunkIndex& index);

// The chunk's address relative to the store's folder: "ab/abcdef….zst".
std::string chunkPath(std::string_view id);
// A patch's address relative to its folder: "ab/abcdef…-012345….zst".
std::string patchPath(std::string_view id, std::string_view from);

// The install record the index's files make.
InstallRecord recordOf(const ChunkIndex& index);

}  // namespace tessaron::launcher::delta
