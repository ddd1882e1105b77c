// Updates and repairs that fetch only the chunks the installed versions
// lack, with the real program, publishing tool and host.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "launcher/delta/chunk_codec.h"
#include "launcher/delta/chunk_index.h"
#include "launcher/engine/state.h"
#include "launcher/release/crypto.h"
#include "launcher/transfer/install_record.h"
#include "platform/process.h"
#include "support/release_fixture.h"
#include "support/version_fixture.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::Launch;
using testing::Misbehaviour;
using testing::noise;
using testing::Publisher;
using testing::ReleaseHost;
using testing::TempDir;

const std::string kBig = "data/big.pak";

// Version 1: a large file and small ones. Version 2: a 300,000-byte insertion
// in the large file, one small file changed, one removed, one added.
std::map<std::string, std::string> version1() {
  std::map<std::string, std::string> files{{kBig, noise(3 << 20, 1)}};
  for (int i = 0; i < 8; ++i) files["data/s" + std::to_string(i) + ".bin"] = noise(20000, 10 + i);
  return files;
}
std::map<std::string, std::string> version2() {
  auto files = version1();
  files[kBig].insert(1 << 20, noise(300000, 99));
  files["data/s3.bin"] = noise(20000, 33);
  files.erase("data/s4.bin");
  files["data/s8.bin"] = noise(30000, 18);
  return files;
}

class DeltaTest : public ::testing::Test {
 public:
  ReleaseHost host;
  Publisher pub{host};
  TempDir dir;
  Launch launch{dir / "data", pub.releaseURL()};
  launcher::Package v1, v2;

  std::string root() const { return dir / "data"; }
  std::string current() const { return root() + "/versions/" + testing::readState(root()).Current->Dir; }

  // Version 1 installed (its whole package, its index kept), version 2 on offer.
  void SetUp() override {
    v1 = pub.chunkedGame("v1", "exit=0", version1());
    pub.publish(Publisher::manifest(1, "1.0", v1));
    auto r = launch({"update"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(fs::exists(root() + "/releases/r000001.index.json"));
    v2 = pub.chunkedGame("v2", "exit=0", version2());
    pub.publish(Publisher::manifest(2, "2.0", v2));
    host.forget();
  }

  std::string indexPath(const launcher::Package& p) const { return "/alpha/store/index/" + p.SHA256 + ".json.zst"; }
  launcher::delta::ChunkIndex index(const launcher::Package& p) const {
    auto x = launcher::delta::readIndex(testing::readText(pub.storeDir() + "/index/" + p.SHA256 + ".json.zst"), p);
    if (!x) throw std::runtime_error(x.error().text());
    return *x;
  }
  std::set<std::string> ids(const launcher::Package& p) const {
    std::set<std::string> out;
    for (const auto& f : index(p).Files)
      for (const auto& c : f.Chunks) out.insert(c.ID);
    return out;
  }
  // The chunks version 2 has and version 1 hasn't.
  std::set<std::string> newChunks() const {
    std::set<std::string> out;
    auto old = ids(v1);
    for (const auto& id : ids(v2))
      if (!old.contains(id)) out.insert(id);
    return out;
  }
  // The chunks asked for, whole or as a patch (named by the chunk it makes).
  std::vector<std::string> chunkRequests() const {
    std::vector<std::string> out;
    for (const auto& r : host.requests())
      if (r.path.starts_with("/alpha/store/chunks/") || r.path.starts_with("/alpha/store/patches/"))
        out.push_back(fs::path(r.path).stem().string().substr(0, 64));
    return out;
  }
  bool packageAsked(const std::string& name) const { return !host.requestsFor("/alpha/" + name + ".tar.gz").empty(); }
  void expectVersion2() const {
    EXPECT_TRUE(launcher::VerifyInstall(current()).empty());
    EXPECT_EQ(testing::readText(current() + "/" + kBig), version2().at(kBig));
    EXPECT_FALSE(fs::exists(current() + "/data/s4.bin"));
    auto run = launch({"-no-update", "run"});
    EXPECT_EQ(run.code, 0) << run.err;
  }
};

TEST_F(DeltaTest, AnUpdateFetchesOnlyTheChunksTheInstalledVersionLacks) {
  // With the index kept at install, and with none (the installed files are
  // cut the same way instead).
  for (bool keptIndex : {true, false}) {
    SCOPED_TRACE(keptIndex ? "kept index" : "cut from the files");
    if (!keptIndex) {
      pub.publish(Publisher::manifest(1, "1.0", v1));
      fs::remove_all(root());
      ASSERT_EQ(launch({"update"}).code, 0);
      fs::remove(root() + "/releases/r000001.index.json");
      pub.publish(Publisher::manifest(2, "2.0", v2));
      host.forget();
    }
    auto r = launch({"update"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto wanted = newChunks();
    // An insertion moves only the chunks around it: the large file costs a
    // few chunks, the small files one each.
    EXPECT_LE(wanted.size(), 12u);
    auto asked = chunkRequests();
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()), wanted);
    EXPECT_EQ(asked.size(), wanted.size()) << "each chunk asked once";
    EXPECT_FALSE(packageAsked("v2"));
    expectVersion2();
    auto status = launch({"status"});
    EXPECT_NE(status.out.find("Last fetched: 2.0, only what changed: "), std::string::npos) << status.out;
    EXPECT_TRUE(fs::exists(root() + "/releases/r000002.index.json"));
    EXPECT_FALSE(fs::exists(root() + "/downloads/chunks")) << "fetched chunks go once the version is in";
  }
}

TEST_F(DeltaTest, AnythingWrongOnTheWayFallsBackToTheWholePackage) {
  using Mutate = std::function<void(DeltaTest&)>;
  // A chunk of version 2 that version 1 lacks, and its path on the host.
  auto someNewChunk = [](DeltaTest& t) {
    std::string id = *t.newChunks().begin();
    for (const auto& f : t.index(t.v2).Files)
      for (const auto& c : f.Chunks)
        if (c.ID == id) return std::make_pair(c, "/alpha/store/chunks/" + launcher::delta::chunkPath(id));
    throw std::runtime_error("no new chunk");
  };
  // Serves an edited index of version 2 and names it in a new release.
  auto editIndex = [](DeltaTest& t, const std::function<void(nlohmann::json&)>& edit) {
    auto j =
        nlohmann::json::parse(*launcher::delta::indexText(testing::readText(t.pub.storeDir() + "/index/" + t.v2.SHA256 + ".json.zst")));
    edit(j);
    std::string text = j.dump();
    t.host.file("/alpha/store/index/edited.json", text);
    t.v2.Chunks = launcher::delta::indexRefValue(
        {"store/index/edited.json", static_cast<std::int64_t>(text.size()), launcher::hexLower(launcher::sha256(text))});
    t.pub.publish(Publisher::manifest(2, "2.0", t.v2));
  };
  struct Case {
    const char* name;
    Mutate mutate;
  };
  std::vector<Case> cases = {
      {"no index",
       [](DeltaTest& t) {
         t.v2.Chunks = {};
         t.pub.publish(Publisher::manifest(2, "2.0", t.v2));
       }},
      {"an index that is not the one named", [](DeltaTest& t) { t.host.file(t.indexPath(t.v2), "{}"); }},
      {"a chunk that fails its digest",
       [&](DeltaTest& t) {
         auto [c, path] = someNewChunk(t);
         t.host.file(path, launcher::delta::compressChunk(noise(static_cast<std::size_t>(c.Size), 5), 3));
       }},
      {"a chunk the store doesn't have",
       [&](DeltaTest& t) {
         auto [c, path] = someNewChunk(t);
         t.host.always(path, Misbehaviour::answer(404));
       }},
      {"a chunk that decompresses past its size",
       [&](DeltaTest& t) {
         auto [c, path] = someNewChunk(t);
         t.host.file(path, launcher::delta::compressChunk(noise(static_cast<std::size_t>(c.Size) + 1, 5), 3));
       }},
      {"an index naming a file outside the folder",
       [&](DeltaTest& t) { editIndex(t, [](nlohmann::json& j) { j["files"][0]["path"] = "../outside.bin"; }); }},
      {"an index over the release's counts",
       [&](DeltaTest& t) {
         editIndex(t, [](nlohmann::json& j) {
           auto extra = j["files"][0];
           extra["path"] = "data/extra.bin";
           j["files"].push_back(extra);
         });
       }},
      {"a file below a link",
       [&](DeltaTest& t) {
         editIndex(t, [](nlohmann::json& j) {
           j["links"].push_back({{"path", "data/up"}, {"target", ".."}});
           j["files"][0]["path"] = "data/up/" + j["files"][0]["path"].get<std::string>();
         });
       }},
      {"a store on another origin",
       [&](DeltaTest& t) {
         editIndex(t,
                   [&](nlohmann::json& j) { j["store"] = "http://localhost:" + std::to_string(t.host.port()) + "/alpha/store/chunks/"; });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    pub.publish(Publisher::manifest(1, "1.0", v1));
    ASSERT_EQ(launch({"update"}).code, 0);
    v2 = pub.chunkedGame("v2", "exit=0", version2());
    pub.publish(Publisher::manifest(2, "2.0", v2));
    host.clear("/alpha/store/chunks/" + launcher::delta::chunkPath(*newChunks().begin()));
    c.mutate(*this);
    host.forget();
    auto r = launch({"update"});
    ASSERT_EQ(r.code, 0) << r.err;
    if (v2.Chunks.kind != json::Value::Kind::Null) {
      EXPECT_NE(r.out.find("; downloading the whole package"), std::string::npos) << r.out;
    }
    EXPECT_TRUE(packageAsked("v2"));
    expectVersion2();
    EXPECT_FALSE(fs::exists(root() + "/outside.bin"));
    EXPECT_NE(launch({"status"}).out.find("Last fetched: 2.0, the whole package: "), std::string::npos);
  }
}

TEST_F(DeltaTest, NoDeltaTakesTheWholePackage) {
  auto r = launch({"-no-delta", "update"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(packageAsked("v2"));
  for (const auto& q : host.requests()) EXPECT_FALSE(q.path.starts_with("/alpha/store/")) << q.path;
  expectVersion2();
}

TEST_F(DeltaTest, RepairFetchesOnlyTheDamagedFilesChunks) {
  ASSERT_EQ(launch({"update"}).code, 0);
  std::size_t addedChunks = 0, stretchChunks = 0;
  const std::int64_t stretchAt = (1 << 20) + 20000, stretch = 200000;
  auto old = ids(v1);
  for (const auto& f : index(v2).Files) {
    if (f.Path == "data/s8.bin") addedChunks = f.Chunks.size();
    std::int64_t at = 0;
    for (const auto& c : f.Chunks) {
      if (f.Path == kBig && at < stretchAt + stretch && at + c.Size > stretchAt && !old.contains(c.ID)) ++stretchChunks;
      at += c.Size;
    }
  }
  ASSERT_GE(stretchChunks, 2u);
  struct Case {
    const char* name;
    std::function<void(const std::string& version)> damage;
    std::size_t chunks;
  };
  // Damage where only version 2 has the bytes: an installed chunk that
  // version 1 holds too is taken from there.
  std::vector<Case> cases = {
      {"four bytes of the large file's new part overwritten",
       [](const std::string& v) {
         std::fstream f(v + "/" + kBig, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp((1 << 20) + 2000);
         f.write("XXXX", 4);
       },
       1},
      {"four bytes of the large file's old part overwritten",
       [](const std::string& v) {
         std::fstream f(v + "/" + kBig, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(2 << 20);
         f.write("XXXX", 4);
       },
       0},
      {"a stretch across several of the new part's chunks overwritten",
       [&](const std::string& v) {
         std::fstream f(v + "/" + kBig, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(stretchAt);
         f.write(std::string(stretch, 'X').data(), stretch);
       },
       stretchChunks},
      {"the added file deleted", [](const std::string& v) { fs::remove(v + "/data/s8.bin"); }, addedChunks},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage(current());
    host.forget();
    auto r = launch({"repair"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(chunkRequests().size(), c.chunks);
    EXPECT_NE(r.out.find("Morvale 2.0 was repaired from "), std::string::npos) << r.out;
    EXPECT_NE(launch({"status"}).out.find("Last fetched: 2.0, only what changed: "), std::string::npos);
    EXPECT_FALSE(packageAsked("v2"));
    expectVersion2();
  }
}

TEST_F(DeltaTest, AKilledDeltaUpdateResumesWithTheChunksItFetched) {
  // Many new chunks, held to 1 MB/s, so a kill lands in the fetching.
  auto files = version2();
  files[kBig] = noise(3 << 20, 7);
  v2 = pub.chunkedGame("v2", "exit=0", files);
  pub.publish(Publisher::manifest(2, "2.0", v2));
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> delay(100, 1500);
  std::string kept = root() + "/downloads/chunks";
  int resumed = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    Launch slow = launch;
    slow.extra = {"-limit-rate", "1M"};
    auto child = slow.start({"update"});
    ASSERT_TRUE(child);
    std::this_thread::sleep_for(milliseconds(delay(rng)));
    ::kill(child->pid(), SIGKILL);
    child->wait();
    std::set<std::string> had;
    if (fs::exists(kept))
      for (const auto& e : fs::directory_iterator(kept))
        if (e.path().extension() != ".tmp") had.insert(e.path().filename().string());
    host.forget();
    auto r = launch({"update"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const auto& id : chunkRequests()) EXPECT_FALSE(had.contains(id)) << "fetched again: " << id;
    if (!had.empty()) ++resumed;
    EXPECT_TRUE(launcher::VerifyInstall(current()).empty());
    EXPECT_EQ(testing::readText(current() + "/" + kBig), files[kBig]);
    // Back to version 1 for the next round.
    fs::remove_all(root());
    pub.publish(Publisher::manifest(1, "1.0", v1));
    ASSERT_EQ(launch({"update"}).code, 0);
    pub.publish(Publisher::manifest(2, "2.0", v2));
  }
  EXPECT_GT(resumed, 0) << "no kill left chunks to resume with";
}

}  // namespace
}  // namespace tessaron
