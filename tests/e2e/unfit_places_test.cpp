// Folders a game must never go to: ones another user of the computer can
// change (so they could swap the game's program), the launcher's own folders
// (whose clean-ups would remove the game), someone's folder already there,
// and disks that can't hold a game that starts. Each is refused, by
// -games-dir and by move alike, with words that name the folder, and nothing
// anywhere is touched.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "launcher/engine/state.h"
#include "launcher/transfer/install_record.h"
#include "support/disk.h"
#include "support/release_fixture.h"
#include "support/version_fixture.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using testing::Disk;
using testing::Launch;
using testing::Publisher;
using testing::ReleaseHost;
using testing::TempDir;

// The test goes on only as root (uid 0), so a folder owned by this uid always belongs to someone
// else.
constexpr uid_t kOtherUser = 65534;  // nobody

// Every entry below `dir` with its kind, size, owner and mode: what "nothing
// touched" compares.
std::string listing(const std::string& dir) {
  std::ostringstream out;
  std::error_code ec;
  // The error code keeps a missing or unreadable folder from throwing: the walk just stops, and a
  // missing `dir` gives an empty text. Links to folders aren't entered, and lstat describes the
  // link itself, so a link and its target can't be confused.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    // Only regular files give their size; for other kinds it is written as 0, since a folder's
    // size is the file system's own affair.
    out << it->path().string() << ' ' << st.st_mode << ' ' << st.st_uid << ' ' << (S_ISREG(st.st_mode) ? st.st_size : 0) << '\n';
  }
  return out.str();
}

// The order of the members matters: `pub` is built on `host`, and `launch` takes its data folder
// from `dir` and its release address from `pub`.
class UnfitPlacesTest : public ::testing::Test {
 protected:
  ReleaseHost host;
  Publisher pub{host};
  TempDir dir;
  Launch launch{dir / "data", pub.releaseURL()};
  std::string root() const { return dir / "data"; }
  // Makes the folder with exactly this mode and owner. The umask can take bits from what
  // create_directories makes, so 0777 or 01777 is sure only after the chmod. A group of -1 leaves
  // the group alone; parents made on the way keep the default mode and owner.
  std::string made(const std::string& path, unsigned mode, uid_t owner = ::geteuid()) {
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
    EXPECT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
    return path;
  }
};

TEST_F(UnfitPlacesTest, EveryUnfitPlaceIsRefusedByInstallAndMoveAlike) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folders and mounts need root";
  pub.publish(Publisher::manifest(1, "1.0", pub.game("v1", "exit=0", {{"data/level.pak", testing::noise(200000, 1)}})));
  // Holds every Disk until the test body ends, so a mount outlives the case that made it yet is
  // let go before the fixture's `dir` is destroyed.
  std::vector<std::unique_ptr<Disk>> disks;
  auto disk = [&](const std::string& at, const char* options) -> std::string {
    disks.push_back(std::make_unique<Disk>(at, options));
    return disks.back()->mounted() ? at : "";
  };
  // strace follows the launcher's child processes too (-f) and makes chmod and fchmodat fail with
  // EPERM, which is how a disk without execute bits is imitated on an ordinary one.
  const std::vector<std::string> noChmod = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=chmod,fchmodat:error=EPERM"};
  struct Case {
    const char* name;
    std::function<std::string(const std::string& base)> make;  // the folder to name; empty when it can't be made here
    // Looked for anywhere in the error output, so a text can start in the middle of a path:
    // "/shared can be changed" matches whatever temporary folder comes before it.
    const char* says;
    bool chmodRefused = false;
  };
  const std::vector<Case> cases = {
      {"writable by everyone, another user's", [&](const std::string& b) { return made(b + "/shared", 0777, kOtherUser); },
       "/shared can be changed by other users of this computer, so a game there isn't safe to start. Choose a folder of your own."},
      {"a link to such a folder",
       [&](const std::string& b) {
         // The expected words name /open, the folder the link leads to, not /link.
         made(b + "/open", 0777, kOtherUser);
         fs::create_directory_symlink(b + "/open", b + "/link");
         return b + "/link";
       },
       "/open can be changed by other users of this computer"},
      {"sticky, another user's folder for the game in it",
       [&](const std::string& b) {
         // The sticky bit keeps users from removing or renaming each other's entries, so /tmp
         // itself isn't what is refused here: the words must name the morvale folder inside it,
         // which another user owns.
         made(b + "/tmp", 01777, 0);
         made(b + "/tmp/morvale", 0755, kOtherUser);
         return b + "/tmp";
       },
       "/tmp/morvale belongs to another user of this computer"},
      {"inside the data folder", [&](const std::string&) { return made(root() + "/downloads", 0755); },
       "is inside the launcher's own folders"},
      {"a link into the data folder",
       [&](const std::string& b) {
         made(root() + "/downloads", 0755);
         fs::create_directory_symlink(root() + "/downloads", b + "/into-data");
         return b + "/into-data";
       },
       "is inside the launcher's own folders"},
      {"someone's folder for the game already there",
       [&](const std::string& b) {
         // The planted files lie under versions and downloads, names the launcher uses itself, so
         // those names alone must not make the folder pass for its own.
         testing::writeText(b + "/theirs/morvale/versions/my-mods/mod.txt", "a mod");
         testing::writeText(b + "/theirs/morvale/downloads/notes.txt", "notes");
         return b + "/theirs";
       },
       "/theirs/morvale already holds files the launcher didn't put there"},
      {"a disk mounted noexec", [&](const std::string& b) { return disk(b + "/noexec", "size=64m,noexec"); },
       "is on a disk that doesn't let programs start (it is mounted noexec)"},
      {"a read-only disk", [&](const std::string& b) { return disk(b + "/ro", "size=64m,ro"); }, "is on a disk that can only be read"},
      {"a disk without execute bits (FAT, made so by refusing chmod)", [&](const std::string& b) { return made(b + "/fat", 0755); },
       "can't mark a file as a program (as FAT and exFAT disks can't)", true},
  };
  bool haveStrace = fs::exists("/usr/bin/strace");
  for (bool moving : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(moving ? "move: " : "-games-dir: ") + c.name);
      if (c.chmodRefused && !haveStrace) continue;
      // Must come before `make`, as some cases build their folder inside the data folder.
      fs::remove_all(root());
      // The case's index in the vector makes the name, so the first case gets i-0 and then m-0.
      // Each run needs a path of its own because earlier mounts are still in place.
      std::string base = dir / (std::string(moving ? "m-" : "i-") + std::to_string(&c - cases.data()));
      fs::create_directories(base);
      if (moving) {
        // A move needs an installed game; this one goes into the data folder, where the checks
        // after the refusal look for it.
        ASSERT_EQ(launch({"update"}).code, 0);
      }
      std::string place = c.make(base);
      if (place.empty()) continue;  // no mount here
      // Taken after `make`, so the folders, links and files the case planted count as the state to
      // be kept.
      std::string before = listing(base), beforeData = moving ? "" : listing(root());
      Launch l = launch;
      std::map<std::string, std::optional<std::string>> env;
      if (c.chmodRefused) {
        l.wrapper = noChmod;
        env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak checker can't run under a tracer
      }
      auto r = moving ? l({"-to", place, "move"}, env) : l({"-games-dir", place, "update"}, env);
      EXPECT_EQ(r.code, 1) << r.out << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_EQ(listing(base), before) << "nothing touched at the place";
      // With no state file there is nothing to read, and a default State stands for "no place
      // chosen, nothing installed".
      auto s = fs::exists(root() + "/state.json") ? testing::readState(root()) : launcher::State{};
      EXPECT_EQ(s.Place, "");
      if (moving) {
        ASSERT_TRUE(s.Current);
        EXPECT_TRUE(launcher::VerifyInstall(root() + "/versions/" + s.Current->Dir).empty()) << "the game stays where it was";
        EXPECT_FALSE(fs::exists(root() + "/move.json"));
      } else {
        EXPECT_FALSE(s.Current) << "nothing installed";
      }
    }
  }
  // A folder inside the game's own folder in a place is the launcher's too.
  fs::remove_all(root());
  // Here the game lives outside the data folder, so the refusal has to come from the game's own
  // folder in the chosen place, and the words must name that folder.
  std::string games = made(dir / "games", 0755);
  ASSERT_EQ(launch({"-games-dir", games, "update"}).code, 0);
  auto r = launch({"-to", games + "/morvale/downloads", "move"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("is inside the launcher's own folders (" + games + "/morvale)"), std::string::npos) << r.err;
  // Sequence 1 was installed as r000001, and it must still be whole after the refused move.
  EXPECT_TRUE(launcher::VerifyInstall(games + "/morvale/versions/r000001").empty());
}

}  // namespace
}  // namespace tessaron
