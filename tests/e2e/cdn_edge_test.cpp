// Players behind a real caching edge (Traffic Server in front of nginx): a
// store of packs costs the origin each byte once, whatever the number of
// players, free or paid; and a cache that mangles ranges or a pack cut short
// costs a player nothing but time.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <map>
#include <set>

#include "launcher/delta/chunk_fetch.h"
#include "launcher/delta/chunk_index.h"
#include "launcher/transfer/install_record.h"
#include "support/account_double.h"
#include "support/caching_edge.h"
#include "support/release_fixture.h"
#include "support/temp_dir.h"
#include "support/version_fixture.h"
#include "tools/publish/key_file.h"
#include "tools/publish/pack.h"
#include "tools/publish/release_builder.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using launcher::delta::ChunkIndex;
using testing::CachingEdge;
using testing::OriginRequest;
using testing::TempDir;

// Version 1: a large file and small ones; version 2: an insertion in the
// large file, one small file changed, one added.
std::map<std::string, std::string> version1() {
  std::map<std::string, std::string> files{{"data/big.pak", testing::noise(3 << 20, 1)}};
  for (int i = 0; i < 6; ++i) files["data/s" + std::to_string(i) + ".bin"] = testing::noise(20000, 10 + i);
  return files;
}
std::map<std::string, std::string> version2() {
  auto files = version1();
  files["data/big.pak"].insert(1 << 20, testing::noise(200000, 99));
  files["data/s3.bin"] = testing::noise(20000, 33);
  files["data/s9.bin"] = testing::noise(30000, 18);
  return files;
}

// A game published into a folder of the origin: packages, a store of packs
// and the release file, as the publishing tool writes them.
class EdgeGame {
 public:
  EdgeGame(CachingEdge& edge, std::string path, bool paid) : edge_(edge), path_(std::move(path)), paid_(paid) {
    fs::create_directories(www());
    auto k = publish::readKey(std::string(TEST_KEYS_DIR) + "/test-1.key");
    if (!k) throw std::runtime_error(k.error().text());
    key_ = *k;
  }
  std::string www() const { return edge_.www() + path_; }
  std::string releaseURL() const { return edge_.url(path_ + "/release.json"); }

  launcher::Package publish(int n, const std::map<std::string, std::string>& files) {
    std::string game = work_ / ("v" + std::to_string(n));
    fs::create_directories(game + "/bin");
    fs::copy_file(TEST_GAME_PATH, game + "/bin/game", fs::copy_options::overwrite_existing);
    testing::writeText(game + "/behaviour.txt", "exit=0");
    for (const auto& [p, text] : files) testing::writeText(game + "/" + p, text);
    publish::PackOptions o{game, "bin/game", www() + "/v" + std::to_string(n) + ".tar.gz", "", 1};
    o.store = www() + "/store";
    o.packs = true;
    o.packLimit = 1 << 20;  // a few packs for a small game
    o.chunkLevel = 3;
    o.paid = paid_;
    auto pkg = publish::pack(o);
    if (!pkg) throw std::runtime_error(pkg.error().text());
    auto text = publish::signRelease(testing::Publisher::manifest(static_cast<std::uint64_t>(n), std::to_string(n) + ".0", *pkg), key_, 2);
    testing::writeText(www() + "/release.json", *text);
    // A revalidation compares times to the second: each release is dated a
    // second after the one before, as releases a second apart would be.
    fs::last_write_time(www() + "/release.json", fs::file_time_type::clock::now() + std::chrono::seconds(n));
    return *pkg;
  }

  ChunkIndex index(const launcher::Package& p) const {
    auto x = launcher::delta::readIndex(testing::readText(www() + "/store/index/" + p.SHA256 + ".packs.json.zst"), p);
    if (!x) throw std::runtime_error(x.error().text());
    return *x;
  }
  std::vector<OriginRequest> origin() const { return edge_.originRequests(path_ + "/"); }
  static bool isPack(const OriginRequest& r) { return r.path.find("/store/packs/") != std::string::npos; }

 private:
  CachingEdge& edge_;
  std::string path_;
  bool paid_;
  TempDir work_;
  publish::SigningKey key_;
};

class EdgeTest : public ::testing::Test {
 protected:
  CachingEdge* edge = nullptr;
  TempDir dir;

  void SetUp() override {
    std::string missing;
    edge = CachingEdge::get(missing);
    if (!edge) GTEST_SKIP() << "no caching edge: " << missing;
  }
  // A folder of the origin for this test alone.
  std::string folder(const std::string& under = "") const {
    return under + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  testing::Launch player(const std::string& name, const std::string& releaseURL) const { return testing::Launch{dir / name, releaseURL}; }
  std::string installed(const std::string& name) const { return dir / (name + "/versions/" + testing::readState(dir / name).Current->Dir); }
  void expectInstalled(const std::string& name, const std::map<std::string, std::string>& files) const {
    std::string v = installed(name);
    EXPECT_TRUE(launcher::VerifyInstall(v).empty());
    for (const auto& [p, text] : files) EXPECT_TRUE(testing::readText(v + "/" + p) == text) << p << " is not the version's";
  }
};

// The requests a player holding v1 whole makes for v2: for each chunk v1
// lacks, its smallest patch from a v1 chunk where that is smaller, as runs.
std::set<std::pair<std::string, std::string>> updateRuns(const ChunkIndex& v1, const ChunkIndex& v2) {
  std::set<std::string> had;
  for (const auto& f : v1.Files)
    for (const auto& c : f.Chunks) had.insert(c.ID);
  std::vector<launcher::delta::PackPiece> pieces;
  std::set<std::string> asked;
  for (const auto& f : v2.Files)
    for (const auto& c : f.Chunks) {
      if (had.contains(c.ID) || !asked.insert(c.ID).second) continue;
      launcher::delta::PackPiece best{c.Pack, c.At, c.Stored, 0, false};
      if (v2.Patches)
        for (const auto& p : v2.Patches->List)
          if (p.ID == c.ID && had.contains(p.From) && p.Stored < best.stored) best = {p.Pack, p.At, p.Stored, 0, true};
      pieces.push_back(best);
    }
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& r : launcher::delta::packRuns(pieces)) {
    const auto& pack = v2.Packs->List[static_cast<std::size_t>(r.pack)];
    bool whole = r.from == 0 && r.to == pack.Size;
    out.insert({pack.ID, whole ? "" : "bytes=" + std::to_string(r.from) + "-" + std::to_string(r.to - 1)});
  }
  return out;
}

std::string packOf(const OriginRequest& r) { return fs::path(r.path).stem().string(); }

TEST_F(EdgeTest, ASecondPlayerCostsTheOriginNothingButRevalidationsAndAnUpdateAsksOnlyForTheRunsOfNewChunks) {
  EdgeGame game(*edge, folder(), false);
  auto v1 = game.publish(1, version1());
  auto one = player("one", game.releaseURL()), two = player("two", game.releaseURL());

  auto r = one({"update"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("from its store"), std::string::npos) << r.out;
  EXPECT_EQ(testing::readState(dir / "one").Fetched->Way, "store");
  expectInstalled("one", version1());
  auto first = game.origin();
  std::set<std::string> packs;
  for (const auto& q : first)
    if (EdgeGame::isPack(q)) {
      EXPECT_EQ(q.range, "") << "a first install asks for whole packs";
      packs.insert(packOf(q));
    }
  EXPECT_EQ(packs.size(), game.index(v1).Packs->List.size());
  EXPECT_TRUE(std::none_of(first.begin(), first.end(), [](const OriginRequest& q) { return q.path.ends_with(".tar.gz"); }));

  r = two({"update"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  expectInstalled("two", version1());
  auto second = game.origin();
  for (auto q = second.begin() + static_cast<std::ptrdiff_t>(first.size()); q != second.end(); ++q)
    EXPECT_EQ(q->status, 304) << q->path << ": the second install cost the origin more than a revalidation";

  auto v2 = game.publish(2, version2());
  r = one({"update"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  expectInstalled("one", version2());
  auto third = game.origin();
  std::set<std::pair<std::string, std::string>> asked;
  for (auto q = third.begin() + static_cast<std::ptrdiff_t>(second.size()); q != third.end(); ++q)
    if (EdgeGame::isPack(*q)) asked.insert({packOf(*q), q->range});
  EXPECT_EQ(asked, updateRuns(game.index(v1), game.index(v2)));

  r = two({"update"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  expectInstalled("two", version2());
  auto fourth = game.origin();
  for (auto q = fourth.begin() + static_cast<std::ptrdiff_t>(third.size()); q != fourth.end(); ++q)
    EXPECT_EQ(q->status, 304) << q->path << ": the second update cost the origin more than a revalidation";
}

// What a first install of `x` asks for: every chunk once, as runs.
std::vector<launcher::delta::PackRun> firstInstallRuns(const ChunkIndex& x) {
  std::vector<launcher::delta::PackPiece> pieces;
  std::set<std::string> seen;
  for (const auto& f : x.Files)
    for (const auto& c : f.Chunks)
      if (seen.insert(c.ID).second) pieces.push_back({c.Pack, c.At, c.Stored, 0, false});
  return launcher::delta::packRuns(pieces);
}

// Version 1 with a file more than version 2: a first install of version 2
// reads a pack of version 1 in two runs, the second after that file's gap.
std::map<std::string, std::string> withDroppedFile() {
  auto files = version1();
  files["data/a.bin"] = testing::noise(200000, 7);
  return files;
}

TEST_F(EdgeTest, ACacheThatAnswersARangeWithTheWholePackServesEachPieceFromIt) {
  EdgeGame game(*edge, folder(), false);
  game.publish(1, withDroppedFile());
  auto v2 = game.publish(2, version1());
  auto runs = firstInstallRuns(game.index(v2));
  ASSERT_TRUE(std::any_of(runs.begin(), runs.end(), [](const auto& run) { return run.from > 0; })) << "the install asks for no range";
  auto r = player("one", edge->wholeURL(folder() + "/release.json"))({"update"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(testing::readState(dir / "one").Fetched->Way, "store") << r.out;
  expectInstalled("one", version1());
  std::map<std::string, int> fetched;
  for (const auto& q : game.origin())
    if (EdgeGame::isPack(q)) {
      EXPECT_EQ(q.range, "") << "the edge was to drop every range";
      EXPECT_EQ(++fetched[q.path], 1) << q.path << " came from the origin twice";
    }
}

TEST_F(EdgeTest, APackCutShortOrAnswering416IsAskedForAgainThenThePackageTakesOver) {
  struct Case {
    const char* name;
    bool beforeRun;  // the pack is cut at the start of the run asked for, else inside it
    const char* says;
  };
  for (const Case& c : {Case{"cut", false, "ends before the chunks its index places in it"}, Case{"416", true, "416"}}) {
    SCOPED_TRACE(c.name);
    EdgeGame game(*edge, folder() + "-" + c.name, false);
    game.publish(1, withDroppedFile());
    auto v2 = game.publish(2, version1());
    // The run of the pack that holds the first chunk after the dropped file.
    auto x2 = game.index(v2);
    const auto& after = std::find_if(x2.Files.begin(), x2.Files.end(), [](const auto& f) { return f.Path == "data/big.pak"; })->Chunks[0];
    std::vector<launcher::delta::PackPiece> pieces;
    for (const auto& f : x2.Files)
      for (const auto& ch : f.Chunks)
        if (ch.Pack == after.Pack) pieces.push_back({ch.Pack, ch.At, ch.Stored, 0, false});
    auto runs = launcher::delta::packRuns(pieces);
    const auto& run = runs.back();
    ASSERT_GT(run.from, 0);
    ASSERT_LE(run.from, after.At);
    std::string path = game.www() + "/store/packs/" + launcher::delta::packPath(x2.Packs->List[static_cast<std::size_t>(after.Pack)].ID);
    fs::resize_file(path, static_cast<std::uintmax_t>(c.beforeRun ? run.from : (run.from + run.to) / 2));

    auto r = player(c.name, game.releaseURL())({"update"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Installing from the store didn't work"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("trying again"), std::string::npos) << r.out;
    EXPECT_EQ(testing::readState(dir / c.name).Fetched->Way, "package");
    expectInstalled(c.name, version1());
  }
}

// A paid game's packs carry no grant, so the edge keeps them for every
// player; the index that names them, the release file and the package stay
// behind the grant and out of the cache.
TEST_F(EdgeTest, APaidGamesPacksAreCachedForEveryPlayerAndItsIndexOnlyForAGrant) {
  testing::AccountDouble hub;
  hub.addGame("sky_isles", "paid");
  for (const char* who : {"ada", "bob", "cy"}) hub.addAccount(std::string(who) + "@example.com", "pw-" + std::string(who));
  hub.own("ada@example.com", "sky_isles");
  hub.own("bob@example.com", "sky_isles");
  edge->guard([&](const std::string& authorization, const std::string& grant) {
    return authorization.starts_with("Bearer ") && hub.grantValid(grant, authorization, "sky_isles");
  });
  EdgeGame game(*edge, folder("/paid"), true);
  auto v1 = game.publish(1, version1());
  auto key = publish::readKey(std::string(TEST_KEYS_DIR) + "/test-1.key");
  ASSERT_TRUE(key);
  auto catalogue = publish::signCatalogue(
      R"({"format":1,"sequence":1,"games":[)"
      R"({"id":"morvale","name":"Morvale","access":"free","channel":"alpha","release_url":"release.json","key_id":"test-1"},)"
      R"({"id":"sky_isles","name":"Sky Isles","access":"paid","product_id":"pro_sky",)"
      R"("price":"9 EUR","channel":"alpha","release_url":"release.json","key_id":"test-1"}]})",
      *key, 2);
  ASSERT_TRUE(catalogue) << catalogue.error().text();
  testing::writeText(game.www() + "/catalogue.json", *catalogue);
  auto as = [&](const std::string& who) {
    std::string root = dir / who;
    fs::create_directories(root);
    testing::writeText(root + "/account.json",
                       R"({"token":")" + hub.openSession(who + "@example.com") + R"(","expires_at":"2099-01-01T00:00:00Z"})");
    testing::Launch l{root, game.releaseURL(), edge->url(folder("/paid") + "/catalogue.json")};
    l.extra = {"-hub-url", hub.url(), "-signin-url", hub.url("/morvale/signin/")};
    return l;
  };

  auto r = as("ada")({"-game", "sky_isles", "update"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("from its store"), std::string::npos) << r.out;
  auto first = game.origin();
  for (const auto& q : first) {
    if (EdgeGame::isPack(q)) {
      EXPECT_FALSE(q.authorized) << q.path << " was asked for with a grant";
    } else if (q.path.ends_with(".json.zst") || q.path.ends_with("release.json")) {
      EXPECT_TRUE(q.authorized) << q.path;
      EXPECT_EQ(q.status, 200) << q.path;
    }
  }

  // Without a grant: no install, and the index is not served through the edge.
  r = as("cy")({"-game", "sky_isles", "update"});
  EXPECT_NE(r.code, 0) << r.out;
  EXPECT_FALSE(fs::exists(dir / "cy/games/sky_isles/versions/r000001")) << r.out << r.err;
  httplib::Client raw("127.0.0.1", std::stoi(edge->url("").substr(edge->url("").rfind(':') + 1)));
  auto index = raw.Get(folder("/paid") + "/store/index/" + v1.SHA256 + ".packs.json.zst");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 403);

  // Another owner: the guarded files again from the origin, no pack byte.
  r = as("bob")({"-game", "sky_isles", "update"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  auto third = game.origin();
  for (auto q = third.begin() + static_cast<std::ptrdiff_t>(first.size()); q != third.end(); ++q)
    EXPECT_FALSE(EdgeGame::isPack(*q) && q->status != 304) << q->path << ": a pack came from the origin again";
  std::string v = dir / ("bob/games/sky_isles/versions/" + testing::readState(dir / "bob/games/sky_isles").Current->Dir);
  EXPECT_TRUE(launcher::VerifyInstall(v).empty());
  EXPECT_TRUE(testing::readText(v + "/data/big.pak") == version1().at("data/big.pak"));
}

}  // namespace
}  // namespace tessaron
