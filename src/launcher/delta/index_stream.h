// Reading a chunk index as a stream, one entry at a time, so what it costs in
// memory is one file's entry whatever the size of the game; and holding it to
// the package as it goes: every name passes the rules of an unpacked entry,
// once (letter case aside), nothing lies below a link, the files are exactly
// as many and as large as the release names, each file's chunks add up to
// it, every chunk and patch lies inside a pack the index lists (or none
// names a pack, in a store of loose chunks), and the program is an
// executable file of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/scope.h"
#include "launcher/delta/chunk_index.h"
#include "launcher/release/manifest.h"

namespace tessaron::launcher::delta {

// What the index says of itself.
struct IndexHead {
  std::int64_t Format = 0;
  ChunkSizes Sizes;
  std::string Store;
  std::optional<std::string> PatchStore;  // when it names patches
  // When its chunks lie in packs: their folder and list (a few thousand
  // for the largest game), which come before its files.
  std::optional<PackSet> Packs;
};

// A file's chunks come at most this many at a time, so a file of any size
// costs the memory of one window of its chunks.
inline constexpr std::size_t kChunkWindow = 4096;

// Hears each entry as it is read. A file comes in one or more pieces: each
// with the file's path, size, digest and execute flag, and the next of its
// chunks in order (at most kChunkWindow); `first` and `last` mark its first
// and last piece. An error ends the reading and is answered as it is.
class IndexVisitor {
 public:
  virtual ~IndexVisitor() = default;
  virtual Status file(const IndexedFile&, bool /*first*/, bool /*last*/) { return {}; }
  virtual Status link(const LinkRecord&) { return {}; }
  virtual Status dir(const std::string&) { return {}; }
  virtual Status patch(const PatchRef&) { return {}; }
};

// Reads the index kept in the file `path` in its stored form (a zstd frame
// that says its size, or plain JSON), checking it against `pkg` and telling
// `visit` of every entry. A file, link or folder may have been told before
// an error is found: a reader acts on what it heard only once the whole
// index has been read. The error's text is the reason.
Result<IndexHead> streamIndex(const Scope& scope, const std::string& path, const Package& pkg, IndexVisitor& visit);
// An index kept here (at install) read only to place chunks: not held to a
// package, since every byte read through it is checked.
Result<IndexHead> streamKeptIndex(const Scope& scope, const std::string& path, IndexVisitor& visit);
// The same as streamIndex, from the index's stored form in memory.
Result<IndexHead> streamIndexText(std::string_view stored, const Package& pkg, IndexVisitor& visit);

// The most an index's text may hold for a package of that many files and bytes.
std::int64_t indexTextLimit(const Package& pkg);

}  // namespace tessaron::launcher::delta
