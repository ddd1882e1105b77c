// How wanted pieces of packs become requests: one per stretch of a pack,
// small gaps fetched through.
#include "launcher/delta/chunk_fetch.h"

#include <gtest/gtest.h>

namespace tessaron::launcher::delta {
namespace {

// A run goes from its first byte up to, but not including, its end: pieces of 100 bytes at 0 and
// 50 at 100 make 0 to 150. Offsets count within one pack, so equal ones in two packs are never
// joined.
TEST(PackRuns, NeighboursAndSmallGapsMakeOneRequestAndLargeGapsOrOtherPacksAnother) {
  struct Case {
    const char* name;
    std::vector<PackPiece> pieces;                  // pack, at, stored
    std::vector<std::array<std::int64_t, 3>> runs;  // pack, from, to
  };
  const std::int64_t gap = kGapThrough;
  std::vector<Case> cases{
      {"neighbours", {{0, 0, 100}, {0, 100, 50}}, {{0, 0, 150}}},
      {"given out of order", {{0, 100, 50}, {1, 0, 10}, {0, 0, 100}}, {{0, 0, 150}, {1, 0, 10}}},
      {"a gap under the limit is fetched through", {{0, 0, 100}, {0, 100 + gap - 1, 10}}, {{0, 0, 100 + gap + 9}}},
      {"a gap at the limit splits", {{0, 0, 100}, {0, 100 + gap, 10}}, {{0, 0, 100}, {0, 100 + gap, 100 + gap + 10}}},
      {"the same offsets in two packs", {{3, 0, 10}, {4, 0, 10}}, {{3, 0, 10}, {4, 0, 10}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table fills in only the first three fields; want is numbered here, in the order given.
    for (std::size_t i = 0; i < c.pieces.size(); ++i) c.pieces[i].want = i;
    auto runs = packRuns(c.pieces);
    std::vector<std::array<std::int64_t, 3>> got;
    std::size_t pieces = 0;
    for (const auto& r : runs) {
      got.push_back({r.pack, r.from, r.to});
      // Pieces in a run must rise by offset, even when given out of order.
      for (std::size_t i = 1; i < r.pieces.size(); ++i) EXPECT_LT(r.pieces[i - 1].at, r.pieces[i].at);
      pieces += r.pieces.size();
    }
    EXPECT_EQ(got, c.runs);
    // Equal totals show that no piece was lost on the way into the runs.
    EXPECT_EQ(pieces, c.pieces.size());
  }
}

}  // namespace
}  // namespace tessaron::launcher::delta
