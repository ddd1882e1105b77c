// The chunk index held to the release's package, and the cutting that makes
// chunks survive an insertion.
#include "launcher/delta/chunk_index.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "launcher/delta/chunk_codec.h"
#include "launcher/delta/chunker.h"
#include "launcher/release/crypto.h"
#include "support/release_fixture.h"

namespace tessaron::launcher::delta {
namespace {

// Two different texts with the form of a SHA-256 digest, 64 hex digits. No data belongs to them:
// reading an index checks its form and its sums, not the chunks' bytes.
const std::string kA(64, 'a'), kB(64, 'b');

// A package of two files (the program and a 70,000-byte file in two chunks)
// and the index that matches it.
struct Fixture {
  Package pkg;
  nlohmann::json index;
  Fixture() {
    pkg.URL = "game.tar.gz";
    pkg.Size = 100;
    pkg.SHA256 = kA;
    // 10 bytes of program and 70,000 of level data, exactly, so that a single byte more in the
    // index goes over.
    pkg.UnpackedSize = 70010;
    pkg.Files = 2;
    pkg.Exec = "bin/game";
    index = {
        {"format", 1},
        {"chunk_sizes", {{"min", 16384}, {"avg", 65536}, {"max", 262144}}},
        {"store", "../chunks/"},
        {"files",
         {{{"path", "bin/game"}, {"size", 10}, {"sha256", kA}, {"exec", true}, {"chunks", {{{"id", kA}, {"size", 10}, {"stored", 19}}}}},
          {{"path", "data/level.pak"},
           {"size", 70000},
           {"sha256", kB},
           {"exec", false},
           {"chunks", {{{"id", kA}, {"size", 40000}, {"stored", 100}}, {{"id", kB}, {"size", 30000}, {"stored", 100}}}}}}},
        {"links", {{{"path", "data/current"}, {"target", "level.pak"}}}},
        {"dirs", {"bin", "data"}}};
  }
};

// The fixture's chunks laid end to end in one pack of `size` bytes.
void placeInPacks(nlohmann::json& j, std::int64_t size) {
  // With stored sizes 19, 100 and 100 the chunks start at 0, 19 and 119 and the last ends at 219.
  // A pack of 219 bytes holds them all; one of 218 cuts the last chunk short by a byte.
  j["packs"] = {{"store", "../packs/"}, {"list", {{{"id", kA}, {"size", size}}}}};
  std::int64_t at = 0;
  for (auto& f : j["files"])
    for (auto& c : f["chunks"]) {
      c["pack"] = 0;
      c["at"] = at;
      at += c["stored"].get<std::int64_t>();
    }
}

// Each case changes a matching index and reads it against the unchanged package. The refusal is a
// part of the message, so a case passes only when the intended rule refused it, not when some
// other rule happened to.
TEST(ChunkIndex, HeldToThePackageAndTheUnpackingRules) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> edit;
    const char* refusal;  // a part of the reason, or null when it is read
  };
  std::vector<Case> cases = {
      {"as made", [](nlohmann::json&) {}, nullptr},
      {"a newer format", [](nlohmann::json& j) { j["format"] = 2; }, "format 2"},
      {"sizes it doesn't cut", [](nlohmann::json& j) { j["chunk_sizes"]["avg"] = 60000; }, "chunk sizes"},
      {"a name outside", [](nlohmann::json& j) { j["files"][1]["path"] = "../level.pak"; }, "names"},
      {"a Windows device name", [](nlohmann::json& j) { j["files"][1]["path"] = "data/con.pak"; }, "names"},
      {"two names that differ in case", [](nlohmann::json& j) { j["dirs"].push_back("DATA"); }, "twice"},
      {"the launcher's own file", [](nlohmann::json& j) { j["files"][1]["path"] = ".morvale-install.json"; }, "launcher's own"},
      {"a link pointing outside", [](nlohmann::json& j) { j["links"][0]["target"] = "../../x"; }, "outside"},
      {"a file below a link",
       [](nlohmann::json& j) {
         // The link now points at its own folder, which is inside the package and so allowed. That
         // leaves the file placed beneath it as the reason for the refusal.
         j["links"][0]["target"] = ".";
         j["files"][1]["path"] = "data/current/level.pak";
       },
       "below a link"},
      {"more files than the release names",
       [](nlohmann::json& j) {
         // The copy adds 10 bytes as well as a file, but the refusal expected is the one that
         // names the count.
         auto extra = j["files"][0];
         extra["path"] = "bin/other";
         j["files"].push_back(extra);
       },
       "3 files"},
      {"more bytes than the release names",
       [](nlohmann::json& j) {
         // The file and its chunk grow together so that the chunks still add up; only the total,
         // 70,011 against 70,010, is wrong.
         j["files"][0]["size"] = 11;
         j["files"][0]["chunks"][0]["size"] = 11;
       },
       "more than the release"},
      {"chunks that don't add up", [](nlohmann::json& j) { j["files"][1]["chunks"][1]["size"] = 29999; }, "add up"},
      {"a chunk over the largest size", [](nlohmann::json& j) { j["files"][1]["chunks"][0]["size"] = 262145; }, "unusable chunk"},
      {"a stored size no chunk can take", [](nlohmann::json& j) { j["files"][1]["chunks"][0]["stored"] = 1 << 20; }, "unusable chunk"},
      {"the program not executable", [](nlohmann::json& j) { j["files"][0]["exec"] = false; }, "program"},
      {"patches",
       [](nlohmann::json& j) {
         j["patches"] = {{"store", "../patches/"}, {"list", {{{"id", kB}, {"from", kA}, {"stored", 40}}}}};
       },
       nullptr},
      {"a patch of an unreadable digest",
       [](nlohmann::json& j) {
         // One digit where a digest has 64.
         j["patches"] = {{"store", "../patches/"}, {"list", {{{"id", kB}, {"from", "A"}, {"stored", 40}}}}};
       },
       "unusable patch"},
      {"a patch larger than any chunk",
       [](nlohmann::json& j) {
         // 1 << 20 is 1,048,576 bytes, four times the largest chunk of 262,144.
         j["patches"] = {{"store", "../patches/"}, {"list", {{{"id", kB}, {"from", kA}, {"stored", 1 << 20}}}}};
       },
       "unusable patch"},
      {"packs", [](nlohmann::json& j) { placeInPacks(j, 219); }, nullptr},
      {"a chunk past its pack's end", [](nlohmann::json& j) { placeInPacks(j, 218); }, "outside its packs"},
      {"a pack larger than a pack may be", [](nlohmann::json& j) { placeInPacks(j, kPackLimit + 1); }, "unusable pack"},
      {"a chunk in a pack the index doesn't list",
       [](nlohmann::json& j) {
         placeInPacks(j, 219);
         // The index lists one pack, number 0, so 1 is the first number past the list.
         j["files"][1]["chunks"][0]["pack"] = 1;
       },
       "outside its packs"},
      {"a chunk in a pack and no packs",
       [](nlohmann::json& j) {
         // The list is removed after the chunks were placed, so they still name pack 0.
         placeInPacks(j, 219);
         j.erase("packs");
       },
       "lists no packs"},
      {"patches without their folder",
       [](nlohmann::json& j) {
         // The list is empty, yet the missing folder is refused all the same.
         j["patches"] = {{"store", ""}, {"list", nlohmann::json::array()}};
       },
       "folder of patches"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so no edit reaches the next one.
    Fixture f;
    c.edit(f.index);
    auto read = readIndex(packIndex(f.index.dump()), f.pkg);
    if (!c.refusal) {
      ASSERT_TRUE(read) << read.error().text();
      EXPECT_EQ(recordOf(*read).Files.size(), 2u);
    } else {
      ASSERT_FALSE(read);
      EXPECT_NE(read.error().text().find(c.refusal), std::string::npos) << read.error().text();
    }
  }
}

TEST(ChunkIndex, AReferenceThatCanNotBeUsedIsSaidNotThrown) {
  Package p;
  // Two layers are read here: the result says whether the reference could be read, and the value
  // in it whether there is one. A package without chunks is a success that holds nothing.
  EXPECT_FALSE(*indexRefOf(p)) << "none";
  p.Chunks = indexRefValue({"store/index/x.json", 10, kA});
  auto ref = indexRefOf(p);
  ASSERT_TRUE(ref && *ref);
  EXPECT_EQ((*ref)->URL, "store/index/x.json");
  // A store of packs is taken before one of loose chunks.
  p.Packs = indexRefValue({"store/index/x.packs.json.zst", 12, kB});
  EXPECT_EQ((*indexRefOf(p))->URL, "store/index/x.packs.json.zst");
  // Emptied first, because a reference to packs would be taken before the chunks and hide the bad
  // one.
  p.Packs = {};
  // Reading the package accepts a chunks value of the wrong kind; the error comes only when
  // indexRefOf looks at it.
  ASSERT_TRUE(json::read(R"({"chunks": "elsewhere"})", p));
  EXPECT_FALSE(indexRefOf(p));
  ASSERT_TRUE(json::read(R"({"chunks": {"url": "x", "size": 10}})", p));
  EXPECT_FALSE(indexRefOf(p)) << "no digest";
}

// Chunks are compared by digest, not by position. The eight bytes put in halfway shift everything
// behind them, so cuts at fixed lengths would change every later chunk. Cuts chosen from the
// content fall back into step soon after the insertion.
TEST(Chunker, AnInsertionMovesOnlyTheChunksAroundIt) {
  ChunkSizes sizes;
  auto cut = [&](const std::string& data) {
    std::set<std::string> ids;
    std::size_t at = 0;
    while (at < data.size()) {
      auto n = cutLength(reinterpret_cast<const unsigned char*>(data.data()) + at, data.size() - at, sizes);
      EXPECT_LE(n, static_cast<std::size_t>(sizes.Max));
      ids.insert(hexLower(sha256(std::string_view(data).substr(at, n))));
      at += n;
    }
    return ids;
  };
  std::string before = testing::noise(4 << 20, 1), after = before;
  after.insert(2 << 20, "inserted");
  auto a = cut(before), b = cut(after);
  std::size_t changed = 0;
  for (const auto& id : b) changed += !a.contains(id);
  // 4 MiB at an average of 64 KiB is about 64 chunks. Having more than 40 gives the limit of two
  // changed ones its meaning.
  EXPECT_GT(a.size(), 40u);
  EXPECT_LE(changed, 2u);
}

// The pieces range from single bytes to 300,000, more than the largest chunk, so one chunk may
// need many feeds and one feed may complete several chunks. Offsets are compared along with the
// bytes.
TEST(Chunker, BytesGivenInPiecesAreCutAsTheWhole) {
  ChunkSizes sizes;
  std::string data = testing::noise(1 << 20, 4);
  auto cut = [&](std::size_t piece) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    auto each = [&](std::int64_t offset, std::string_view bytes) -> Status {
      // The bytes arrive as a view, so they are copied to be kept beyond the call.
      out.emplace_back(offset, std::string(bytes));
      return {};
    };
    Cutter c(sizes);
    for (std::size_t at = 0; at < data.size(); at += piece) EXPECT_TRUE(c.feed(std::string_view(data).substr(at, piece), each));
    // What is left after the last piece comes out only here; without this call the end of the data
    // would be missing.
    EXPECT_TRUE(c.finish(each));
    return out;
  };
  auto whole = cut(data.size());
  ASSERT_GT(whole.size(), 10u);
  for (std::size_t piece : {1u, 4099u, 131072u, 300000u}) EXPECT_EQ(cut(piece), whole) << piece;
}

TEST(ChunkCodec, APatchMakesTheChunkFromTheOneItReplacedAndOnlyFromIt) {
  std::string base = testing::noise(40000, 2), bytes = base;
  // One bit flipped and one byte inserted make a text of 40,001 bytes, of which everything after
  // the insertion sits one place further on than in the base.
  bytes[12345] ^= 1;
  bytes.insert(30000, "x");
  std::string patch = compressPatch(bytes, base, 19);
  EXPECT_LT(patch.size(), 100u) << "what the two share costs next to nothing";
  EXPECT_EQ(*decompressPatch(patch, base, static_cast<std::int64_t>(bytes.size())), bytes);
  auto other = decompressPatch(patch, testing::noise(40000, 3), static_cast<std::int64_t>(bytes.size()));
  // Either an error or other bytes will do: the test doesn't count on a wrong base being noticed
  // while decompressing.
  EXPECT_TRUE(!other || *other != bytes) << "another base can't make it";
  EXPECT_FALSE(decompressPatch(patch, base, static_cast<std::int64_t>(bytes.size()) - 1)) << "held to its size";
}

// The named size has to be met exactly: 5000 passes, and one byte either way is refused.
TEST(ChunkCodec, ADecompressedChunkIsBoundByItsSize) {
  std::string bytes(5000, 'x');
  std::string stored = compressChunk(bytes, 3);
  EXPECT_EQ(*decompressChunk(stored, 5000), bytes);
  EXPECT_FALSE(decompressChunk(stored, 4999)) << "larger than named";
  EXPECT_FALSE(decompressChunk(stored, 5001)) << "smaller than named";
  EXPECT_FALSE(decompressChunk("not zstd", 5000));
  // An index is read compressed or plain; a frame that doesn't say its size
  // is not decompressed at all.
  EXPECT_EQ(*indexText(packIndex("{}")), "{}");
  EXPECT_EQ(*indexText("{}"), "{}");
  std::string unsized = stored;
  unsized[4] = 0;  // the frame header's descriptor: no content size
  EXPECT_FALSE(indexText(unsized));
}

}  // namespace
}  // namespace tessaron::launcher::delta
