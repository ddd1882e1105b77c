// Putting a version together on a file system that clones (XFS on a loop
// device): a clone goes into the version only when its own bytes are right.
#include "launcher/delta/assemble.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "launcher/delta/chunk_files.h"
#include "launcher/delta/chunker.h"
#include "launcher/release/crypto.h"
#include "support/release_fixture.h"
#include "support/temp_dir.h"

namespace tessaron::launcher::delta {
namespace {

namespace fs = std::filesystem;

// A small XFS with reflinks, mounted for the test; `ok` is false where the
// machine can't (no mkfs.xfs, no loop devices, not root).
struct Xfs {
  testing::TempDir dir;
  std::string mnt = dir / "mnt";
  bool ok = false;
  Xfs() {
    std::string image = dir / "xfs.img";
    fs::create_directories(mnt);
    std::ofstream(image).close();
    fs::resize_file(image, 320 << 20);
    std::string cmd = "mkfs.xfs -q -m reflink=1 '" + image + "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + mnt + "' 2>/dev/null";
    ok = std::system(cmd.c_str()) == 0;
  }
  ~Xfs() {
    if (ok) (void)!std::system(("umount '" + mnt + "'").c_str());
  }
};

TEST(Assemble, ACloneIsCheckedByItsOwnBytesNotBySourcesChangedSince) {
  Xfs xfs;
  if (!xfs.ok) GTEST_SKIP() << "no XFS on a loop device here (mkfs.xfs from xfsprogs, and root)";
  const std::string right = testing::noise(300000, 1), wrong = testing::noise(300000, 2);
  const std::string seed = xfs.mnt + "/seed", staging = xfs.mnt + "/staging", chunks = xfs.mnt + "/chunks";
  fs::create_directories(seed);
  fs::create_directories(staging);
  fs::create_directories(chunks);
  // The installed file is damaged (its record names the right bytes), and
  // it is put right just after it was cloned.
  testing::writeText(seed + "/a.bin", wrong);
  ChunkIndex x;
  x.Format = kIndexFormat;
  x.Store = "../chunks/";
  IndexedFile f{"a.bin", static_cast<std::int64_t>(right.size()), hexLower(sha256(right)), true, {}};
  std::map<std::string, std::string> bytesOf;
  for (std::size_t at = 0; at < right.size();) {
    auto n = cutLength(reinterpret_cast<const unsigned char*>(right.data()) + at, right.size() - at, x.Sizes);
    std::string bytes = right.substr(at, n);
    f.Chunks.push_back({hexLower(sha256(bytes)), static_cast<std::int64_t>(n), static_cast<std::int64_t>(n) + 20});
    bytesOf[f.Chunks.back().ID] = bytes;
    at += n;
  }
  x.Files.push_back(f);

  AssembleJob job;
  job.indexPath = xfs.mnt + "/index.json";
  testing::writeText(job.indexPath, encodeIndex(x));
  job.package.Files = 1;
  job.package.UnpackedSize = f.Size;
  job.package.Exec = "a.bin";
  job.staging = staging;
  job.chunkDir = chunks;
  job.seeds.push_back({seed, InstallRecord{"1.0", 1, "", {{"a.bin", f.Size, f.SHA256, true}}, {}}, "", false, false});
  bool cloned = false;
  job.afterClone = [&](const std::string& source) {
    cloned = true;
    int fd = ::open(source.c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, right.data(), right.size(), 0), static_cast<ssize_t>(right.size()));
    ::close(fd);
  };
  job.fetch = [&](const Scope&, const std::vector<ChunkWant>& wants, const BaseFunc&) -> Result<FetchCount> {
    FetchCount n;
    for (const auto& w : wants) {
      if (auto r = writeChunkFile(chunks + "/" + w.ID, bytesOf.at(w.ID)); !r) return failure(r.error());
      n.chunks++;
    }
    return n;
  };
  auto made = assemble(Scope(), job);
  ASSERT_TRUE(made) << made.error().text();
  ASSERT_TRUE(cloned) << "the file system did not clone";
  EXPECT_EQ(testing::readText(staging + "/a.bin"), right);
  // The clone (of the damaged bytes) was thrown away: the file was made from
  // chunks, each checked by its own digest, and never counted twice.
  EXPECT_EQ(made->reusedBytes, made->fetchedChunks == 0 ? f.Size : 0) << "made from checked chunks, not taken as cloned";
}

}  // namespace
}  // namespace tessaron::launcher::delta
