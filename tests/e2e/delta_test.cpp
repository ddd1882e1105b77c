// Updates and repairs that fetch only the chunks the installed versions
// lack, with the real program, publishing tool and host.
#include <gtest/gtest.h>
#include <zstd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "e2e/delta_fixture.h"
#include "launcher/delta/chunk_codec.h"
#include "launcher/delta/chunk_index.h"
#include "launcher/engine/launcher.h"
#include "launcher/engine/state.h"
#include "launcher/errors/errors.h"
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

// A zstd frame that doesn't say how much it holds.
std::string unsizedFrame(const std::string& bytes) {
  // Turning the content size flag off leaves the size out of the frame header, so a reader learns
  // it only by decompressing. The output buffer has ZSTD_compressBound bytes, enough for a single
  // call with ZSTD_e_end to finish the frame; o.pos is then its real length.
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 0);
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  ZSTD_inBuffer i{bytes.data(), bytes.size(), 0};
  ZSTD_compressStream2(cctx.get(), &o, &i, ZSTD_e_end);
  out.resize(o.pos);
  return out;
}

TEST_F(DeltaTest, AnUpdateFetchesOnlyTheChunksTheInstalledVersionLacks) {
  // With the index kept at install, and with none (the installed files are
  // cut the same way instead).
  for (bool keptIndex : {true, false}) {
    SCOPED_TRACE(keptIndex ? "kept index" : "cut from the files");
    if (!keptIndex) {
      // By the second pass version 2 is on offer, so version 1 is published again for the fresh
      // install to take. Its kept index is then deleted, and the host forgets the requests this
      // made.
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
    // The set shows that the right chunks were asked for; the list's length, compared next, shows
    // that none was asked for twice.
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

// Each case installs version 1 afresh, offers version 2 with one thing spoiled, and expects the
// update to succeed all the same, with the package fetched and the reason printed. A new case
// needs only an entry in the table, as long as the reset at the top of the loop undoes what it
// changes.
TEST_F(DeltaTest, AnythingWrongOnTheWayFallsBackToTheWholePackage) {
  using Mutate = std::function<void(DeltaTest&)>;
  // The chunk comes from data/s8.bin, which version 1 lacks, so it is requested whole and what is
  // served at its path is sure to matter. It holds the file's whole 30,000 bytes, the number in
  // the messages expected below.
  auto someNewChunk = [](DeltaTest& t) { return t.addedFileChunk(); };
  // Serves an edited index of version 2 and names it in a new release.
  auto editIndex = [](DeltaTest& t, const std::function<void(nlohmann::json&)>& edit) {
    auto j =
        nlohmann::json::parse(*launcher::delta::indexText(testing::readText(t.pub.storeDir() + "/index/" + t.v2.SHA256 + ".json.zst")));
    edit(j);
    std::string text = j.dump();
    t.host.file("/alpha/store/index/edited.json", text);
    // The size and digest are those of the edited text, so the index is the one the release names
    // and has to be refused for what it says.
    t.v2.Chunks = launcher::delta::indexRefValue(
        {"store/index/edited.json", static_cast<std::int64_t>(text.size()), launcher::hexLower(launcher::sha256(text))});
    t.pub.publish(Publisher::manifest(2, "2.0", t.v2));
  };
  struct Case {
    const char* name;
    Mutate mutate;
    const char* says = "";  // words of the line that says why, when they matter
  };
  std::vector<Case> cases = {
      {"no index",
       [](DeltaTest& t) {
         t.v2.Chunks = {};
         t.pub.publish(Publisher::manifest(2, "2.0", t.v2));
       }},
      {"an index that is not the one named", [](DeltaTest& t) { t.host.file(t.indexPath(t.v2), "{}"); }},
      {"an index larger than the release names",
       [](DeltaTest& t) {
         // The added space makes the file one byte longer than the size in the release, which is
         // what the expected words report.
         t.host.file(t.indexPath(t.v2), testing::readText(t.pub.storeDir() + "/index/" + t.v2.SHA256 + ".json.zst") + " ");
       },
       "(the chunk index is larger than the "},
      {"a chunk that fails its digest, again and again",
       [&](DeltaTest& t) {
         auto [c, path] = someNewChunk(t);
         // A well-formed chunk of the right size with other bytes, so only the digest can tell it
         // apart. The host goes on serving it, so fetching it again doesn't help.
         t.host.file(path, launcher::delta::compressChunk(noise(static_cast<std::size_t>(c.Size), 5), 3));
       },
       "; downloading the whole package, so the "},
      {"a chunk the store doesn't have",
       [&](DeltaTest& t) {
         auto [c, path] = someNewChunk(t);
         t.host.always(path, Misbehaviour::answer(404));
       }},
      {"a chunk that decompresses past its size",
       [&](DeltaTest& t) {
         auto [c, path] = someNewChunk(t);
         // One byte too many: 30,000 + 1 gives the 30,001 in the expected message.
         t.host.file(path, launcher::delta::compressChunk(noise(static_cast<std::size_t>(c.Size) + 1, 5), 3));
       },
       "is unusable: it holds 30001 bytes where the index names 30000"},
      {"a chunk that decompresses past its size without saying its size",
       [&](DeltaTest& t) {
         auto [c, path] = someNewChunk(t);
         // The same extra byte, but the frame doesn't announce it. The excess shows only while
         // decompressing, so the message can't give the real size and adds zstd's own words in
         // brackets.
         t.host.file(path, unsizedFrame(noise(static_cast<std::size_t>(c.Size) + 1, 5)));
       },
       "is unusable: it holds more than the 30000 bytes the index names (zstd: "},
      {"an index naming a file outside the folder",
       [&](DeltaTest& t) { editIndex(t, [](nlohmann::json& j) { j["files"][0]["path"] = "../outside.bin"; }); }},
      {"an index over the release's counts",
       [&](DeltaTest& t) {
         // The copied entry names chunks the store really has, so nothing is wrong with the file
         // itself: it only takes the index past what the release states for the package.
         editIndex(t, [](nlohmann::json& j) {
           auto extra = j["files"][0];
           extra["path"] = "data/extra.bin";
           j["files"].push_back(extra);
         });
       }},
      {"a file below a link",
       [&](DeltaTest& t) {
         // The link at data/up points to the folder above data, so a file written to data/up/x
         // would land at x in the version's folder, outside the path the index gives.
         editIndex(t, [](nlohmann::json& j) {
           j["links"].push_back({{"path", "data/up"}, {"target", ".."}});
           j["files"][0]["path"] = "data/up/" + j["files"][0]["path"].get<std::string>();
         });
       }},
      {"a store on another origin",
       [&](DeltaTest& t) {
         // The URL uses the test host's own port and chunk folder, so the case turns on the origin
         // being another one and not on a store that isn't there.
         editIndex(t,
                   [&](nlohmann::json& j) { j["store"] = "http://localhost:" + std::to_string(t.host.port()) + "/alpha/store/chunks/"; });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the case before: the install goes, version 1 is published so that it can be installed
    // again, v2 is rebuilt because a case may have changed its Chunks, and the answers set for the
    // added chunk's path are cleared. forget comes after the mutation, so only the update's
    // requests are recorded.
    fs::remove_all(root());
    pub.publish(Publisher::manifest(1, "1.0", v1));
    ASSERT_EQ(launch({"update"}).code, 0);
    v2 = pub.chunkedGame("v2", "exit=0", version2());
    pub.publish(Publisher::manifest(2, "2.0", v2));
    host.clear(addedFileChunk().second);
    c.mutate(*this);
    host.forget();
    auto r = launch({"update"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The "no index" case leaves Chunks null: there is no delta to fall back from, so no line
    // about it is expected and only the package checks apply.
    if (v2.Chunks.kind != json::Value::Kind::Null) {
      EXPECT_NE(r.out.find("; downloading the whole package"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("release file"), std::string::npos) << r.out;
      auto count = [&](const std::string& words) {
        std::size_t n = 0;
        for (auto at = r.out.find(words); at != std::string::npos; at = r.out.find(words, at + 1)) ++n;
        return n;
      };
      // Equal counts mean that each time zstd's phrase appears it directly follows "(zstd: ".
      // Cases that never print it compare 0 with 0.
      EXPECT_EQ(count("Destination buffer"), count("(zstd: Destination buffer")) << "zstd's words come after ours";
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
  // The prefix covers the index as well as chunks and patches: with -no-delta not even the index
  // is fetched.
  for (const auto& q : host.requests()) EXPECT_FALSE(q.path.starts_with("/alpha/store/")) << q.path;
  expectVersion2();
}

TEST_F(DeltaTest, RepairFetchesOnlyTheDamagedFilesChunks) {
  ASSERT_EQ(launch({"update"}).code, 0);
  // The numbers of chunks the repairs should fetch are counted from the index rather than written
  // down, so they hold wherever the cuts fall.
  std::size_t addedChunks = 0, stretchChunks = 0;
  // Version 2's insertion covers bytes 1,048,576 to 1,348,576 of the large file. The stretch runs
  // from 1,068,576 to 1,268,576, so it lies wholly inside it.
  const std::int64_t stretchAt = (1 << 20) + 20000, stretch = 200000;
  auto old = ids(v1);
  for (const auto& f : index(v2).Files) {
    if (f.Path == "data/s8.bin") addedChunks = f.Chunks.size();
    std::int64_t at = 0;
    for (const auto& c : f.Chunks) {
      // at is the chunk's offset in the file, the sum of the sizes before it. A chunk counts when
      // its range overlaps the stretch: one from 1,000,000 to 1,100,000 does, since it starts
      // before 1,268,576 and ends after 1,068,576.
      if (f.Path == kBig && at < stretchAt + stretch && at + c.Size > stretchAt && !old.contains(c.ID)) ++stretchChunks;
      at += c.Size;
    }
  }
  // With a single chunk the stretch would test nothing that the four-byte case doesn't.
  ASSERT_GE(stretchChunks, 2u);
  struct Case {
    const char* name;
    std::function<void(const std::string& version)> damage;
    std::size_t chunks;
  };
  // Damage: only the chunks it spoiled are fetched.
  std::vector<Case> cases = {
      {"four bytes of the large file's new part overwritten",
       [](const std::string& v) {
         // Opening for both reading and writing keeps the file's contents; writing alone would cut
         // it to nothing. The size stays the same here, so only the bytes give the damage away.
         std::fstream f(v + "/" + kBig, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp((1 << 20) + 2000);
         f.write("XXXX", 4);
       },
       1},
      // The version kept to go back to keeps only what differs from this
      // one: what both held is fetched again once this one loses it.
      {"four bytes of the large file's old part overwritten",
       [](const std::string& v) {
         std::fstream f(v + "/" + kBig, std::ios::in | std::ios::out | std::ios::binary);
         // Offset 2,097,152 lies past the insertion, so these bytes stood at 1,797,152 in version
         // 1.
         f.seekp(2 << 20);
         f.write("XXXX", 4);
       },
       1},
      {"a stretch across several of the new part's chunks overwritten",
       [&](const std::string& v) {
         std::fstream f(v + "/" + kBig, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(stretchAt);
         f.write(std::string(stretch, 'X').data(), stretch);
       },
       stretchChunks},
      {"the added file deleted", [](const std::string& v) { fs::remove(v + "/data/s8.bin"); }, addedChunks},
  };
  // The cases share one install, so each starts from what the repair before it left;
  // expectVersion2 at the end of the loop confirms that it is whole. current() reads the folder
  // from the state each time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage(current());
    host.forget();
    auto r = launch({"repair"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The list keeps repeats, so a chunk fetched twice fails here too.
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
  // Replaces all 3 MiB with other noise. At the limited rate that takes about 3 seconds, while the
  // kill comes after 1.5 seconds at the latest.
  files[kBig] = noise(3 << 20, 7);
  v2 = pub.chunkedGame("v2", "exit=0", files);
  pub.publish(Publisher::manifest(2, "2.0", v2));
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> delay(100, 1500);
  std::string kept = root() + "/downloads/chunks";
  int resumed = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // The limit goes on a copy of the launch settings: only the run to be killed is slow, and the
    // update that resumes runs at full speed.
    Launch slow = launch;
    slow.extra = {"-limit-rate", "1M"};
    auto child = slow.start({"update"});
    ASSERT_TRUE(child);
    std::this_thread::sleep_for(milliseconds(delay(rng)));
    ::kill(child->pid(), SIGKILL);
    child->wait();
    std::set<std::string> had;
    // The folder doesn't exist yet when the kill came before the first chunk. Files ending in .tmp
    // are unfinished, so the next update may fetch those chunks again; the other names are chunk
    // ids that it must not ask for.
    if (fs::exists(kept))
      for (const auto& e : fs::directory_iterator(kept))
        if (e.path().extension() != ".tmp") had.insert(e.path().filename().string());
    host.forget();
    auto r = launch({"update"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const auto& id : chunkRequests()) EXPECT_FALSE(had.contains(id)) << "fetched again: " << id;
    if (!had.empty()) ++resumed;
    // What the status counts is what both attempts fetched: every new chunk
    // came once, in one or the other (all but the bytes of one chunk and
    // what came since the count was last noted).
    std::int64_t all = 0, largest = 0;
    // erase returns 1 only the first time an id is met, so a chunk used in several places is added
    // to the sum once.
    auto fresh = newChunks();
    for (const auto& f : index(v2).Files)
      for (const auto& c : f.Chunks)
        if (fresh.erase(c.ID)) {
          all += c.Stored;
          largest = std::max(largest, c.Stored);
        }
    // For example, with 3,000,000 bytes of new chunks, the largest 100,000, the recorded count has
    // to be at least 3,000,000 - 100,000 - 65,536 = 2,834,464. A count that covered only the
    // second attempt would fall short once the first had fetched more than the allowance.
    EXPECT_GE(testing::readState(root()).Fetched->Bytes + largest + (64 << 10), all) << "had " << had.size() << " chunks";
    EXPECT_TRUE(launcher::VerifyInstall(current()).empty());
    EXPECT_EQ(testing::readText(current() + "/" + kBig), files[kBig]);
    // Back to version 1 for the next round.
    fs::remove_all(root());
    pub.publish(Publisher::manifest(1, "1.0", v1));
    ASSERT_EQ(launch({"update"}).code, 0);
    pub.publish(Publisher::manifest(2, "2.0", v2));
  }
  // If each kill came before the first chunk was kept, the checks for chunks fetched again would
  // have had nothing to compare.
  EXPECT_GT(resumed, 0) << "no kill left chunks to resume with";
}

TEST_F(DeltaTest, TheIndexIsTriedAgainAndARepairTakesTheOneKept) {
  // push sets the answer for one request: the first gets the 503 and the next the real index,
  // hence the two requests expected below.
  host.push(indexPath(v2), Misbehaviour::answer(503));
  auto r = launch({"update"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(host.requestsFor(indexPath(v2)).size(), 2u);
  EXPECT_FALSE(packageAsked("v2"));
  expectVersion2();

  fs::remove(current() + "/data/s8.bin");
  host.forget();
  auto repaired = launch({"repair"});
  ASSERT_EQ(repaired.code, 0) << repaired.err;
  EXPECT_TRUE(host.requestsFor(indexPath(v2)).empty()) << "the index kept at install is the one the release names";
  EXPECT_FALSE(chunkRequests().empty());
  EXPECT_FALSE(packageAsked("v2"));
  expectVersion2();
}

TEST_F(DeltaTest, ABadChunkIsFetchedAgainRatherThanThePackage) {
  auto [c, path] = addedFileChunk();
  // Only the first request gets the wrong bytes; the next gets the published chunk. In the
  // fallback test the bad chunk stays in place, and there the package is taken.
  host.push(path, Misbehaviour::answer(200, launcher::delta::compressChunk(noise(static_cast<std::size_t>(c.Size), 5), 3)));
  auto r = launch({"update"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(host.requestsFor(path).size(), 2u);
  EXPECT_FALSE(packageAsked("v2")) << r.out;
  expectVersion2();
}

TEST_F(DeltaTest, AStalledStoreIsTriedAgainOnceThenThePackageIsTaken) {
  auto l = inProcess();
  // Running the launcher in this process lets the test shorten the stall timeout to 300 ms, a
  // tenth of the 3 seconds given to the host's silent answers.
  l.StallTimeout = milliseconds(300);
  auto nothing = [](const testing::Request&) { return Misbehaviour::of(Misbehaviour::HeadersThenNothing, 0, seconds(3)); };
  host.guard("/alpha/store/chunks/", nothing);
  host.guard("/alpha/store/patches/", nothing);
  auto r = l.Update(Scope());
  ASSERT_FALSE(r.err) << r.err->text();
  EXPECT_TRUE(packageAsked("v2"));
  // chunkRequests names a patch by the chunk it makes, so requests for a chunk and for its patch
  // add up under one id, and the limit of two holds for both together.
  std::map<std::string, int> asked;
  for (const auto& id : chunkRequests()) asked[id]++;
  EXPECT_FALSE(asked.empty());
  for (const auto& [id, n] : asked) EXPECT_LE(n, 2) << id;
  expectVersion2();
}

TEST_F(DeltaTest, TheSpaceCheckCountsChunksAsTheyAreKept) {
  // A new file that compresses well: its chunks take far more room kept
  // (as they are) than they took to fetch.
  std::string text;
  // The lines differ only in two small random numbers, so they compress well, and the fixed seed
  // gives the same text on each run.
  std::mt19937 rng(3);
  while (text.size() < (2 << 20)) text += "level " + std::to_string(rng() % 500) + " = { tiles: " + std::to_string(rng() % 90) + " };\n";
  auto files = version2();
  files["data/levels.txt"] = text;
  v2 = pub.chunkedGame("v2", "exit=0", files);
  pub.publish(Publisher::manifest(2, "2.0", v2));
  std::int64_t stored = 0, kept = 0;
  auto fresh = newChunks();
  for (const auto& f : index(v2).Files)
    for (const auto& c : f.Chunks)
      if (fresh.erase(c.ID)) {
        stored += c.Stored;
        kept += c.Size;
      }
  // The free space is set halfway between the two needs, and this gap keeps it well clear of both.
  // With 400,000 bytes stored and 2,400,000 kept, 1,400,000 would be left for chunks: enough by
  // the first count, too little by the second.
  ASSERT_GT(kept - stored, 1 << 20);
  auto l = inProcess();
  // Room for the files and the chunks as fetched, not as kept.
  const std::uint64_t free = launcher::kDiskReserve + static_cast<std::uint64_t>(v2.UnpackedSize + stored + (kept - stored) / 2);
  l.FreeSpace = [&](const std::string&) -> Result<std::uint64_t> { return free; };
  auto r = l.Update(Scope());
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(is(*r.err, launcher::ErrNoSpace)) << r.err->text();
  EXPECT_TRUE(chunkRequests().empty()) << "checked before fetching";
  // Lack of room ends the update with an error; it isn't a reason to fall back to the package, and
  // version 1 stays current.
  EXPECT_FALSE(packageAsked("v2"));
  EXPECT_EQ(testing::readState(root()).Current->Version, "1.0");
}

TEST_F(DeltaTest, ScatteredSmallEditsComeAsPatchesAndWhatSpoilsAPatchBringsItsChunk) {
  // Twenty one-byte edits spread over the large file.
  auto files = version1();
  // The edits sit at 777, 150,777 and so on up to 2,850,777, inside the file's 3,145,728 bytes.
  // XOR with a value other than zero changes a byte whatever it was, and no length changes, so
  // nothing moves.
  for (int i = 0; i < 20; ++i) files[kBig][static_cast<std::size_t>(i) * 150000 + 777] ^= 0x5a;
  struct Case {
    const char* name;
    std::function<void(DeltaTest&, const launcher::delta::PatchRef&)> spoil;
    bool patched;  // the spoiled chunk still comes as a patch
  };
  auto stripped = [](DeltaTest& t) {
    auto j =
        nlohmann::json::parse(*launcher::delta::indexText(testing::readText(t.pub.storeDir() + "/index/" + t.v2.SHA256 + ".json.zst")));
    // Without its list of patches the index still names every chunk, so the update is expected to
    // fetch them whole and to leave the package alone. The reference is made anew to match the
    // shorter text.
    j.erase("patches");
    std::string text = j.dump();
    t.host.file("/alpha/store/index/old.json", text);
    t.v2.Chunks = launcher::delta::indexRefValue(
        {"store/index/old.json", static_cast<std::int64_t>(text.size()), launcher::hexLower(launcher::sha256(text))});
    t.pub.publish(Publisher::manifest(2, "2.0", t.v2));
  };
  const std::vector<Case> cases = {
      {"as published", [](DeltaTest&, const launcher::delta::PatchRef&) {}, true},
      {"a patch the store has damaged",
       [](DeltaTest& t, const launcher::delta::PatchRef& p) {
         // The noise is as long as the real patch, so its length doesn't give it away.
         t.host.file("/alpha/store/patches/" + launcher::delta::patchPath(p.ID, p.From), noise(static_cast<std::size_t>(p.Stored), 9));
       },
       false},
      {"a store without its patches",
       [](DeltaTest& t, const launcher::delta::PatchRef&) {
         t.host.guard("/alpha/store/patches/", [](const testing::Request&) { return Misbehaviour::answer(404); });
       },
       false},
      {"the chunk it is made from damaged on this computer",
       [](DeltaTest& t, const launcher::delta::PatchRef& p) {
         // Looks up where the installed version 1 holds the chunk the patch starts from, adding up
         // chunk sizes to get its offset, and overwrites the byte in its middle. Version 1's index
         // and the current folder belong together here, because the update hasn't run yet.
         for (const auto& f : t.index(t.v1).Files) {
           std::int64_t at = 0;
           for (const auto& c : f.Chunks) {
             if (c.ID == p.From) {
               std::fstream out(t.current() + "/" + f.Path, std::ios::in | std::ios::out | std::ios::binary);
               out.seekp(at + c.Size / 2);
               out.write("?", 1);
               return;
             }
             at += c.Size;
           }
         }
       },
       false},
      {"an index from before patches", [&](DeltaTest& t, const launcher::delta::PatchRef&) { stripped(t); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh version 1. Version 2 is built again as well, since a case may
    // have pointed v2.Chunks at another index.
    fs::remove_all(root());
    pub.publish(Publisher::manifest(1, "1.0", v1));
    ASSERT_EQ(launch({"update"}).code, 0);
    v2 = pub.chunkedGame("v2", "exit=0", files);
    pub.publish(Publisher::manifest(2, "2.0", v2));
    auto x = index(v2);
    ASSERT_TRUE(x.Patches);
    auto fresh = newChunks();
    std::int64_t whole = 0;
    for (const auto& f : x.Files)
      for (const auto& ch : f.Chunks)
        if (fresh.contains(ch.ID)) whole += ch.Stored;
    std::set<std::string> patched;
    for (const auto& p : x.Patches->List) patched.insert(p.ID);
    ASSERT_GE(fresh.size(), 15u);
    for (const auto& id : fresh) EXPECT_TRUE(patched.contains(id)) << "no patch for " << id;
    // x was read before the spoiling, so the ids stay at hand even in the case that publishes an
    // index without patches.
    const auto& spoiled = x.Patches->List.front();
    c.spoil(*this, spoiled);
    host.forget();
    auto r = launch({"update"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(packageAsked("v2")) << r.out;
    std::set<std::string> asPatch, asChunk;
    for (const auto& q : host.requests()) {
      std::string id = fs::path(q.path).stem().string().substr(0, 64);
      if (q.path.starts_with("/alpha/store/patches/")) asPatch.insert(id);
      if (q.path.starts_with("/alpha/store/chunks/")) asChunk.insert(id);
    }
    // A spoiled patch must bring its own chunk whole, and one that isn't spoiled must not. The
    // other chunks are left open, since some cases spoil one patch and others all of them.
    EXPECT_EQ(asChunk.contains(spoiled.ID), !c.patched);
    // With nothing spoiled, patches alone bring every new chunk, for less than a twentieth of what
    // the chunks cost whole: under 100,000 bytes where those come to 2,000,000.
    if (c.patched) {
      EXPECT_EQ(asPatch, fresh);
      EXPECT_TRUE(asChunk.empty());
      // A one-byte edit costs next to nothing beside its chunk.
      EXPECT_LT(testing::readState(root()).Fetched->Bytes, whole / 20);
    }
    EXPECT_TRUE(launcher::VerifyInstall(current()).empty());
    EXPECT_EQ(testing::readText(current() + "/" + kBig), files[kBig]);
    // The 404 guard would outlast its case and take the patches from the ones after it.
    host.clear("/alpha/store/patches/");
  }
}

}  // namespace
}  // namespace tessaron
