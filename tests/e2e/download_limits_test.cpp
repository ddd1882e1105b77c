// The download speed limit and the free-space check, with the real program.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "launcher/engine/state.h"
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

double secondsSince(steady_clock::time_point start) { return duration<double>(steady_clock::now() - start).count(); }

TEST(DownloadLimit, TheFlagOrTheWindowsChoiceSlowsTheDownloadWhichStillResumes) {
  ReleaseHost host;
  Publisher pub{host};
  TempDir dir;
  launcher::Package pkg = pub.game("big", "exit=0", {{"data.bin", noise(4 << 20, 7)}});
  ASSERT_GT(pkg.Size, 4 << 20);
  pub.publish(Publisher::manifest(1, "1.0", pkg));

  // The flag: about four seconds, with a dropped connection resumed on the way.
  host.push("/alpha/big.tar.gz", Misbehaviour::of(Misbehaviour::DropAfter, 1 << 20));
  Launch flagged{dir / "flag", pub.releaseURL()};
  auto start = steady_clock::now();
  auto r = flagged({"-limit-rate", "1M", "update"});
  double took = secondsSince(start);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_GE(took, 3.0);
  EXPECT_LE(took, 6.0);
  EXPECT_EQ(testing::readState(dir / "flag").Current->PackageSHA256, pkg.SHA256);
  auto asked = host.requestsFor("/alpha/big.tar.gz");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].header("range").rfind("bytes=", 0), 0u) << "the second attempt resumes";

  // The window's choice when no flag is given, and the flag over it.
  fs::create_directories(dir / "file");
  testing::writeText(dir / "file/window-options.json", "{\"download_limit\": 2097152}");
  Launch chosen{dir / "file", pub.releaseURL()};
  start = steady_clock::now();
  ASSERT_EQ(chosen({"update"}).code, 0);
  took = secondsSince(start);
  EXPECT_GE(took, 1.5);
  EXPECT_LE(took, 3.5);
  fs::create_directories(dir / "over");
  testing::writeText(dir / "over/window-options.json", "{\"download_limit\": 2097152}");
  Launch over{dir / "over", pub.releaseURL()};
  start = steady_clock::now();
  ASSERT_EQ(over({"-limit-rate", "0", "update"}).code, 0);
  EXPECT_LT(secondsSince(start), 1.5);

  auto bad = flagged({"-limit-rate", "fast", "update"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err.rfind("invalid value \"fast\" for flag -limit-rate: a rate is bytes per second", 0), 0u) << bad.err;
}

// A small disk of our own: a tmpfs, which only root may mount.
class SmallDisk : public ::testing::Test {
 protected:
  TempDir dir;
  std::string disk;
  bool mounted = false;
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    disk = dir / "disk";
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=96m") != 0) GTEST_SKIP() << "this machine refuses a tmpfs mount";
    mounted = true;
  }
  void TearDown() override {
    if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
  }
  // Writes a file until the disk is full (or `bytes` are written).
  void fill(const std::string& path, std::size_t bytes = SIZE_MAX) {
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, 'f');
    for (std::size_t done = 0; done < bytes && out.write(block.data(), static_cast<std::streamsize>(block.size())); done += block.size()) {
      out.flush();
      if (!out) break;
    }
  }
  bool stagingLeft(const std::string& root) {
    for (const auto& e : fs::directory_iterator(root + "/versions"))
      if (e.path().filename().string().starts_with(".staging")) return true;
    return false;
  }
};

TEST_F(SmallDisk, NotEnoughRoomIsSaidBeforeOrWhenTheDiskFillsAndTheGameStillStarts) {
  ReleaseHost host;
  Publisher pub{host};
  std::string root = disk + "/data";
  Launch launch{root, pub.releaseURL()};
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0")));
  ASSERT_EQ(launch({"update"}).code, 0);

  // Too little room before the download: said at once, nothing fetched.
  launcher::Package v2 = pub.game("v2", "exit=0", {{"data.bin", noise(4 << 20, 3)}});
  pub.publish(Publisher::manifest(2, "2.0", v2));
  fill(disk + "/filler", 40 << 20);
  host.forget();
  auto before = launch({"update"});
  EXPECT_EQ(before.code, 1);
  EXPECT_NE(before.err.find("There isn't enough free space to install Morvale 2.0: it needs "), std::string::npos) << before.err;
  EXPECT_NE(before.err.find(" is free. Free some space, then try again."), std::string::npos) << before.err;
  EXPECT_TRUE(host.requestsFor("/alpha/v2.tar.gz").empty());

  // The disk fills while the package arrives: the same words, the partial
  // download kept, the installed version still current and startable.
  fs::remove(disk + "/filler");
  host.always("/alpha/v2.tar.gz", Misbehaviour::of(Misbehaviour::Trickle, 65536, milliseconds(40)));
  auto err = std::make_shared<StringWriter>();
  auto child = launch.start({"update"}, err);
  ASSERT_TRUE(child);
  std::string part = root + "/downloads/" + v2.SHA256 + ".part";
  for (int i = 0; i < 200 && !fs::exists(part); ++i) std::this_thread::sleep_for(milliseconds(20));
  fill(disk + "/filler");
  auto st = child->wait();
  EXPECT_EQ(st.code, 1);
  EXPECT_NE(err->str().find("There isn't enough free space to install Morvale 2.0"), std::string::npos) << err->str();
  EXPECT_TRUE(fs::exists(part));
  EXPECT_FALSE(stagingLeft(root));
  EXPECT_EQ(testing::readState(root).Current->Version, "1.0");
  fs::remove(disk + "/filler");
  EXPECT_EQ(launch({"-no-update", "run"}).code, 0);

  // With room again the download resumes and the install ends.
  host.clear("/alpha/v2.tar.gz");
  host.forget();
  auto again = launch({"update"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(testing::readState(root).Current->Version, "2.0");
  EXPECT_NE(host.requestsFor("/alpha/v2.tar.gz").at(0).header("range"), "");
}

}  // namespace
}  // namespace tessaron
