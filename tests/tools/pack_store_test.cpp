// The store of packs the publishing tool writes: packs that never change,
// named by their bytes and no larger than the limit, chunks in the order a
// first install needs them, and every chunk where its index says.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "launcher/delta/chunk_codec.h"
#include "launcher/delta/chunk_index.h"
#include "launcher/release/crypto.h"
#include "support/release_fixture.h"
#include "support/temp_dir.h"
#include "tools/publish/cache_headers.h"
#include "tools/publish/pack.h"

namespace tessaron::publish {
namespace {

namespace fs = std::filesystem;
using launcher::delta::ChunkIndex;
using testing::TempDir;
using testing::writeText;

constexpr std::int64_t kLimit = 256 << 10;

struct Store {
  TempDir d;
  std::string store = d / "store";

  launcher::Package pack(const std::string& name, const std::map<std::string, std::string>& files) {
    std::string game = d / name;
    writeText(game + "/bin/game", "#!/bin/sh\necho hi\n");
    fs::permissions(game + "/bin/game", fs::perms(0755));
    for (const auto& [p, text] : files) writeText(game + "/" + p, text);
    PackOptions o{game, "bin/game", d / (name + ".tar.gz"), "", 1};
    o.store = store;
    o.packs = true;
    o.packLimit = kLimit;
    o.chunkLevel = 3;
    auto p = publish::pack(o);
    if (!p) throw std::runtime_error(p.error().text());
    return *p;
  }
  ChunkIndex index(const launcher::Package& p) const {
    auto x = launcher::delta::readIndex(testing::readText(store + "/index/" + p.SHA256 + ".packs.json.zst"), p);
    if (!x) throw std::runtime_error(x.error().text());
    return *x;
  }
  std::string packFile(const std::string& id) const { return store + "/packs/" + launcher::delta::packPath(id); }
  // Every pack file of the store, by name, with its bytes.
  std::map<std::string, std::string> packs() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(store + "/packs"))
      if (e.is_regular_file()) out[e.path().filename().string()] = testing::readText(e.path().string());
    return out;
  }
  // The chunk's bytes as its index places it.
  std::optional<std::string> chunk(const ChunkIndex& x, const launcher::delta::ChunkRef& c) const {
    std::string pack = testing::readText(packFile(x.Packs->List[static_cast<std::size_t>(c.Pack)].ID));
    auto bytes = launcher::delta::decompressChunk(pack.substr(static_cast<std::size_t>(c.At), static_cast<std::size_t>(c.Stored)), c.Size);
    if (!bytes || launcher::hexLower(launcher::sha256(*bytes)) != c.ID) return std::nullopt;
    return *bytes;
  }
};

std::map<std::string, std::string> version1() {
  return {{"data/a.pak", testing::noise(700 << 10, 1)}, {"data/b.pak", testing::noise(300 << 10, 2)}, {"data/c.txt", "small"}};
}

TEST(PackStore, PacksAreNamedByTheirBytesNeverRewrittenAndHoldEveryChunkWhereTheIndexSays) {
  Store s;
  auto v1 = s.pack("v1", version1());
  auto x1 = s.index(v1);
  ASSERT_GT(x1.Packs->List.size(), 3u);
  for (const auto& p : x1.Packs->List) {
    std::string bytes = testing::readText(s.packFile(p.ID));
    EXPECT_EQ(launcher::hexLower(launcher::sha256(bytes)), p.ID);
    EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), p.Size);
    EXPECT_LE(p.Size, kLimit);
  }
  // A first install reads the packs front to back: each chunk lies after the
  // one before it, in the order of the files.
  std::pair<std::int64_t, std::int64_t> last{-1, 0};
  for (const auto& f : x1.Files)
    for (const auto& c : f.Chunks) {
      EXPECT_TRUE(s.chunk(x1, c)) << f.Path;
      EXPECT_GT(std::make_pair(c.Pack, c.At), last) << f.Path;
      last = {c.Pack, c.At};
    }

  // The next version: an edit in each large file, a file added.
  auto files = version1();
  files["data/a.pak"].replace(300 << 10, 8, "EDITEDIT");
  files["data/b.pak"].insert(100 << 10, testing::noise(50 << 10, 3));
  files["data/d.bin"] = testing::noise(40 << 10, 4);
  auto before = s.packs();
  auto v2 = s.pack("v2", files);
  auto x2 = s.index(v2);
  auto after = s.packs();
  for (const auto& [name, bytes] : before) EXPECT_EQ(after.at(name), bytes) << name << " changed";
  std::set<std::string> old;
  for (const auto& p : x1.Packs->List) old.insert(p.ID);
  std::set<std::string> had;
  for (const auto& f : x1.Files)
    for (const auto& c : f.Chunks) had.insert(c.ID);
  // What version 1 had stays where it was; what is new lies in new packs:
  // the chunks no patch makes, then those a patch makes, then the patches.
  ASSERT_TRUE(x2.Patches);
  std::set<std::string> patched;
  for (const auto& p : x2.Patches->List) patched.insert(p.ID);
  std::map<int, std::pair<std::int64_t, std::int64_t>> order;  // kind: where the new pieces of that kind begin and end
  auto note = [&](int kind, std::int64_t pack, std::int64_t at) {
    std::int64_t place = pack * (kLimit + 1) + at;
    auto [it, added] = order.emplace(kind, std::make_pair(place, place));
    it->second.first = std::min(it->second.first, place);
    it->second.second = std::max(it->second.second, place);
  };
  for (const auto& f : x2.Files)
    for (const auto& c : f.Chunks) {
      EXPECT_TRUE(s.chunk(x2, c)) << f.Path;
      bool inOld = old.contains(x2.Packs->List[static_cast<std::size_t>(c.Pack)].ID);
      EXPECT_EQ(inOld, had.contains(c.ID)) << f.Path;
      if (!inOld) note(patched.contains(c.ID) ? 1 : 0, c.Pack, c.At);
    }
  for (const auto& p : x2.Patches->List) note(2, p.Pack, p.At);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_LT(order[0].second, order[1].first);
  EXPECT_LT(order[1].second, order[2].first);
}

TEST(PackStore, AChunkWhosePackIsDamagedIsLaidAgain) {
  Store s;
  auto v1 = s.pack("v1", version1());
  auto x1 = s.index(v1);
  // One byte of the first chunk of a.pak flipped in its pack.
  const auto& hit = x1.Files[1].Chunks[0];
  std::string path = s.packFile(x1.Packs->List[static_cast<std::size_t>(hit.Pack)].ID);
  std::string bytes = testing::readText(path);
  bytes[static_cast<std::size_t>(hit.At + hit.Stored / 2)] ^= 1;
  writeText(path, bytes);
  auto v2 = s.pack("v2", version1());
  auto x2 = s.index(v2);
  for (const auto& f : x2.Files)
    for (const auto& c : f.Chunks) {
      EXPECT_TRUE(s.chunk(x2, c)) << f.Path;
      if (c.ID == hit.ID) {
        EXPECT_NE(x2.Packs->List[static_cast<std::size_t>(c.Pack)].ID, x1.Packs->List[static_cast<std::size_t>(hit.Pack)].ID);
      }
    }
}

TEST(CacheHeaders, NamesThatNeverChangeAreKeptAYearAndAPaidGamesGuardedFilesByNoSharedCache) {
  struct Case {
    bool paid;
    const char* file;
    const char* header;
  };
  for (const Case& c :
       {Case{false, "packs/ab/SHA256.pack", "public, max-age=31536000, immutable"},
        Case{true, "packs/ab/SHA256.pack", "public, max-age=31536000, immutable"},
        Case{false, "index/PACKAGE-SHA256", "public, max-age=31536000, immutable"}, Case{true, "index/PACKAGE-SHA256", "private, no-store"},
        Case{false, "a release file", "public, max-age=60, must-revalidate"}, Case{true, "a release file", "private, no-cache"}}) {
    SCOPED_TRACE(std::string(c.file) + (c.paid ? ", paid" : ", free"));
    TempDir d;
    ASSERT_TRUE(writeCacheHeaders(d.path(), c.paid));
    std::string table = testing::readText(d / "cache-headers.txt");
    auto line = table.find(c.file);
    ASSERT_NE(line, std::string::npos);
    std::string row = table.substr(line, table.find('\n', line) - line);
    EXPECT_TRUE(row.ends_with(std::string("Cache-Control: ") + c.header)) << row;
    EXPECT_NE(testing::readText(d / "cache-headers.nginx").find(std::string("\"") + c.header + "\""), std::string::npos);
  }
}

}  // namespace
}  // namespace tessaron::publish
