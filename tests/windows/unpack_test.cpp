// Unpacking on Windows' file system: what the package rules let through
// lands whole and verifies; what they refuse leaves nothing outside.
#include "launcher/transfer/unpack.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/errors/errors.h"
#include "launcher/transfer/install_record.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace tessaron::launcher {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBuilder;
using testing::TempDir;

// Writes the archive beside the target folder "v" and unpacks it there, so anything that escaped
// "v" would land in the test's own temporary folder.
Result<InstallRecord> unpackInto(const TempDir& d, const ArchiveBuilder& a, const std::string& exec) {
  testing::writeText(d / "pkg.tar.gz", a.gzip());
  fs::create_directories(d / "v");
  return unpack(d / "pkg.tar.gz", d / "v", a.package(exec));
}

TEST(WindowsUnpack, FilesLandWholeAndVerify) {
  TempDir d;
  ArchiveBuilder a;
  a.dir("bin")
      .file("bin/game.exe", "MZ program", 0755)
      .file("data/world.txt", "line\r\nline\n")
      .file("data/big.pak", std::string(1 << 20, 'x'));
  auto r = unpackInto(d, a, "bin/game.exe");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(testing::readText(d / "v/data/world.txt"), "line\r\nline\n");
  // The test fills in the release's version, sequence and package digest itself before the record
  // is written; 64 characters is the length of a SHA-256 in hex.
  r->Version = "1.0";
  r->Sequence = 1;
  r->Package = std::string(64, 'a');
  ASSERT_TRUE(WriteInstall(d / "v", *r));
  EXPECT_TRUE(VerifyInstall(d / "v").empty());
  // Both texts are 11 bytes long, so the size gives nothing away and the change has to be found in
  // the contents.
  testing::writeText(d / "v/data/world.txt", "line\nline\n\n");
  fs::remove(d / "v/data/big.pak");
  // The problems come in the archive's order, not the alphabet's, which would put big.pak first.
  EXPECT_EQ(VerifyInstall(d / "v"), (std::vector<std::string>{"data/world.txt: contents changed", "data/big.pak: missing"}));
}

TEST(WindowsUnpack, RefusalsLeaveNothingOutside) {
  struct Case {
    const char* what;
    ArchiveBuilder archive;
  };
  std::vector<Case> cases;
  // Windows keeps names such as AUX for devices even with an extension, so aux.txt would not be an
  // ordinary file.
  cases.push_back({"a device's name", ArchiveBuilder().file("game.exe", "x", 0755).file("aux.txt", "y")});
  cases.push_back({"a name Windows drops a dot from", ArchiveBuilder().file("game.exe", "x", 0755).file("dir./x", "y")});
  cases.push_back({"two names that differ in case", ArchiveBuilder().file("game.exe", "x", 0755).file("Game.EXE", "y")});
  cases.push_back({"a file under a file", ArchiveBuilder().file("game.exe", "x", 0755).file("game.exe/x", "y")});
  cases.push_back({"a link out", ArchiveBuilder().file("game.exe", "x", 0755).link("lib", "..")});
  cases.push_back(
      {"a file through a link", ArchiveBuilder().file("game.exe", "x", 0755).dir("data").link("lib", "data").file("lib/x.txt", "y")});
  // Windows takes "Lib" and "lib" for one name, so a link has to be recognized whatever its case.
  cases.push_back({"a file through a link named in another case",
                   ArchiveBuilder().file("game.exe", "x", 0755).dir("data").link("Lib", "data").file("lib/x.txt", "y")});
  for (auto& c : cases) {
    TempDir d;
    auto r = unpackInto(d, c.archive, "game.exe");
    ASSERT_FALSE(r) << c.what;
    // The kind of error matters: it shows that the package rules refused the archive, not that a
    // write to the disk happened to fail.
    EXPECT_TRUE(is(r.error(), ErrUnsafePackage)) << c.what << ": " << r.error().text();
    EXPECT_FALSE(fs::exists(d / "escaped.txt")) << c.what;
  }
}

}  // namespace
}  // namespace tessaron::launcher
