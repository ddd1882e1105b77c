// A store of packs: chunks (and patches) laid end to end in immutable files of
// at most 16 MiB, each named by the SHA-256 of its bytes, so that a cache in
// front of the store holds a few large objects rather than a million small
// ones, and a launcher asks for runs of chunks by range.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tessaron::launcher::delta {

struct ChunkIndex;

// No pack is larger: caches and CDNs keep objects of this size without
// special set-up.
inline constexpr std::int64_t kPackLimit = 16LL << 20;

struct PackRef {
  std::string ID;  // lower-case hex SHA-256 of the pack's bytes
  std::int64_t Size = 0;
  template <class F>
  void fields(F&& f) {
    f("id", ID);
    f("size", Size);
  }
};

struct PackSet {
  // The folder of packs, relative to the index's own address.
  std::string Store;
  // The packs this index's chunks and patches lie in; a chunk names its pack
  // by its place in this list.
  std::vector<PackRef> List;
  template <class F>
  void fields(F&& f) {
    f("store", Store);
    f("list", List);
  }
};

// The pack's address relative to the folder of packs: "ab/abcdef….pack".
std::string packPath(std::string_view id);

// Whether `stored` bytes at `at` of pack number `pack` lie inside a pack the
// list names.
bool inPack(const PackSet& packs, std::int64_t pack, std::int64_t at, std::int64_t stored);

// Holds an index's packs to its chunks: with a list of packs, every chunk and
// patch lies inside one of them; without one, none names a pack. The error's
// text is the reason.
Status checkPacks(const ChunkIndex& index);

}  // namespace tessaron::launcher::delta
