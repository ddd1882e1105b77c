// `verify` says what is wrong with an install and changes nothing; -json
// answers are standard JSON (read back by Python's json module), say what the
// sentences say, and keep every documented member.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "launcher/engine/state.h"
#include "support/release_fixture.h"
#include "support/version_fixture.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using testing::Launch;
using testing::Publisher;
using testing::ReleaseHost;
using testing::TempDir;
using Json = nlohmann::json;

// Every file below `dir` with its bytes: what "changes nothing" compares.
std::map<std::string, std::string> contents(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Links are tested first because is_regular_file follows them and would record the target's
    // bytes. Times and permissions aren't recorded, so a change to those alone goes unnoticed.
    if (e.is_symlink())
      out[e.path().string()] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      out[e.path().string()] = testing::readText(e.path().string());
    else
      out[e.path().string()] = "folder";
  }
  return out;
}

// The member paths of a document ("game.installed.version", "games[].id").
void paths(const Json& j, const std::string& at, std::set<std::string>& out) {
  if (j.is_object()) {
    for (const auto& [k, v] : j.items()) {
      std::string p = at.empty() ? k : at + "." + k;
      // Added before looking at the value, so a member that holds null still counts as present.
      out.insert(p);
      paths(v, p, out);
    }
  } else if (j.is_array() && !j.empty() && j.front().is_object()) {
    // All elements share one path, so the result is the union of their members:
    // [{"id":1},{"name":2}] under "games" gives games[].id and games[].name. Empty lists and lists
    // of plain values add nothing beyond their own name.
    for (const auto& v : j) paths(v, at + "[]", out);
  }
}

// Runs `verify` and the -json commands on a data folder that installTwo() fills. The launcher is
// also given a catalogue address, which the `games` command needs.
class VerifyJsonTest : public ::testing::Test {
 protected:
  ReleaseHost host;
  Publisher pub{host};
  TempDir dir;
  Launch launch{dir / "data", pub.releaseURL(), pub.catalogueURL()};
  std::string root() const { return dir / "data"; }
  std::string v2() const { return root() + "/versions/r000002"; }

  // Leaves 2.0 installed and 1.0 kept to go back to. The two levels come from different seeds, so
  // they differ throughout and 1.0's level has to be kept in full. A failed ASSERT here leaves
  // only this helper, and the calling test goes on.
  void installTwo() {
    pub.publish(Publisher::manifest(1, "1.0", pub.chunkedGame("v1", "exit=0", {{"data/level.pak", testing::noise(300000, 1)}})));
    ASSERT_EQ(launch({"update"}).code, 0);
    pub.publish(Publisher::manifest(2, "2.0", pub.chunkedGame("v2", "exit=0", {{"data/level.pak", testing::noise(300000, 2)}})));
    ASSERT_EQ(launch({"update"}).code, 0);
  }
  // The document a -json command printed, read back by Python's json module first.
  Json document(const std::vector<std::string>& words, int wantCode = 0) {
    // Uses EXPECT throughout because ASSERT can't be used in a function that returns a value.
    // `wantCode` is there for answers that report a problem, which are documents with a failing
    // exit code.
    auto r = launch(words);
    EXPECT_EQ(r.code, wantCode) << r.out << r.err;
    // Lies beside the data folder, not in it, so it never becomes part of what the launcher looks
    // at.
    std::string file = dir / "answer.json";
    testing::writeText(file, r.out);
    auto py = testing::runProgram("/usr/bin/python3", {"-c", "import json,sys; json.load(open(sys.argv[1]))", file});
    EXPECT_EQ(py.code, 0) << "not standard JSON: " << r.out << py.err;
    // Exactly one newline means the document isn't spread over lines and no other line is printed
    // with it on stdout.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one document, one line";
    return Json::parse(r.out);
  }
};

TEST_F(VerifyJsonTest, VerifyTellsEachProblemAndChangesNothing) {
  installTwo();
  auto intact = launch({"verify"});
  EXPECT_EQ(intact.code, 0) << intact.err;
  EXPECT_EQ(intact.out, "Morvale 2.0 is intact, and so is 1.0, kept to go back to.\n");

  // The same length as the original with other bytes, so a check of sizes alone would miss it.
  testing::writeText(v2() + "/data/level.pak", testing::noise(300000, 3));
  fs::remove(v2() + "/bin/game");
  // This file and settings.ini belong to no release. They stand for what a player adds, which
  // `verify` may mention only when asked and must not count as damage.
  testing::writeText(v2() + "/saves/slot1.sav", "the player's");
  testing::writeText(v2() + "/settings.ini", "volume=3");
  // Taken after the damage is done and before the first `verify`, so the comparison below covers
  // both runs, with and without -all-files.
  auto before = contents(root());
  auto damaged = launch({"verify"});
  EXPECT_EQ(damaged.code, 1);
  EXPECT_NE(damaged.out.find("data/level.pak: damaged (its contents changed)\n"), std::string::npos) << damaged.out;
  EXPECT_NE(damaged.out.find("bin/game: missing\n"), std::string::npos) << damaged.out;
  EXPECT_EQ(damaged.out.find("saves"), std::string::npos) << "only with -all-files";
  EXPECT_NE(damaged.out.find("Morvale 2.0: 1 damaged, 1 missing. `repair` mends it, fetching about "), std::string::npos) << damaged.out;
  auto all = launch({"-all-files", "verify"});
  // A folder that is wholly foreign is named once, as `saves/`, and not file by file.
  EXPECT_NE(all.out.find("saves/: not part of the game, left alone\n"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("settings.ini: not part of the game, left alone\n"), std::string::npos) << all.out;
  EXPECT_EQ(contents(root()), before) << "verify changed something";

  // A damaged version kept to go back to is said apart, and what repair does
  // with it: its level, kept as what differs from 2.0's, is lost.
  fs::remove_all(root() + "/versions/r000001/.tessaron-kept");
  // The installed 2.0 is still damaged here as well, so the kept version's lines are looked for
  // within a longer answer.
  auto kept = launch({"verify"});
  EXPECT_NE(kept.out.find("Kept version 1.0: data/level.pak: missing\n"), std::string::npos) << kept.out;
  EXPECT_EQ(kept.out.find(".tessaron-kept"), std::string::npos) << "the launcher's own folder is no file of the game";
  EXPECT_NE(kept.out.find("Morvale's kept version 1.0: 1 file is missing. `repair` drops it"), std::string::npos) << kept.out;

  // Mended, it says so again; nothing installed is no "intact".
  ASSERT_EQ(launch({"repair"}).code, 0);
  // Exit code 0 needs both halves of the repair: 2.0 mended, and the broken 1.0 no longer counted
  // against the install.
  EXPECT_EQ(launch({"verify"}).code, 0);
  ASSERT_EQ(launch({"uninstall"}).code, 0);
  auto none = launch({"verify"});
  // Having no install is a failure, not an intact one, and the sentence goes to stderr where the
  // reports above went to stdout.
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "Morvale is not installed, so there is nothing to check.\n");
}

TEST_F(VerifyJsonTest, JsonAnswersSayWhatTheSentencesSayAndKeepEveryMember) {
  installTwo();
  // Written by hand so that the expected numbers are known: `status` must pass on 7260 seconds and
  // the time exactly as they stand here.
  testing::writeText(root() + "/playtime.json", R"({"seconds": 7260, "last_played": "2026-12-15T20:00:00Z"})");

  // Taken while both versions are whole and 2.0 is the newest release. The member check at the end
  // uses this same document, so it needs a previous version and a last fetch to be there.
  Json status = document({"-json", "status"});
  auto sentences = launch({"status"}).out;
  EXPECT_EQ(status["format"], 1);
  EXPECT_EQ(status["game"]["installed"]["version"], "2.0");
  EXPECT_NE(sentences.find("Installed: 2.0 (release 2, confirmed false)"), std::string::npos);
  EXPECT_EQ(status["game"]["previous"]["release"], 1);
  EXPECT_EQ(status["game"]["playtime_seconds"], 7260);
  EXPECT_EQ(status["game"]["last_played"], "2026-12-15T20:00:00Z");
  EXPECT_EQ(status["game"]["last_fetch"]["way"], "chunks");
  EXPECT_NE(sentences.find("Last fetched: 2.0, only what changed"), std::string::npos);
  EXPECT_GT(status["game"]["size_bytes"].get<std::int64_t>(), 300000);
  // The level alone is 300000 bytes, which sets the lower bound. The upper one leaves 10000 for
  // the small files that differ; a full second copy of other large data would go past it.
  auto keptBytes = status["game"]["kept_to_go_back_bytes"].get<std::int64_t>();
  EXPECT_GE(keptBytes, 300000) << "1.0 is kept as what differs: its level";
  EXPECT_LT(keptBytes, 310000) << "and only that";

  // Besides testing the answer, this gives `problems` an entry. With an empty list, paths() would
  // find no versions[].problems[].path and the member check at the end would fail.
  fs::remove(v2() + "/bin/game");
  Json verify = document({"-json", "verify"}, 1);
  EXPECT_EQ(verify["intact"], false);
  // Compares the whole object, so an extra member fails too. `detail` is null and not left out,
  // since a missing file has nothing more to tell.
  EXPECT_EQ(verify["versions"][0]["problems"][0], Json({{"path", "bin/game"}, {"problem", "missing"}, {"detail", nullptr}}));

  Json version = document({"-json", "version"});
  EXPECT_EQ(version["level"], 3);

  // The library, with what each installed game's release file offers.
  pub.publishCatalogue(
      R"({"format":1,"sequence":3,"games":[)"
      R"({"id":"morvale","name":"Morvale","access":"free","channel":"alpha","release_url":"alpha/release.json","key_id":"test-1"},)"
      R"({"id":"puzzle","name":"Puzzle Garden","access":"free","channel":"alpha","release_url":"games/puzzle/release.json",)"
      R"("key_id":"test-2"}]})");
  // Published but not installed, so 3.0 is on offer while 2.0 is still in place.
  pub.publish(Publisher::manifest(3, "3.0", pub.game("v3", "exit=0")));
  Json games = document({"-json", "games"});
  EXPECT_EQ(games["catalogue_sequence"], 3);
  // An ASSERT because the lines below index both entries.
  ASSERT_EQ(games["games"].size(), 2u);
  EXPECT_EQ(games["games"][0]["id"], "morvale");
  EXPECT_EQ(games["games"][0]["update_offered"], true) << "3.0 is on offer";
  // Null, not false: for a game that isn't installed, whether an update is offered has no answer.
  EXPECT_EQ(games["games"][1]["installed"], nullptr);
  EXPECT_EQ(games["games"][1]["update_offered"], nullptr) << "not asked of a game not installed";

  // An error is a document too, with the exit code of the sentences.
  Json unknown = document({"-json", "-game", "no such game!", "verify"}, 3);
  EXPECT_EQ(unknown["error"]["kind"], "refused");
  EXPECT_EQ(unknown["error"]["words"], "This launcher doesn't know that game.");
  // Goes through launch() and not document(), which would expect JSON on stdout. Exit code 2 sets
  // wrong usage apart from failure (1) and refusal (3).
  EXPECT_EQ(launch({"-json", "update"}).code, 2) << "-json answers only the commands that speak it";

  // The documented members, each kept for good: a script that reads one
  // never finds it gone or renamed.
  std::map<std::string, std::set<std::string>> documented = {
      {"status",
       {"format",
        "launcher",
        "launcher.build",
        "launcher.level",
        "launcher.kept_build",
        "launcher.bad_builds",
        "game",
        "game.id",
        "game.name",
        "game.installed",
        "game.installed.version",
        "game.installed.release",
        "game.installed.confirmed",
        "game.installed.package_sha256",
        "game.previous",
        "game.previous.version",
        "game.previous.release",
        "game.previous.confirmed",
        "game.previous.package_sha256",
        "game.folder",
        "game.place",
        "game.connected",
        "game.size_bytes",
        "game.kept_to_go_back_bytes",
        "game.playtime_seconds",
        "game.last_played",
        "game.last_fetch",
        "game.last_fetch.version",
        "game.last_fetch.way",
        "game.last_fetch.bytes",
        "game.last_fetch.package_bytes",
        "game.update_offered",
        "game.highest_release_seen",
        "game.bad_releases",
        "game.lowest_release_taken",
        "queue"}},
      {"verify",
       {"format", "game", "connected", "intact", "versions", "versions[].role", "versions[].version", "versions[].release",
        "versions[].intact", "versions[].problems", "versions[].problems[].path", "versions[].problems[].problem",
        "versions[].problems[].detail", "versions[].not_part_of_the_game", "repair_fetch_bytes"}},
      {"version", {"format", "level", "build", "platform", "channel", "window", "staging"}},
      {"games",
       {"format",
        "catalogue_sequence",
        "offline",
        "games",
        "games[].id",
        "games[].name",
        "games[].access",
        "games[].installed",
        "games[].previous",
        "games[].folder",
        "games[].place",
        "games[].connected",
        "games[].size_bytes",
        "games[].kept_to_go_back_bytes",
        "games[].playtime_seconds",
        "games[].last_played",
        "games[].last_fetch",
        "games[].update_offered",
        "games[].highest_release_seen",
        "games[].bad_releases"}},
      {"error", {"format", "error", "error.kind", "error.words", "error.detail"}},
  };
  // The names must match those in `documented`: looking up a name it lacks would add an empty set,
  // and that document would pass unchecked.
  std::map<std::string, Json> seen = {{"status", status}, {"verify", verify}, {"version", version}, {"games", games}, {"error", unknown}};
  for (const auto& [what, doc] : seen) {
    std::set<std::string> found;
    paths(doc, "", found);
    // Checks one direction only. A new member passes, while a documented one that goes missing or
    // gets a new name fails. In a list it is enough that one element has the member, so the
    // installed game covers what the other one lacks.
    for (const auto& p : documented[what]) EXPECT_TRUE(found.contains(p)) << what << " lacks " << p;
  }
}

}  // namespace
}  // namespace tessaron
