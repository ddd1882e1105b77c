// The free-space check before an install, with the free space given by the test.
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/engine/launcher.h"
#include "launcher/engine/state.h"
#include "launcher/errors/errors.h"
#include "launcher/transfer/download.h"
#include "support/release_fixture.h"

namespace tessaron::launcher {
namespace {

namespace fs = std::filesystem;
using testing::Publisher;
using testing::ReleaseHost;
using testing::TempDir;

TEST(DiskSpace, TooLittleRoomStopsTheInstallBeforeTheDownloadAndKeepsWhatIsThere) {
  ReleaseHost host;
  Publisher pub{host};
  TempDir dir;
  Launcher l;
  l.Root = dir.path();
  l.ManifestURL = pub.releaseURL();
  l.Keys = {{"test-1", pub.key("test-1").publicKey}};
  l.RetryDelay = std::chrono::milliseconds(10);
  // The lambda below holds this variable by reference, so a new value counts from the next Update
  // on. It starts at 1 TiB, which leaves the first install plenty of room.
  std::uint64_t free = 1ull << 40;
  l.FreeSpace = [&](const std::string&) -> Result<std::uint64_t> { return free; };

  Package v1 = pub.game("v1", "exit=0");
  pub.publish(Publisher::manifest(1, "1.0", v1));
  // Version 1.0 has to be installed first, so that the failed update has something to leave in
  // place.
  ASSERT_FALSE(l.Update(Scope()).err);

  Package v2 = pub.game("v2", "exit=0", {{"big.dat", std::string(300000, 'b')}});
  pub.publish(Publisher::manifest(2, "1.2", v2));
  // The partial download is named after the package's digest, which is how the launcher finds it.
  // Its 13 bytes come off what is still to be fetched, hence the 13 in the sum below.
  std::string part = dir / ("downloads/" + v2.SHA256 + ".part");
  testing::writeText(part, "partial bytes");
  host.forget();
  // 41,000,000 bytes are 39.1 MiB, less than the 64 MiB reserve alone, so the update can't fit
  // however small it is.
  free = 41000000;
  auto r = l.Update(Scope());
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(is(*r.err, ErrNoSpace)) << r.err->text();
  EXPECT_EQ(Classify(*r.err), "failed") << "a full disk is not a refusal";
  // The game's own size and the reserve are said apart, in the units the progress counts in.
  std::uint64_t need = static_cast<std::uint64_t>(v2.Size - 13 + v2.UnpackedSize);
  EXPECT_EQ(WordsOr(*r.err, ""), fmt::format("There isn't enough free space to install Morvale 1.2: it needs {}, the launcher keeps "
                                             "64.0 MiB free besides, and 39.1 MiB is free. Free some space, then try again.",
                                             humanBytes(static_cast<std::int64_t>(need))));
  EXPECT_TRUE(host.requestsFor("/alpha/v2.tar.gz").empty()) << "checked before the download";
  EXPECT_EQ(testing::readText(part), "partial bytes") << "the partial download is kept";
  EXPECT_EQ(l.loadState()->Current->Version, "1.0");

  free = 2000000000;
  // The partial text is made up and is not the beginning of the real package; continuing from it
  // would give a file with the wrong digest.
  fs::remove(part);
  ASSERT_FALSE(l.Update(Scope()).err) << "with room again the install goes ahead";
  EXPECT_EQ(l.loadState()->Current->Version, "1.2");
}

}  // namespace
}  // namespace tessaron::launcher
