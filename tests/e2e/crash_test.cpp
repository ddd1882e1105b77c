// A launcher killed at any moment of an update leaves a data folder that the
// next start can use.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <thread>

#include "launcher/engine/state.h"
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

TEST(Crash, AKilledDownloadResumesWithARangeForExactlyTheRest) {
  ReleaseHost host;
  Publisher pub(host);
  TempDir dir;
  Launch launch{dir / "data", pub.releaseURL()};
  auto pkg = pub.game("big", "exit=0", {{"data.bin", noise(600000, 7)}});
  pub.publish(Publisher::manifest(1, "1.0", pkg));
  // Slows the package so the kill lands inside the download: at 8192 bytes every 10 ms, 600000
  // bytes take about 0.7 seconds, while the 100000 waited for below are there after about 0.13.
  host.push("/alpha/big.tar.gz", Misbehaviour::of(Misbehaviour::Trickle, 8192, milliseconds(10)));
  auto child = launch.start({"update"});
  ASSERT_TRUE(child);
  // The partial file is named by the package's hash, so the second launch can find it again.
  std::string part = dir / ("data/downloads/" + pkg.SHA256 + ".part");
  auto deadline = steady_clock::now() + seconds(20);
  while (steady_clock::now() < deadline && (!fs::exists(part) || fs::file_size(part) < 100000))
    std::this_thread::sleep_for(milliseconds(5));
  ::kill(child->pid(), SIGKILL);
  // Wait for the process to be gone before measuring, so that the size can't change afterwards.
  child->wait();
  std::uintmax_t have = fs::file_size(part);
  ASSERT_GT(have, 0u);
  ASSERT_LT(have, static_cast<std::uintmax_t>(pkg.Size));

  // Drops the requests of the killed launch, so the count below covers the second one alone. A
  // single request shows that it didn't start over: with 106496 bytes kept, it asks for
  // "bytes=106496-".
  host.forget();
  auto again = launch({"update"});
  ASSERT_EQ(again.code, 0) << again.err;
  auto reqs = host.requestsFor("/alpha/big.tar.gz");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("range"), "bytes=" + std::to_string(have) + "-");
  EXPECT_EQ(testing::readState(dir / "data").Current->Version, "1.0");
}

TEST(Crash, KilledAtRandomMomentsOfAnUpdate) {
  ReleaseHost host;
  Publisher pub(host);
  TempDir dir;
  std::string root = dir / "data";
  Launch launch{root, pub.releaseURL()};
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0", {{"data.bin", noise(2000000, 1)}})));
  // A whole first install, so that every round has a current version to fall back on.
  ASSERT_EQ(launch({"update"}).code, 0);
  // The seed is fixed, so the delays repeat between runs, though the step each kill interrupts
  // still depends on the machine's speed.
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> delay(0, 80);
  // Each round's data comes from a new seed, so every release has its own content to fetch.
  for (int i = 2; i <= 26; ++i) {
    pub.publish(Publisher::manifest(static_cast<std::uint64_t>(i), std::to_string(i) + ".0",
                                    pub.game("v" + std::to_string(i), "exit=0", {{"data.bin", noise(2000000, static_cast<unsigned>(i))}})));
    auto child = launch.start({"update"});
    ASSERT_TRUE(child);
    std::this_thread::sleep_for(milliseconds(delay(rng)));
    ::kill(child->pid(), SIGKILL);
    child->wait();

    // What the record names is whole, right after the kill.
    auto s = testing::readState(root);
    // Either the old or the new version may be current here, depending on how far the update got;
    // both are fine as long as the files are whole.
    ASSERT_TRUE(s.Current) << i;
    EXPECT_TRUE(launcher::VerifyInstall(root + "/versions/" + s.Current->Dir).empty()) << "round " << i;
    if (s.Previous) {
      EXPECT_TRUE(testing::keptProblems(root, root + "/versions", s).empty()) << "round " << i;
    }

    // The next start must get over whatever the kill left behind, finish the update to release i
    // and start it, which also sets up the following round.
    auto run = launch({"run"});
    ASSERT_EQ(run.code, 0) << "round " << i << ": " << run.err;
    EXPECT_NE(run.out.find("Starting Morvale " + std::to_string(i) + ".0."), std::string::npos) << run.out;
    // The exact text shows that repair found nothing to mend after the recovery.
    auto repair = launch({"repair"});
    EXPECT_EQ(repair.out, "Morvale " + std::to_string(i) + ".0 is intact.\n") << "round " << i;
  }
}

}  // namespace
}  // namespace tessaron
