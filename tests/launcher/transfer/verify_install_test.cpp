/*
 * Each test starts from a package that SetUp builds, unpacks and records in a temporary folder, so
 * the record matches the files until the test damages them. The tests then compare the exact list
 * that VerifyInstall returns. It is given only the folder and finds the record inside it, which is
 * why removing the record leaves a single message.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/transfer/install_record.h"
#include "launcher/transfer/unpack.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace tessaron::launcher {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class VerifyInstallTest : public ::testing::Test {
 protected:
  TempDir d;
  std::string dir;
  void SetUp() override {
    testing::ArchiveBuilder a;
    a.file("bin/game", "#!/bin/sh\n", 0755)
        .file("data/a.pak", std::string(300000, 'a'))
        .file("data/b.txt", "bbb")
        .link("bin/pak", "../data/a.pak");
    testing::writeText(d / "pkg.tar.gz", a.gzip());
    dir = d / "v";
    fs::create_directories(dir);
    auto r = unpack(d / "pkg.tar.gz", dir, a.package("bin/game"));
    ASSERT_TRUE(r) << r.error().text();
    r->Version = "1.0";
    r->Sequence = 1;
    r->Package = std::string(64, 'a');
    ASSERT_TRUE(WriteInstall(dir, *r));
  }
};

TEST_F(VerifyInstallTest, IntactAndTheRecordRoundTrips) {
  EXPECT_TRUE(VerifyInstall(dir).empty());
  auto back = ReadInstall(dir);
  ASSERT_TRUE(back);
  // The package has four entries, but the link bin/pak is not counted among the files.
  EXPECT_EQ(back->Files.size(), 3u);
  EXPECT_EQ(encodeInstallRecord(*back), testing::readText(dir + "/.morvale-install.json"));
  EXPECT_EQ(testing::readText(dir + "/.morvale-install.json").back(), '}') << "no line feed at the end";
  EXPECT_NE(testing::readText(dir + "/.morvale-install.json").find("\n  {\n   \"path\": \"bin/game\""), std::string::npos);
}

TEST_F(VerifyInstallTest, EachKindOfDamage) {
  std::string pak = dir + "/data/a.pak";
  std::string text = testing::readText(pak);
  // One flipped bit leaves the size at 300000, so only a check of the contents can find it.
  text[150000] ^= 1;
  testing::writeText(pak, text);
  fs::remove(dir + "/data/b.txt");
  fs::permissions(dir + "/bin/game", fs::perms(0644));
  fs::remove(dir + "/bin/pak");
  // The new target was removed above, yet the report is about the link itself. Links are listed
  // after the files, not in path order.
  fs::create_symlink("../data/b.txt", dir + "/bin/pak");
  EXPECT_EQ(VerifyInstall(dir), (std::vector<std::string>{"bin/game: not executable", "data/a.pak: contents changed", "data/b.txt: missing",
                                                          "bin/pak: link changed"}));
}

TEST_F(VerifyInstallTest, ReplacedByALinkOrAFolderAndAMissingRecord) {
  fs::remove(dir + "/data/b.txt");
  // The link leads to a regular file, so a check that followed it would not report this.
  fs::create_symlink("a.pak", dir + "/data/b.txt");
  testing::writeText(dir + "/data/a.pak", "short");
  fs::remove(dir + "/bin/game");
  fs::create_directory(dir + "/bin/game");
  EXPECT_EQ(VerifyInstall(dir),
            (std::vector<std::string>{"bin/game: not a regular file", "data/a.pak: size changed", "data/b.txt: not a regular file"}));
  fs::remove(dir + "/.morvale-install.json");
  EXPECT_EQ(VerifyInstall(dir), std::vector<std::string>{"the install record is missing or unreadable"});
}

}  // namespace
}  // namespace tessaron::launcher
