// The fixture of the delta update tests: two versions of a game published
// into one chunk store on a test release host, the first one installed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/delta/chunk_index.h"
#include "launcher/engine/launcher.h"
#include "launcher/engine/state.h"
#include "launcher/transfer/install_record.h"
#include "support/release_fixture.h"
#include "support/version_fixture.h"

namespace tessaron {

namespace fs = std::filesystem;
using testing::Launch;
using testing::noise;
using testing::Publisher;
using testing::ReleaseHost;
using testing::TempDir;

inline const std::string kBig = "data/big.pak";

// Version 1: a large file and small ones. Version 2: a 300,000-byte insertion
// in the large file, one small file changed, one removed, one added.
inline std::map<std::string, std::string> version1() {
  std::map<std::string, std::string> files{{kBig, noise(3 << 20, 1)}};
  for (int i = 0; i < 8; ++i) files["data/s" + std::to_string(i) + ".bin"] = noise(20000, 10 + i);
  return files;
}
inline std::map<std::string, std::string> version2() {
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
  // A chunk of the file version 2 adds (none of version 1's chunks can make
  // it: it comes whole), and its path on the host.
  std::pair<launcher::delta::ChunkRef, std::string> addedFileChunk() const {
    for (const auto& f : index(v2).Files)
      if (f.Path == "data/s8.bin") return {f.Chunks.front(), "/alpha/store/chunks/" + launcher::delta::chunkPath(f.Chunks.front().ID)};
    throw std::runtime_error("no added file");
  }
  // The launcher in this process, on the same folder and host.
  launcher::Launcher inProcess() const {
    launcher::Launcher l;
    l.Root = root();
    l.ManifestURL = pub.releaseURL();
    l.Keys = {{"test-1", pub.key("test-1").publicKey}};
    l.RetryDelay = std::chrono::milliseconds(10);
    return l;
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

}  // namespace tessaron
