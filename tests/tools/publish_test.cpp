/*
 * Tests packing and releasing at two levels: pack() called directly, and the publishing tool run
 * as a program. The tool's tests are chains in which each step reads what an earlier one wrote:
 * keygen's key signs the release, pack's JSON output is saved and given to release, and verify
 * checks the result with the line keygen printed. A failed step therefore stops its test at once,
 * as those after it would only fail in its wake.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "launcher/errors/errors.h"
#include "launcher/release/manifest.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/publish/key_file.h"
#include "tools/publish/pack.h"

namespace tessaron::publish {
namespace {

namespace fs = std::filesystem;
using testing::runProgram;
using testing::TempDir;
using testing::writeText;

// The sizes matter to the tests below: the script is 18 bytes, level1.pak 100000 and the readme 5.
// The link's target is relative to bin/, so it stays inside the folder, and it goes in without
// being counted as a file.
void gameFolder(const std::string& dir) {
  writeText(dir + "/bin/game", "#!/bin/sh\necho hi\n");
  fs::permissions(dir + "/bin/game", fs::perms(0755));
  writeText(dir + "/data/level1.pak", std::string(100000, 'x'));
  writeText(dir + "/readme.txt", "hello");
  fs::create_symlink("../data/level1.pak", dir + "/bin/level");
}

TEST(Pack, DeterministicAndDescribesThePackage) {
  TempDir d;
  gameFolder(d / "game");
  // The empty fourth field is the URL; the package then gets the output's file name, a.tar.gz, as
  // checked below.
  auto a = pack({d / "game", "bin/game", d / "a.tar.gz", "", 1});
  ASSERT_TRUE(a) << a.error().text();
  // Touch every file: times must not matter.
  for (auto& e : fs::recursive_directory_iterator(d / "game"))
    if (!e.is_symlink()) fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(5));
  // The second package differs from the first in file times, output name and URL, and none of
  // these may reach the archive's bytes.
  auto b = pack({d / "game", "bin/game", d / "b.tar.gz", "https://cdn.example/b.tar.gz", 1});
  ASSERT_TRUE(b);
  EXPECT_EQ(a->SHA256, b->SHA256);
  EXPECT_EQ(testing::readText(d / "a.tar.gz"), testing::readText(d / "b.tar.gz"));
  EXPECT_EQ(a->Files, 3);
  // The sum, 100023, covers the three regular files; the link adds nothing.
  EXPECT_EQ(a->UnpackedSize, 18 + 100000 + 5);
  EXPECT_EQ(a->Size, static_cast<std::int64_t>(fs::file_size(d / "a.tar.gz")));
  EXPECT_EQ(a->URL, "a.tar.gz");
  EXPECT_EQ(b->URL, "https://cdn.example/b.tar.gz");
  EXPECT_TRUE(a->validate());
}

// Each case makes one change to a good folder, or names another program, and expects one exact
// error. The texts are compared whole, so rewording an error means changing this table too.
TEST(Pack, RefusesWhatTheLauncherWouldRefuse) {
  struct Case {
    std::string what;
    std::function<void(const std::string&)> change;
    std::string exec, want;
  } cases[] = {
      {"case collision", [](const std::string& g) { writeText(g + "/README.TXT", "x"); }, "bin/game", "\"readme.txt\" appears twice"},
      {"device name", [](const std::string& g) { writeText(g + "/aux.txt", "x"); }, "bin/game",
       "\"aux.txt\": \"aux.txt\" is a device's name on Windows"},
      {"link outside", [](const std::string& g) { fs::create_symlink("../../etc/passwd", g + "/bin/out"); }, "bin/game",
       "link \"bin/out\" points outside the package (\"../../etc/passwd\")"},
      {"absolute link", [](const std::string& g) { fs::create_symlink("/etc/passwd", g + "/abs"); }, "bin/game",
       "link \"abs\" points to \"/etc/passwd\""},
      {"program not executable", [](const std::string&) {}, "readme.txt",
       "the program \"readme.txt\" is not an executable file in the folder"},
      {"the launcher's own file", [](const std::string& g) { writeText(g + "/.morvale-install.json", "{}"); }, "bin/game",
       "\".morvale-install.json\" is the launcher's own file"},
      {"a pipe", [](const std::string& g) { ::mkfifo((g + "/pipe").c_str(), 0644); }, "bin/game",
       "\"pipe\" is neither a file, a folder nor a link, which a package may not hold"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, so that one case's bad file can't cause the next one's error.
    TempDir d;
    gameFolder(d / "game");
    c.change(d / "game");
    auto r = pack({d / "game", c.exec, d / "out.tar.gz", "", 1});
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), c.want) << c.what;
    // A refusal must leave neither the package nor its temporary file behind.
    EXPECT_FALSE(fs::exists(d / "out.tar.gz")) << c.what;
    EXPECT_FALSE(fs::exists(d / "out.tar.gz.tmp")) << c.what;
  }
}

TEST(PublishTool, KeygenReleaseVerify) {
  TempDir d;
  auto keygen = runProgram(PUBLISH_PATH, {"keygen", "-id", "alpha-1", "-out", d / "k.key", "-pub", d / "k.pub"});
  ASSERT_EQ(keygen.code, 0) << keygen.err;
  // keygen prints the same line that it writes to the -pub file, so the rest of the test can take
  // the public key from its output.
  EXPECT_EQ(keygen.out, testing::readText(d / "k.pub"));
  EXPECT_EQ(keygen.out.rfind("alpha-1:", 0), 0u);
  // The mask leaves the permission bits alone; the private key must be readable and writable by
  // its owner only.
  EXPECT_EQ(fs::status(d / "k.key").permissions() & fs::perms::all, fs::perms(0600));
  auto again = runProgram(PUBLISH_PATH, {"keygen", "-id", "alpha-1", "-out", d / "k.key"});
  EXPECT_NE(again.code, 0) << "an existing key is never overwritten";
  auto key = readKey(d / "k.key");
  ASSERT_TRUE(key);
  // trustedLine() has no newline but the printed line does, which is also why the last character
  // is cut off before the line goes to -keys.
  EXPECT_EQ(key->trustedLine() + "\n", keygen.out);

  gameFolder(d / "game");
  auto packed = runProgram(PUBLISH_PATH,
                           {"pack", "-dir", d / "game", "-exec", "bin/game", "-out", d / "game.tar.gz", "-store", d / "store", "-packs"});
  ASSERT_EQ(packed.code, 0) << packed.err;
  // pack describes the package as JSON on its standard output, and release takes that from a file.
  writeText(d / "pkg.json", packed.out);

  auto release = runProgram(PUBLISH_PATH, {"release", "-key", d / "k.key", "-channel", "alpha", "-version", "1.0", "-sequence", "3",
                                           "-package", "linux-amd64=" + (d / "pkg.json"), "-out", d / "release.json"});
  ASSERT_EQ(release.code, 0) << release.err;
  std::string trusted = keygen.out.substr(0, keygen.out.size() - 1);
  auto verify = runProgram(PUBLISH_PATH, {"verify", "-keys", trusted, d / "release.json"});
  EXPECT_EQ(verify.code, 0) << verify.err;
  EXPECT_NE(verify.out.find("channel alpha, version 1.0, release 3"), std::string::npos) << verify.out;
  // The store the package offers is named with its index.
  EXPECT_NE(verify.out.find("packs linux-amd64: index store/index/"), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find(".packs.json.zst, "), std::string::npos) << verify.out;

  // The id is the one that signed but the key is another: 43 characters and a "=" are the base64
  // length of 32 bytes, so it has a key's form and the check gets as far as the signature. verify
  // reports this on standard output, whereas release below puts its refusal on standard error.
  auto other = runProgram(PUBLISH_PATH, {"verify", "-keys", "alpha-1:" + std::string(43, 'A') + "=", d / "release.json"});
  EXPECT_EQ(other.code, 3);
  EXPECT_NE(other.out.find(launcher::ErrBadSignature.text()), std::string::npos);

  // A manifest the launcher would refuse is never written, and the error is the launcher's.
  auto refused = runProgram(PUBLISH_PATH, {"release", "-key", d / "k.key", "-channel", "Alpha", "-version", "1.0", "-sequence", "4",
                                           "-package", "linux-amd64=" + (d / "pkg.json"), "-out", d / "bad.json"});
  EXPECT_EQ(refused.code, 3);
  // The whole of standard error is compared, so any further line the tool printed there would fail
  // this.
  EXPECT_EQ(refused.err, "tessaron-publish: " + launcher::ErrMalformed.text() + " (channel)\n");
  EXPECT_FALSE(fs::exists(d / "bad.json"));
}

// The game and the launcher are packed separately, then both go into one release of format 2,
// which must still verify.
TEST(PublishTool, ALauncherPackageHoldsOneProgramAndAReleaseNamesItsBuild) {
  TempDir d;
  auto keygen = runProgram(PUBLISH_PATH, {"keygen", "-id", "alpha-1", "-out", d / "k.key"});
  ASSERT_EQ(keygen.code, 0) << keygen.err;
  gameFolder(d / "game");
  writeText(d / "tessaron-launcher", "a launcher program");
  ::chmod((d / "tessaron-launcher").c_str(), 0755);
  auto game = runProgram(PUBLISH_PATH, {"pack", "-dir", d / "game", "-exec", "bin/game", "-out", d / "game.tar.gz"});
  ASSERT_EQ(game.code, 0) << game.err;
  writeText(d / "game.json", game.out);
  // -program takes the place of -dir and -exec: the package holds that one file, and its name
  // becomes the program to run.
  auto packed = runProgram(PUBLISH_PATH, {"pack", "-program", d / "tessaron-launcher", "-out", d / "launcher.tar.gz"});
  ASSERT_EQ(packed.code, 0) << packed.err;
  writeText(d / "launcher.json", packed.out);
  EXPECT_NE(packed.out.find(R"("exec": "tessaron-launcher")"), std::string::npos) << packed.out;
  EXPECT_NE(packed.out.find(R"("files": 1)"), std::string::npos) << packed.out;
  // -program and -dir both say what to pack, so giving them together is an error.
  EXPECT_NE(runProgram(PUBLISH_PATH, {"pack", "-program", d / "tessaron-launcher", "-dir", d / "game", "-out", d / "x.tar.gz"}).code, 0);

  // -launcher takes a number and a colon before the path, here 6, where -package takes the path
  // alone.
  auto release = runProgram(PUBLISH_PATH, {"release", "-key", d / "k.key", "-channel", "alpha", "-version", "1.0", "-sequence", "1",
                                           "-format", "2", "-package", "linux-amd64=" + (d / "game.json"), "-launcher",
                                           "linux-amd64=6:" + (d / "launcher.json"), "-out", d / "release.json"});
  ASSERT_EQ(release.code, 0) << release.err;
  std::string trusted = keygen.out.substr(0, keygen.out.size() - 1);
  auto verify = runProgram(PUBLISH_PATH, {"verify", "-keys", trusted, d / "release.json"});
  EXPECT_EQ(verify.code, 0) << verify.err;
}

}  // namespace
}  // namespace tessaron::publish
