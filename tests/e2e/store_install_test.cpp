// Installs from a store of packs on the test release host: a first install
// killed again and again goes on with what it had, a version installed from
// loose chunks updates from packs, and a launcher that knows nothing of packs
// installs the same release by its package.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "common/json.h"
#include "e2e/delta_fixture.h"
#include "launcher/delta/assemble.h"
#include "launcher/release/envelope.h"
#include "launcher/release/manifest.h"

namespace tessaron {
namespace {

using namespace std::chrono;

std::map<std::string, std::string> gameFiles() {
  std::map<std::string, std::string> files{{kBig, noise(3 << 20, 1)}};
  for (int i = 0; i < 20; ++i) files["data/s" + std::to_string(i) + ".bin"] = noise(30000, 10 + i);
  return files;
}

class StoreInstall : public ::testing::Test {
 public:
  ReleaseHost host;
  Publisher pub{host};
  TempDir dir;
  Launch launch{dir / "data", pub.releaseURL()};

  std::string root() const { return dir / "data"; }
  std::string current() const { return root() + "/versions/" + testing::readState(root()).Current->Dir; }
  launcher::delta::ChunkIndex packIndex(const launcher::Package& p) const {
    auto x = launcher::delta::readIndex(testing::readText(pub.storeDir() + "/index/" + p.SHA256 + ".packs.json.zst"), p);
    if (!x) throw std::runtime_error(x.error().text());
    return *x;
  }
  // The chunks each request for a pack asked for: those lying wholly in the
  // bytes it asked for.
  std::vector<std::string> askedChunks(const launcher::delta::ChunkIndex& x) const {
    std::map<std::string, std::int64_t> number;
    for (std::size_t i = 0; i < x.Packs->List.size(); ++i) number[x.Packs->List[i].ID] = static_cast<std::int64_t>(i);
    std::vector<std::string> out;
    for (const auto& r : host.requests()) {
      if (!r.path.starts_with("/alpha/store/packs/")) continue;
      std::int64_t pack = number.at(fs::path(r.path).stem().string()), from = 0, to = INT64_MAX;
      if (std::string range = r.header("range"); !range.empty()) std::sscanf(range.c_str(), "bytes=%ld-%ld", &from, &to);  // NOLINT
      for (const auto& f : x.Files)
        for (const auto& c : f.Chunks)
          if (c.Pack == pack && c.At >= from && c.At + c.Stored - 1 <= to) out.push_back(c.ID);
    }
    return out;
  }
  void expectInstalled(const std::map<std::string, std::string>& files) const {
    EXPECT_TRUE(launcher::VerifyInstall(current()).empty());
    for (const auto& [p, text] : files) EXPECT_TRUE(testing::readText(current() + "/" + p) == text) << p << " is not the version's";
  }
};

TEST_F(StoreInstall, AFirstInstallKilledAtRandomMomentsGoesOnWithWhatItHadAndNeverTheWholePackage) {
  auto files = gameFiles();
  auto v1 = pub.packedGame("v1", "exit=0", files);
  pub.publish(Publisher::manifest(1, "1.0", v1));
  auto x = packIndex(v1);
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> delay(0, 400);
  auto count = [](const std::string& folder) {
    std::error_code e;
    auto it = fs::directory_iterator(folder, e);
    return e ? 0 : std::distance(it, fs::directory_iterator());
  };
  // Not yet ended (an ended child stays a zombie until it is waited for).
  auto running = [](int pid) {
    std::string stat = testing::readText("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  };
  std::string kept = root() + "/downloads/chunks";
  int resumed = 0;
  bool finished = false;
  for (int round = 0; round < 5 && !finished; ++round) {
    SCOPED_TRACE(round);
    std::set<std::string> had;
    if (fs::exists(kept))
      for (const auto& e : fs::directory_iterator(kept)) had.insert(e.path().filename().string());
    if (!had.empty()) ++resumed;
    host.forget();
    Launch slow = launch;
    slow.extra = {"-limit-rate", "1M"};
    auto child = slow.start({"update"});
    ASSERT_TRUE(child);
    // Killed at a random moment once packs are coming in.
    for (int i = 0; i < 2000 && count(kept) <= static_cast<long>(had.size()) && running(child->pid()); ++i)
      std::this_thread::sleep_for(milliseconds(10));
    std::this_thread::sleep_for(milliseconds(delay(rng)));
    finished = ::kill(child->pid(), SIGKILL) != 0 || child->wait().code == 0;
    for (const auto& id : askedChunks(x)) EXPECT_FALSE(had.contains(id)) << "fetched again: " << id;
    EXPECT_TRUE(host.requestsFor("/alpha/v1.tar.gz").empty()) << "the package was downloaded";
  }
  EXPECT_GE(resumed, 3) << "too few kills landed while packs came";
  host.forget();
  auto r = launch({"update"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(host.requestsFor("/alpha/v1.tar.gz").empty()) << "the package was downloaded";
  expectInstalled(files);
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_EQ(testing::readState(root()).Fetched->Way, "store");
}

// A file of more than two batches of chunks: once two batches are in the
// file their chunks are gone from the disk (one batch is made while the
// next comes), and a kill then costs no second fetch of them (the half-made
// file is cut for its chunks).
TEST_F(StoreInstall, AFileOfManyBatchesLetsGoOfTheChunksOfBatchesMadeAndAKillThenFetchesOnlyTheRest) {
  std::map<std::string, std::string> files{{kBig, noise(160 << 20, 5)}, {"data/small.bin", noise(30000, 6)}};
  auto v1 = pub.packedGame("v1", "exit=0", files);
  pub.publish(Publisher::manifest(1, "1.0", v1));
  std::string kept = root() + "/downloads/chunks", versions = root() + "/versions";
  auto folderBytes = [](const std::string& folder) -> std::int64_t {
    std::int64_t n = 0;
    std::error_code e;
    for (auto it = fs::directory_iterator(folder, e); !e && it != fs::directory_iterator(); it.increment(e)) {
      std::error_code s;
      if (auto size = it->file_size(s); !s) n += static_cast<std::int64_t>(size);
    }
    return n;
  };
  auto made = [&] {
    std::int64_t most = 0;
    std::error_code e;
    for (auto it = fs::directory_iterator(versions, e); !e && it != fs::directory_iterator(); it.increment(e)) {
      std::error_code s;
      auto size = fs::file_size(it->path() / kBig, s);
      if (!s) most = std::max(most, static_cast<std::int64_t>(size));
    }
    return most;
  };
  Launch slow = launch;
  slow.extra = {"-limit-rate", "40M"};
  auto child = slow.start({"update"});
  ASSERT_TRUE(child);
  const std::int64_t two = 2 * launcher::delta::kBatchBytes;
  for (int i = 0; i < 6000 && made() <= two; ++i) std::this_thread::sleep_for(milliseconds(5));
  const std::int64_t held = folderBytes(kept);
  ASSERT_GT(made(), two) << "two batches were never written";
  ::kill(child->pid(), SIGKILL);
  child->wait();
  // The third batch, as far as it came, and what the second's last chunks
  // were not yet released of; never the first two whole.
  EXPECT_LT(held, two) << "the chunks of batches already made stayed on the disk";
  auto r = launch({"update"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  expectInstalled(files);
  auto fetched = testing::readState(root()).Fetched;
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->Way, "store");
  // Both attempts together: the game's stored bytes once, near enough.
  EXPECT_LT(fetched->Bytes, v1.Size + v1.Size / 10) << r.out;
}

TEST_F(StoreInstall, AVersionInstalledFromLooseChunksUpdatesFromPacks) {
  auto files = gameFiles();
  auto v1 = pub.chunkedGame("v1", "exit=0", files);
  pub.publish(Publisher::manifest(1, "1.0", v1));
  ASSERT_EQ(launch({"update"}).code, 0);
  files[kBig].insert(1 << 20, noise(100000, 99));
  files["data/s3.bin"] = noise(30000, 33);
  auto v2 = pub.packedGame("v2", "exit=0", files);
  pub.publish(Publisher::manifest(2, "2.0", v2));
  host.forget();
  auto r = launch({"update"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(testing::readState(root()).Fetched->Way, "chunks") << r.out;
  // Only the chunks version 1 lacks, by range from its packs.
  std::set<std::string> old;
  auto x1 = launcher::delta::readIndex(testing::readText(pub.storeDir() + "/index/" + v1.SHA256 + ".json.zst"), v1);
  ASSERT_TRUE(x1);
  for (const auto& f : x1->Files)
    for (const auto& c : f.Chunks) old.insert(c.ID);
  for (const auto& id : askedChunks(packIndex(v2))) EXPECT_FALSE(old.contains(id)) << "fetched though installed: " << id;
  for (const auto& q : host.requests()) {
    EXPECT_FALSE(q.path.starts_with("/alpha/store/chunks/")) << q.path;
    EXPECT_FALSE(q.path.ends_with(".tar.gz")) << q.path;
  }
  EXPECT_LT(testing::readState(root()).Fetched->Bytes, v2.Size / 4);
  expectInstalled(files);
}

// The package's members as a launcher from before packs reads them.
struct OldPackage {
  std::string URL, SHA256, Exec, PlatformSigning;
  std::int64_t Size = 0, UnpackedSize = 0, Files = 0;
  json::Value Chunks;
  template <class F>
  void fields(F&& f) {
    f("url", URL);
    f("size", Size);
    f("sha256", SHA256);
    f("unpacked_size", UnpackedSize);
    f("files", Files);
    f("exec", Exec);
    f("platform_signing", PlatformSigning);
    f("chunks", Chunks);
  }
};
struct OldManifest {
  std::map<std::string, OldPackage> Packages;
  template <class F>
  void fields(F&& f) {
    f("packages", Packages);
  }
};

TEST_F(StoreInstall, ALauncherThatKnowsNothingOfPacksInstallsTheReleaseByItsPackage) {
  auto files = gameFiles();
  auto v1 = pub.packedGame("v1", "exit=0", files);
  std::string text = pub.publish(Publisher::manifest(1, "1.0", v1));
  // Signed as ever; the package's one new member is all a launcher from
  // before packs doesn't know, and it names no chunk store that launcher reads.
  launcher::Keys keys{{"test-1", pub.key("test-1").publicKey}};
  auto payload = launcher::openEnvelope(text, keys, launcher::kReleaseDomain, launcher::kReleaseLimit,
                                        {Error::make("malformed"), Error::make("unknown key"), Error::make("bad signature")});
  ASSERT_TRUE(payload) << payload.error().text();
  OldManifest old;
  ASSERT_TRUE(json::read(payload->payload, old));
  const OldPackage& p = old.Packages.at("linux-amd64");
  EXPECT_EQ(p.Chunks.kind, json::Value::Kind::Null);
  EXPECT_EQ(p.SHA256, v1.SHA256);
  // Such a launcher takes the package, as this one does when told to.
  auto r = launch({"-no-delta", "update"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(testing::readState(root()).Fetched->Way, "package");
  for (const auto& q : host.requests()) EXPECT_FALSE(q.path.starts_with("/alpha/store/")) << q.path;
  expectInstalled(files);
}

}  // namespace
}  // namespace tessaron
