// The catalogue of games with the real program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/engine/state.h"
#include "launcher/errors/errors.h"
#include "support/release_fixture.h"
#include "support/version_fixture.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using testing::Launch;
using testing::Publisher;
using testing::ReleaseHost;
using testing::TempDir;

// Builds the catalogue text, in which only the sequence varies, so two results differ just in
// which one counts as newer. The puzzle entry names key test-2 and the relative path
// games/puzzle/release.json; a release published for it must match both, or the launcher won't
// install it.
std::string catalogue(std::uint64_t sequence) {
  return R"({"format":1,"sequence":)" + std::to_string(sequence) +
         R"(,"games":[)"
         R"({"id":"morvale","name":"Morvale","access":"free","channel":"alpha","release_url":"alpha/release.json","key_id":"test-1"},)"
         R"({"id":"puzzle","name":"Puzzle Garden","access":"free","channel":"alpha","release_url":"games/puzzle/release.json","key_id":"test-2"},)"
         R"({"id":"sky_isles","name":"Sky Isles","access":"paid","product_id":"pro_sky","price":"9 EUR","channel":"alpha",)"
         R"("release_url":"games/sky/release.json","key_id":"test-2"}]})";
}

// Each test starts with catalogue 5 and release 1 of puzzle published, and nothing installed. The
// other two games are only listed: no release is published for them here.
class CatalogueE2E : public ::testing::Test {
 protected:
  ReleaseHost host;
  // Members are built in the order they are declared: the publisher needs the host, and the launch
  // below takes its folder from dir and its addresses from the publisher, so this order has to
  // stay.
  Publisher pub{host};
  TempDir dir;
  Launch launch{dir / "data", pub.releaseURL(), pub.catalogueURL()};
  std::string root() const { return dir / "data"; }
  void SetUp() override {
    pub.publishCatalogue(catalogue(5));
    auto pkg = pub.game("puzzle1", "exit=0");
    // The address must be set before the manifest is built from the package, since the manifest is
    // what gets signed.
    pkg.URL = host.url("/games/puzzle1.tar.gz");
    pub.publishAt("/games/puzzle", Publisher::manifest(1, "1.0", pkg), "test-2");
  }
};

TEST_F(CatalogueE2E, ListInstallAndStartACatalogueGame) {
  auto games = launch({"games"});
  ASSERT_EQ(games.code, 0) << games.err;
  // The whole listing is compared, so a change to a column's width or to the order of the games
  // fails here too.
  EXPECT_EQ(games.out,
            "Games (catalogue 5):\n"
            "  morvale              Morvale                  free, not installed\n"
            "  puzzle               Puzzle Garden            free, not installed\n"
            "  sky_isles            Sky Isles                paid (buy with -game sky_isles buy), not installed\n");

  auto run = launch({"-game", "puzzle", "run"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("Puzzle Garden 1.0 is installed.\nStarting Puzzle Garden 1.0.\n"), std::string::npos) << run.out;
  // The folder is named after the release number, not the version: release 1 gives r000001.
  EXPECT_TRUE(fs::exists(root() + "/games/puzzle/versions/r000001/bin/game"));
  EXPECT_NE(testing::ranLog(root() + "/games/puzzle", "r000001"), "");
  EXPECT_NE(launch({"games"}).out.find("puzzle               Puzzle Garden            free, installed 1.0, "), std::string::npos);
  auto status = launch({"-game", "puzzle", "status"});
  // MatchesRegex must match the whole text, so an added or missing status line fails. Only the
  // sizes and the date are left open, because they vary from run to run.
  EXPECT_THAT(status.out, ::testing::MatchesRegex("Launcher: version 5\nGame: Puzzle Garden \\(puzzle\\)\nInstalled: 1.0 \\(release 1, "
                                                  "confirmed true\\)\nSize on disk: [0-9.]+ KiB\nPlayed: less than a minute, last on "
                                                  "[0-9-]+\nLast fetched: 1.0, the whole package: [0-9.]+ KiB\nHighest release seen: 1\n"));

  auto paid = launch({"-hub-url=", "-game", "sky_isles", "update"});  // a launcher without an account service
  EXPECT_EQ(paid.code, 1);
  EXPECT_NE(paid.err.find("(Sky Isles is bought once, and installs only for its owner)"), std::string::npos) << paid.err;
  auto unknown = launch({"-game", "nothing", "update"});
  EXPECT_EQ(unknown.code, 3);
  // Finding the text at position 0 means the message starts with it; details may follow.
  EXPECT_EQ(unknown.err.rfind("This launcher doesn't know that game.\n", 0), 0u) << unknown.err;
}

TEST_F(CatalogueE2E, AGamesReleaseMustBeSignedWithTheKeyItsEntryNames) {
  auto pkg = pub.game("puzzle2", "exit=0");
  pkg.URL = host.url("/games/puzzle2.tar.gz");
  pub.publishAt("/games/puzzle", Publisher::manifest(2, "2.0", pkg), "test-1");  // trusted, but not this game's key
  auto r = launch({"-game", "puzzle", "update"});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("Details: " + launcher::ErrUnknownKey.text()), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(root() + "/games/puzzle/versions/r000002"));
}

TEST_F(CatalogueE2E, AnOlderCatalogueIsRefusedAndOfflineRunsStartWhatIsInstalled) {
  ASSERT_EQ(launch({"-game", "puzzle", "update"}).code, 0);
  // The update above left catalogue 5 in the data folder. The copy taken here shows later that
  // refusing catalogue 4 leaves that file unchanged.
  std::string kept = testing::readText(root() + "/catalogue.json");
  pub.publishCatalogue(catalogue(4));
  auto older = launch({"games"});
  EXPECT_EQ(older.code, 3);
  EXPECT_NE(older.err.find("(catalogue 4, after 5)"), std::string::npos) << older.err;
  EXPECT_EQ(testing::readText(root() + "/catalogue.json"), kept);

  // It shares the data folder with the launches above, but its catalogue address points at a local
  // port where nothing is expected to listen, so the fetch fails and the kept catalogue has to
  // serve.
  Launch offline{root(), "", "http://127.0.0.1:1/catalogue.json"};
  auto run = offline({"-game", "puzzle", "run"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("Can't reach the catalogue ("), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Starting Puzzle Garden 1.0."), std::string::npos) << run.out;

  // With no kept catalogue at all, nothing starts.
  fs::remove(root() + "/catalogue.json");
  // Version 1.0 is still installed, so this failure comes from the missing catalogue alone.
  auto none = offline({"-game", "puzzle", "run"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err.rfind("Can't reach the server. Check your connection and try again.\n", 0), 0u) << none.err;
}

}  // namespace
}  // namespace tessaron
