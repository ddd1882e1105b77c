// The chunk store the publishing tool writes: the package and its index
// always describe the same bytes, and the store never trusts a chunk file
// for being there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "launcher/delta/chunk_codec.h"
#include "launcher/delta/chunk_index.h"
#include "launcher/release/crypto.h"
#include "launcher/transfer/unpack.h"
#include "support/release_fixture.h"
#include "support/temp_dir.h"
#include "tools/publish/pack.h"

namespace tessaron::publish {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeText;

// The noise file is 4 MiB so that it splits into several chunks. The tests find it as the index's
// Files[1], after bin/game, so a new file that sorts before it would shift that position.
std::string gameFolder(const TempDir& d) {
  std::string game = d / "game";
  writeText(game + "/bin/game", "#!/bin/sh\necho hi\n");
  fs::permissions(game + "/bin/game", fs::perms(0755));
  writeText(game + "/data/level.pak", testing::noise(4 << 20, 1));
  writeText(game + "/data/small.txt", "small");
  return game;
}

// The index is found by the package's SHA-256, so each package has its own in the shared store. It
// throws rather than asserts because it returns a value, which gtest's ASSERT macros don't allow.
launcher::delta::ChunkIndex indexOf(const std::string& store, const launcher::Package& p) {
  auto x = launcher::delta::readIndex(testing::readText(store + "/index/" + p.SHA256 + ".json.zst"), p);
  if (!x) throw std::runtime_error(x.error().text());
  return *x;
}

// If the archive and the index came from separate reads of level.pak, their hashes would differ
// here. Unpacking gives the hashes of what the archive really holds, to compare with those the
// index claims.
TEST(ChunkStore, AFileChangingWhileItIsPackedGivesAPackageAndAnIndexThatAgree) {
  TempDir d;
  std::string game = gameFolder(d);
  // A build still writing: the file's bytes change all the while.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    int fd = ::open((game + "/data/level.pak").c_str(), O_WRONLY);
    std::string piece(64 << 10, '\0');
    // Each round overwrites one of 64 slots of 64 KiB, together exactly the file's 4 MiB, so its
    // size stays the same and only bytes change. 7919 % 64 is 47, so the slots run 0, 47, 30, 13
    // and so on, jumping about the file instead of sweeping it.
    for (unsigned n = 0; !stop; ++n) {
      std::fill(piece.begin(), piece.end(), static_cast<char>(n));
      (void)!::pwrite(fd, piece.data(), piece.size(), static_cast<off_t>((n * 7919u) % 64) * static_cast<off_t>(piece.size()));
    }
    ::close(fd);
  });
  PackOptions o{game, "bin/game", d / "game.tar.gz", "", 1};
  o.store = d / "store";
  auto p = pack(o);
  // The writer must be stopped and joined before the first ASSERT: an early return would destroy a
  // running std::thread, which terminates the whole program.
  stop = true;
  writer.join();
  ASSERT_TRUE(p) << p.error().text();
  fs::create_directories(d / "unpacked");
  auto unpacked = launcher::unpack(d / "game.tar.gz", d / "unpacked", *p);
  ASSERT_TRUE(unpacked) << unpacked.error().text();
  auto index = indexOf(d / "store", *p);
  ASSERT_EQ(index.Files.size(), unpacked->Files.size());
  for (std::size_t i = 0; i < index.Files.size(); ++i) {
    EXPECT_EQ(index.Files[i].Path, unpacked->Files[i].Path);
    EXPECT_EQ(index.Files[i].SHA256, unpacked->Files[i].SHA256) << index.Files[i].Path;
  }
}

TEST(ChunkStore, AnEmptyOrDamagedChunkFileIsWrittenAgain) {
  TempDir d;
  std::string game = gameFolder(d);
  std::string store = d / "store";
  PackOptions o{game, "bin/game", d / "one.tar.gz", "", 1};
  o.store = store;
  auto one = pack(o);
  ASSERT_TRUE(one) << one.error().text();
  // What a crash before the chunks reached the disk leaves.
  auto x = indexOf(store, *one);
  // This refers into x, which has to outlive it. One chunk is emptied and another filled with
  // garbage, so two are needed.
  const auto& chunks = x.Files[1].Chunks;  // data/level.pak's
  ASSERT_GE(chunks.size(), 2u);
  fs::resize_file(store + "/chunks/" + launcher::delta::chunkPath(chunks[0].ID), 0);
  writeText(store + "/chunks/" + launcher::delta::chunkPath(chunks[1].ID), "garbage");

  // The game folder is unchanged, so this run needs the same chunk IDs and meets the damaged files
  // under those names.
  o.out = d / "two.tar.gz";
  auto two = pack(o);
  ASSERT_TRUE(two) << two.error().text();
  for (const auto& f : indexOf(store, *two).Files)
    for (const auto& c : f.Chunks) {
      // An ID is the SHA-256 of the chunk's uncompressed bytes, while Stored counts the compressed
      // ones, so the file's size is checked before decompressing and the hash after.
      std::string path = store + "/chunks/" + launcher::delta::chunkPath(c.ID);
      std::string stored = testing::readText(path);
      EXPECT_EQ(c.Stored, static_cast<std::int64_t>(stored.size())) << path;
      auto bytes = launcher::delta::decompressChunk(stored, c.Size);
      ASSERT_TRUE(bytes) << path;
      EXPECT_EQ(launcher::hexLower(launcher::sha256(*bytes)), c.ID) << path;
    }
}

}  // namespace
}  // namespace tessaron::publish
