/*
 * Holds an index's chunks and patches to the packs it lists, and builds a pack's address from its
 * name. The check goes from the list to its use: the folder, the length of the list, each pack's
 * name and size, and only then every chunk and patch, so that the bounds test works on sizes
 * already found to lie from 1 to kPackLimit. The first thing wrong ends it.
 */
#include "launcher/delta/packs.h"

#include <fmt/format.h>

#include <unordered_set>

#include "common/text.h"
#include "launcher/delta/chunk_index.h"
#include "launcher/release/patterns.h"

namespace tessaron::launcher::delta {

std::string packPath(std::string_view id) { return fmt::format("{}/{}.pack", id.substr(0, 2), id); }

bool inPack(const PackSet& packs, std::int64_t pack, std::int64_t at, std::int64_t stored) {
  if (pack < 0 || pack >= static_cast<std::int64_t>(packs.List.size()) || at < 0) return false;
  // Taking `at` from the size, rather than adding it to `stored`, can't overflow. In a pack of 100
  // bytes, 10 bytes at 90 fit and 11 don't.
  return stored <= packs.List[static_cast<std::size_t>(pack)].Size - at;
}

Status checkPacks(const ChunkIndex& x) {
  auto bad = [](std::string text) { return failure(Error::make(std::move(text))); };
  if (!x.Packs) {
    for (const auto& f : x.Files)
      for (const auto& c : f.Chunks)
        if (c.Pack != -1) return bad("the index places a chunk in a pack but lists no packs");
    if (x.Patches)
      for (const auto& p : x.Patches->List)
        if (p.Pack != -1) return bad("the index places a patch in a pack but lists no packs");
    return {};
  }
  const PackSet& packs = *x.Packs;
  if (packs.Store.empty() || packs.Store.size() > 500 || packs.Store.back() != '/') return bad("the index names no folder of packs");
  // With no chunks and no patches the count is 0, and the 1 added below still lets the index list
  // one pack.
  std::size_t pieces = x.Patches ? x.Patches->List.size() : 0;
  for (const auto& f : x.Files) pieces += f.Chunks.size();
  // Each pack holds at least one chunk or patch.
  if (packs.List.size() > pieces + 1) return bad("the index lists more packs than its chunks fill");
  std::unordered_set<std::string> ids;
  for (const auto& p : packs.List) {
    if (!isSHA256Hex(p.ID) || p.Size < 1 || p.Size > kPackLimit) return bad("the index names an unusable pack");
    if (!ids.insert(p.ID).second) return bad("the index names a pack twice");
  }
  for (const auto& f : x.Files)
    for (const auto& c : f.Chunks)
      if (!inPack(packs, c.Pack, c.At, c.Stored))
        return bad(fmt::format("the index places a chunk of {} outside its packs", quote(f.Path)));
  if (x.Patches)
    for (const auto& p : x.Patches->List)
      if (!inPack(packs, p.Pack, p.At, p.Stored)) return bad("the index places a patch outside its packs");
  return {};
}

}  // namespace tessaron::launcher::delta
