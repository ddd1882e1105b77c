/*
 * Checks that unpack() accepts sound packages, records what it wrote, and refuses archives that
 * are hostile, damaged or at odds with the release. Most tests compose a tar archive entry by
 * entry with ArchiveBuilder, take a matching Package from it and change one side. unpackInBox()
 * then unpacks it in a temporary folder and watches for stray files, and refusal() reduces the
 * outcome to a short text that can be compared exactly. The last test feeds in the output of the
 * real publishing tool.
 */
#include "launcher/transfer/unpack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "launcher/errors/errors.h"
#include "launcher/transfer/download.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "tools/publish/pack.h"

namespace tessaron::launcher {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBuilder;
using testing::TempDir;

// Unpacks `gz` into a fresh folder inside `box`; answers the refusal's detail
// ("" on success). Also checks that nothing appeared in `box` outside `dest`.
struct Unpacked {
  Result<InstallRecord> result;
  std::string dest;
};

// Needs a fresh box for each call, since the check below expects exactly two names at its top. It
// looks there on success and on refusal alike, so each test that uses it also tests for escapes.
Unpacked unpackInBox(const TempDir& box, const std::string& gz, const Package& pkg) {
  testing::writeText(box / "pkg.tar.gz", gz);
  fs::create_directories(box / "dest");
  auto r = unpack(box / "pkg.tar.gz", box / "dest", pkg);
  std::set<std::string> top;
  for (const auto& e : fs::directory_iterator(box.path())) top.insert(e.path().filename().string());
  // EXPECT and not ASSERT: the fatal form returns without a value and does not compile in a
  // function that returns one.
  EXPECT_EQ(top, (std::set<std::string>{"dest", "pkg.tar.gz"})) << "something was written outside the destination";
  return {std::move(r), box / "dest"};
}

// Empty on success, otherwise the text between the brackets after the error kind. An error without
// that shape yields a "not a refusal" text, which no expected value matches, so the comparison
// fails and shows it.
std::string refusal(const Result<InstallRecord>& r) {
  if (r) return "";
  EXPECT_TRUE(is(r.error(), ErrUnsafePackage)) << r.error().text();
  std::string prefix = ErrUnsafePackage.text() + " (";
  const std::string& t = r.error().text();
  if (t.rfind(prefix, 0) != 0 || t.back() != ')') return "not a refusal: " + t;
  return t.substr(prefix.size(), t.size() - prefix.size() - 1);
}

#ifndef _WIN32
// A player's strict umask must not take the execute bit from the game's
// program, nor the read bits from its data.
TEST(Unpack, AStrictUmaskKeepsThePackagesModes) {
  TempDir box;
  ArchiveBuilder a;
  a.file("game", "#!/bin/sh\n", 0755).file("data/level", "1", 0644);
  Package pkg = a.package("game");
  // Under this mask a file created as 0755 would end up 0700, and 0644 would become 0600, so the
  // modes have to be set explicitly. The mask holds for the whole process and is put back before
  // an ASSERT can leave the test.
  mode_t old = ::umask(077);
  auto u = unpackInBox(box, a.gzip(), pkg);
  ::umask(old);
  ASSERT_TRUE(u.result) << u.result.error().text();
  EXPECT_EQ(fs::status(u.dest + "/game").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(u.dest + "/data/level").permissions() & fs::perms::all, fs::perms(0644));
}
#endif

TEST(Unpack, TheSmallestPackage) {
  TempDir box;
  ArchiveBuilder a;
  a.file("game", "#!/bin/sh\n", 0755);
  Package pkg = a.package("game");
  auto u = unpackInBox(box, a.gzip(), pkg);
  ASSERT_TRUE(u.result) << u.result.error().text();
  ASSERT_EQ(u.result->Files.size(), 1u);
  // The script is ten bytes long, and the final true records its execute bit.
  EXPECT_EQ(u.result->Files[0], (FileRecord{"game", 10, sha256Hex("#!/bin/sh\n"), true}));
  EXPECT_EQ(fs::status(u.dest + "/game").permissions() & fs::perms::all, fs::perms(0755));

  TempDir box2;
  ArchiveBuilder b;
  // The same archive without the execute bit is refused, because the release names this file as
  // the program to start.
  b.file("game", "#!/bin/sh\n", 0644);
  EXPECT_EQ(refusal(unpackInBox(box2, b.gzip(), b.package("game")).result),
            "the program \"game\" is not an executable file in the package");
}

TEST(Unpack, RecordsFilesLinksAndFoldersAsTheArchiveGivesThem) {
  TempDir box;
  std::string longName = "deep/" + std::string(150, 'n') + "/file.bin";
  ArchiveBuilder a;
  a.dir("bin/").file("bin/game", "x", 0750).link("bin/data", "../data").dir("data/").file("data/a.pak", std::string(5000, 'a'));
  // The pax record's path replaces the name in the next header, so "short" must not appear in the
  // result. The 150-letter folder name would not fit the 100-byte name field of a tar header.
  a.pax({{"path", longName}}).raw({"short", '0', 3, 0600, "", 0}, "abc");
  // The GNU way to give a long name; it too applies to the entry that follows.
  a.gnuLongName("gnu/" + std::string(120, 'g')).raw({"x", '0', 1, 0644, "", 0}, "z");
  // Nothing in the archive is called x. A link may point to a missing target as long as that
  // target lies inside the package.
  a.link("lib/up", "../x");
  Package pkg = a.package("bin/game");
  pkg.Files += 2;  // the two entries added through raw()
  // Three bytes of "abc" and one of "z".
  pkg.UnpackedSize += 4;
  auto u = unpackInBox(box, a.gzip(), pkg);
  ASSERT_TRUE(u.result) << u.result.error().text();
  std::vector<std::string> paths;
  for (const auto& f : u.result->Files) paths.push_back(f.Path);
  // Files are recorded in archive order under their final names. Folders are left out, and links
  // have a list of their own.
  EXPECT_EQ(paths, (std::vector<std::string>{"bin/game", "data/a.pak", longName, "gnu/" + std::string(120, 'g')}));
  EXPECT_EQ(u.result->Links, (std::vector<LinkRecord>{{"bin/data", "../data"}, {"lib/up", "../x"}}));
  EXPECT_EQ(testing::readText(u.dest + "/" + longName), "abc");
  EXPECT_EQ(fs::read_symlink(u.dest + "/bin/data"), "../data");
}

TEST(Unpack, RefusesHostileArchives) {
  using Build = std::function<void(ArchiveBuilder&)>;
  // want is the exact detail, so a case fails if the archive is refused for some other reason.
  // Names collide without regard to case, beyond ASCII too: the Kelvin sign U+212A folds to k.
  struct Case {
    std::string what;
    Build build;
    std::string want;
  } cases[] = {
      {"traversal", [](ArchiveBuilder& a) { a.file("../evil", "x"); }, "\"../evil\": empty, '.' or '..' part in a name"},
      {"absolute", [](ArchiveBuilder& a) { a.file("/abs", "x"); }, "\"/abs\": absolute name"},
      {"backslash", [](ArchiveBuilder& a) { a.file("a\\b", "x"); }, "\"a\\\\b\": backslash or colon in a name"},
      {"drive", [](ArchiveBuilder& a) { a.file("c:x", "x"); }, "\"c:x\": backslash or colon in a name"},
      {"dot part", [](ArchiveBuilder& a) { a.file("a/./b", "x"); }, "\"a/./b\": empty, '.' or '..' part in a name"},
      {"double slash", [](ArchiveBuilder& a) { a.file("a//b", "x"); }, "\"a//b\": empty, '.' or '..' part in a name"},
      {"control character", [](ArchiveBuilder& a) { a.file("a\x01", "x"); }, "\"a\\x01\": control character in a name"},
      {"reserved name", [](ArchiveBuilder& a) { a.file("aux.txt", "x"); }, "\"aux.txt\": \"aux.txt\" is a device's name on Windows"},
      {"trailing dot", [](ArchiveBuilder& a) { a.file("dir./x", "x"); },
       "\"dir./x\": \"dir.\" ends in a dot or a space, which Windows drops"},
      {"own file", [](ArchiveBuilder& a) { a.file(".morvale-install.json", "{}"); },
       "\".morvale-install.json\" is the launcher's own file"},
      {"case collision", [](ArchiveBuilder& a) { a.file("Game.exe", "x").file("game.exe", "y"); }, "\"game.exe\" appears twice"},
      {"folder and file collide", [](ArchiveBuilder& a) { a.dir("data/").file("Data", "y"); }, "\"Data\" appears twice"},
      {"case collision beyond ASCII", [](ArchiveBuilder& a) { a.file("\u00c9t\u00e9.txt", "x").file("\u00e9T\u00c9.txt", "y"); },
       "\"\u00e9T\u00c9.txt\" appears twice"},
      {"Kelvin sign and K", [](ArchiveBuilder& a) { a.file("\u212a.dat", "x").file("k.dat", "y"); }, "\"k.dat\" appears twice"},
      {"link out", [](ArchiveBuilder& a) { a.link("lib/a", "../../x"); }, "link \"lib/a\" points outside the package (\"../../x\")"},
      {"absolute link", [](ArchiveBuilder& a) { a.link("a", "/etc/passwd"); }, "link \"a\" points to \"/etc/passwd\""},
      {"link with a colon", [](ArchiveBuilder& a) { a.link("a", "c:/x"); }, "link \"a\" points to \"c:/x\""},
      {"file through a link", [](ArchiveBuilder& a) { a.link("lib/a", "../x").file("lib/a/f", "x"); }, "\"lib/a\" passes through a link"},
      {"file where a folder is needed", [](ArchiveBuilder& a) { a.file("lib", "x").file("lib/f", "y"); },
       "\"lib\" is a file where a directory is needed"},
      {"hard link",
       [](ArchiveBuilder& a) {
         // A raw header lets the test set the type flag itself, here a hard link whose target is
         // the program.
         a.raw({"h", '1', 0, 0644, "game", 0});
       },
       "\"h\" is a hard link (type \"1\"), which a package may not hold"},
      {"device",
       [](ArchiveBuilder& a) {
         a.raw({"d", '3', 0, 0644, "", 0});
       },
       "\"d\" is a device (type \"3\"), which a package may not hold"},
      {"block device",
       [](ArchiveBuilder& a) {
         a.raw({"b", '4', 0, 0644, "", 0});
       },
       "\"b\" is a device (type \"4\"), which a package may not hold"},
      {"pipe",
       [](ArchiveBuilder& a) {
         a.raw({"p", '6', 0, 0644, "", 0});
       },
       "\"p\" is a pipe (type \"6\"), which a package may not hold"},
      {"global header",
       [](ArchiveBuilder& a) {
         // Such a header would change the entries after it, so it is refused as a type, whatever
         // it holds.
         a.pax({{"comment", "x"}}, 'g');
       },
       "\"PaxHeader\" is a global header (type \"g\"), which a package may not hold"},
      {"contiguous file",
       [](ArchiveBuilder& a) {
         a.raw({"c", '7', 0, 0644, "", 0});
       },
       "\"c\" is a special entry (type \"7\"), which a package may not hold"},
      {"pax path traversal",
       [](ArchiveBuilder& a) {
         // The header's own name is harmless; the checks must look at the path that the pax record
         // puts in its place.
         a.pax({{"path", "../../etc/x"}}).file("innocent", "x");
       },
       "\"../../etc/x\": empty, '.' or '..' part in a name"},
      {"cut short", [](ArchiveBuilder& a) { a.cutShort("big", 1000, std::string(600, 'b')); }, "\"big\" is cut short"},
  };
  for (const auto& c : cases) {
    TempDir box;
    ArchiveBuilder a;
    // Each archive starts with a valid program, so the refusal can come only from what the case
    // adds.
    a.file("game", "#!", 0755);
    c.build(a);
    Package pkg = a.package("game");
    // Room for more files and bytes keeps the count and size limits from refusing the archive
    // before the rule under test does.
    pkg.Files += 5;
    pkg.UnpackedSize += 5000;
    EXPECT_EQ(refusal(unpackInBox(box, a.gzip(), pkg).result), c.want) << c.what;
  }
}

TEST(Unpack, HoldsTheArchiveToTheReleasesNumbers) {
  ArchiveBuilder a;
  a.file("game", "1234", 0755).file("data", "56789");
  // Two files with 4 + 5 = 9 bytes. The cases move one number at a time to either side: too much
  // is refused as it is met, too little when the totals are compared.
  Package exact = a.package("game");
  struct Case {
    std::string what;
    std::function<void(Package&)> change;
    std::string want;
  } cases[] = {
      {"exact", [](Package&) {}, ""},
      {"one file too many", [](Package& p) { p.Files = 1; }, "more files than the release names (1)"},
      {"one byte too many", [](Package& p) { p.UnpackedSize = 8; }, "more data than the release names (8 bytes)"},
      {"one file too few", [](Package& p) { p.Files = 3; }, "2 files where the release names 3"},
      {"one byte too few", [](Package& p) { p.UnpackedSize = 10; }, "9 bytes where the release names 10"},
      {"another program", [](Package& p) { p.Exec = "data"; }, "the program \"data\" is not an executable file in the package"},
  };
  for (const auto& c : cases) {
    TempDir box;
    Package pkg = exact;
    c.change(pkg);
    EXPECT_EQ(refusal(unpackInBox(box, a.gzip(), pkg).result), c.want) << c.what;
  }
}

TEST(Unpack, EntryCountLimit) {
  ArchiveBuilder a;
  a.file("game", "x", 0755);
  // With the program this makes 1 + 1,001 = 1,002 entries, exactly at the limit. Folders do not
  // count as files but do count as entries, which bounds an archive made of nothing but folders.
  for (int i = 0; i < 1001; ++i) a.dir("d" + std::to_string(i) + "/");
  Package pkg = a.package("game");  // 1 file: at most 1,002 entries; this has 1,002
  TempDir ok;
  EXPECT_EQ(refusal(unpackInBox(ok, a.gzip(), pkg).result), "");
  // Entry 1,003. The package description stays valid, as its file count is still 1.
  a.dir("one-more/");
  TempDir over;
  EXPECT_EQ(refusal(unpackInBox(over, a.gzip(), pkg).result), "more entries than the release names files");
}

TEST(Unpack, WhatFollowsTheArchiveAndBrokenStreams) {
  ArchiveBuilder a;
  a.file("game", "x", 0755);
  Package pkg = a.package("game");
  TempDir t1, t2, t3, t4, t5, t6;
  // Up to 65,535 extra zero bytes after the archive are taken as padding; one more is refused.
  EXPECT_EQ(refusal(unpackInBox(t1, a.gzip(std::string(65535, '\0')), pkg).result), "");
  EXPECT_EQ(refusal(unpackInBox(t2, a.gzip(std::string(65536, '\0')), pkg).result), "data after the archive's end");

  std::string gz = a.gzip();
  std::string badCrc = gz;
  // A gzip member ends with four bytes of CRC-32 and four of length, so the eighth byte from the
  // end is the first of the checksum.
  badCrc[badCrc.size() - 8] ^= 0x55;  // the CRC-32 in the trailer
  EXPECT_EQ(refusal(unpackInBox(t3, badCrc, pkg).result), "unreadable archive: gzip: invalid checksum");
  EXPECT_EQ(refusal(unpackInBox(t4, "plain text, not gzip", pkg).result), "not a gzip file");

  // Two gzip members read as one stream.
  std::string tar = a.tar();
  // The header fills bytes 0 to 511, so a cut at 700 falls inside the block that holds the file's
  // data, and the reader must carry on into the second member in the middle of an entry.
  std::string twoMembers = testing::gzipBytes(tar.substr(0, 700)) + testing::gzipBytes(tar.substr(700));
  EXPECT_EQ(refusal(unpackInBox(t5, twoMembers, pkg).result), "");
  std::string broken = a.tar();
  // The checksum field of a tar header starts at offset 148, and this is the archive's first
  // header.
  broken[148] ^= 1;  // the header's checksum
  EXPECT_EQ(refusal(unpackInBox(t6, testing::gzipBytes(broken), pkg).result), "unreadable archive: archive/tar: invalid tar header");
}

TEST(Unpack, AnOldStyleFileWhoseNameEndsInASlashIsAFile) {
  // Type NUL is a regular file whatever its name; its data must not be read
  // as the next header.
  ArchiveBuilder a;
  // The slash is dropped from the name on disk. If the entry were taken for a folder, its five
  // bytes "hello" would be left in the stream and read as a header.
  a.raw({"notes/", '\0', 5, 0644, "", 0}, "hello").file("game", "x", 0755);
  Package pkg = a.package("game");
  // Set by hand to two files and 5 + 1 bytes.
  pkg.Files = 2;
  pkg.UnpackedSize = 6;
  TempDir box;
  auto u = unpackInBox(box, a.gzip(), pkg);
  ASSERT_EQ(refusal(u.result), "");
  EXPECT_TRUE(fs::is_regular_file(u.dest + "/notes"));
  EXPECT_EQ(testing::readText(u.dest + "/notes"), "hello");
}

TEST(Unpack, AReadErrorInAFilesDataNamesTheFile) {
  ArchiveBuilder a;
  std::string data(3 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  a.file("game", data, 0755);
  Package pkg = a.package("game");
  std::string tar = a.tar();
  // The first member's CRC-32 is met well inside the file's data.
  std::string first = testing::gzipBytes(tar.substr(0, 2 << 20));
  first[first.size() - 8] ^= 0x55;
  TempDir box;
  EXPECT_EQ(refusal(unpackInBox(box, first + testing::gzipBytes(tar.substr(2 << 20)), pkg).result), "\"game\": gzip: invalid checksum");
}

TEST(Unpack, AcceptsWhatThePublishingToolMakes) {
  TempDir d;
  testing::writeText(d / "game/bin/game", "#!/bin/sh\n");
  fs::permissions(d / "game/bin/game", fs::perms(0755));
  // A folder name of 120 characters, too long for the plain tar name field, makes the tool and the
  // reader agree on a way to store long names.
  testing::writeText(d / "game/" + std::string(120, 'l') + "/x.dat", std::string(70000, 'q'));
  testing::writeText(d / "game/assets/empty.txt", "");
  fs::create_directories(d / "game/assets/empty-folder");
  // Seen from assets, the target is bin/game, which lies inside the package and so is allowed.
  fs::create_symlink("../bin/game", d / "game/assets/run");
  auto p = publish::pack({d / "game", "bin/game", d / "pkg.tar.gz", "", 1});
  ASSERT_TRUE(p) << p.error().text();
  fs::create_directories(d / "dest");
  // The Package that pack() returned serves as the release's description, so its counts, size and
  // program must match what unpack() finds.
  auto r = unpack(d / "pkg.tar.gz", d / "dest", *p);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(static_cast<std::int64_t>(r->Files.size()), p->Files);
  // An empty folder has no file that would bring it into being, so it exists here only if it was
  // packed as an entry of its own.
  EXPECT_TRUE(fs::is_directory(d / "dest/assets/empty-folder"));
  EXPECT_EQ(r->Links.size(), 1u);
}

}  // namespace
}  // namespace tessaron::launcher
