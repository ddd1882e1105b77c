/*
 * Drives a Launcher's catalogue calls against a test host. A Publisher puts a catalogue on the
 * host, LoadCatalogue fetches it and holds it to the copy kept in the launcher's root, and the
 * list it returns is given to ForGame, which makes a launcher for one game. Pictures, status and
 * news addresses go through the same launcher. The fixture is built anew for each test, but within
 * a test the order of steps counts: a successful load can leave a kept copy that decides how the
 * next one ends.
 */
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
using namespace std::chrono;
using testing::Misbehaviour;
using testing::Publisher;
using testing::ReleaseHost;
using testing::TempDir;

// The extra text goes in just before the closing brace, so it has to bring its own leading comma.
// The release address is relative, to be resolved against the catalogue's.
std::string gameJSON(const std::string& id, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":"Game )" + id + R"(","access":"free","channel":"alpha","release_url":"games/)" + id +
         R"(/release.json","key_id":"test-2")" + extra + "}";
}

// The morvale entry comes first in each list made here, so one further game makes two in all, and
// each of those can be joined with a leading comma. A summary changes the text while the sequence
// stays the same.
std::string catalogueJSON(std::uint64_t sequence, const std::vector<std::string>& games, const std::string& summary = "") {
  std::string s = R"({"format":1,"sequence":)" + std::to_string(sequence) + R"(,"games":[)" +
                  gameJSON("morvale", summary.empty() ? "" : R"(,"summary":")" + summary + "\"");
  for (const auto& g : games) s += "," + g;
  return s + "]}";
}

class CatalogueTest : public ::testing::Test {
 protected:
  ReleaseHost host;
  // The publisher is built on the host, which must therefore be declared above it.
  Publisher pub{host};
  TempDir dir;
  Launcher l;
  std::vector<std::string> messages;
  void SetUp() override {
    l.Root = dir.path();
    l.CatalogueURL = pub.catalogueURL();
    l.RetryDelay = milliseconds(10);
    l.Keys = {{"test-1", pub.key("test-1").publicKey}, {"test-2", pub.key("test-2").publicKey}};
    // Events without words are passed over, so messages[0] is the first line a user would be told.
    l.Events = [this](const Event& e) {
      if (!e.Message.empty()) messages.push_back(e.Message.english());
    };
  }
  std::string kept() { return testing::readText(dir / "catalogue.json"); }
};

// The sequences run 8, 7, 8 with other content, 8 unchanged, then 9. Only the first and the last
// may change the kept file; after both refusals it must still hold the bytes of v8.
TEST_F(CatalogueTest, KeepsTheLastGoodCatalogueAndRefusesOlderOrReusedOnes) {
  std::string v8 = pub.publishCatalogue(catalogueJSON(8, {gameJSON("puzzle")}));
  auto first = l.LoadCatalogue(Scope());
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_FALSE(first->offline);
  EXPECT_EQ(first->catalogue.Games.size(), 2u);
  EXPECT_EQ(kept(), v8) << "the envelope is kept as it was fetched";

  pub.publishCatalogue(catalogueJSON(7, {}));
  auto older = l.LoadCatalogue(Scope());
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error().text(), ErrCatalogueDowngrade.text() + " (catalogue 7, after 8)");
  EXPECT_EQ(kept(), v8);

  // Only the summary differs from the first catalogue. A sequence stands for one content, so the
  // same number with other bytes is refused just as an older number is.
  pub.publishCatalogue(catalogueJSON(8, {gameJSON("puzzle")}, "changed"));
  auto reused = l.LoadCatalogue(Scope());
  ASSERT_FALSE(reused);
  EXPECT_EQ(reused.error().text(), ErrCatalogueReused.text() + " (catalogue 8)");
  EXPECT_EQ(kept(), v8);

  // The very bytes of v8 are served again instead of being published anew, so the fetched and kept
  // envelopes are equal whatever a second signing would give.
  host.file("/catalogue.json", v8);
  auto mtime = fs::last_write_time(dir / "catalogue.json");
  EXPECT_TRUE(l.LoadCatalogue(Scope()));
  EXPECT_EQ(fs::last_write_time(dir / "catalogue.json"), mtime) << "the same catalogue is not written again";

  std::string v9 = pub.publishCatalogue(catalogueJSON(9, {}));
  EXPECT_TRUE(l.LoadCatalogue(Scope()));
  EXPECT_EQ(kept(), v9);
}

TEST_F(CatalogueTest, OfflineMissingAndUnreadableKeptLists) {
  // Nothing is expected to listen on port 1 of the loopback address, so the connection fails
  // without leaving the machine. With no kept list to fall back on, that failure is the result.
  l.CatalogueURL = "http://127.0.0.1:1/catalogue.json";
  auto none = l.LoadCatalogue(Scope());
  ASSERT_FALSE(none);
  EXPECT_TRUE(is(none.error(), ErrUnreachable));

  l.CatalogueURL = pub.catalogueURL();
  pub.publishCatalogue(catalogueJSON(3, {}));
  ASSERT_TRUE(l.LoadCatalogue(Scope()));
  l.CatalogueURL = "http://127.0.0.1:1/catalogue.json";
  // Earlier lines are dropped, so that messages[0] below comes from the offline load.
  messages.clear();
  auto offline = l.LoadCatalogue(Scope());
  ASSERT_TRUE(offline);
  EXPECT_TRUE(offline->offline);
  ASSERT_FALSE(messages.empty());
  // Searching with rfind from position 0 can match only at the start, which makes this a prefix
  // check. The network error that follows varies between systems, so it is left out, and the end
  // of the sentence is looked for separately.
  EXPECT_EQ(messages[0].rfind("Can't reach the catalogue (Get \"http://127.0.0.1:1/catalogue.json\": ", 0), 0u) << messages[0];
  EXPECT_NE(messages[0].find("; showing the list kept here."), std::string::npos);

  // A host that answers without having the file is not an unreachable one: the list kept since
  // sequence 3 is not shown in its place.
  l.CatalogueURL = host.url("/missing.json");
  auto missing = l.LoadCatalogue(Scope());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is(missing.error(), ErrCatalogueMissing));
  host.always("/catalogue.json", Misbehaviour::answer(503));
  l.CatalogueURL = pub.catalogueURL();
  EXPECT_FALSE(l.LoadCatalogue(Scope())) << "a 5xx is an error even with a kept list";
  host.clear("/catalogue.json");

  // A kept list that no longer verifies (the keys changed) is replaced, with a line about it.
  l.Keys.erase("test-1");
  // The id test-1 stays known but now stands for another public key, so the kept list's signature
  // fails against it.
  l.Keys["test-1"] = pub.key("other-1").publicKey;
  // Sequence 2 is below the kept 3 and would count as a downgrade, were the kept list still
  // readable. Since it is not, its sequence holds nothing back. The new list is signed with
  // test-2, whose key has not changed.
  std::string byOther = pub.publishCatalogue(catalogueJSON(2, {}), "test-2");
  messages.clear();
  ASSERT_TRUE(l.LoadCatalogue(Scope()));
  EXPECT_EQ(kept(), byOther);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].rfind("The list of games kept here can't be read (", 0), 0u);
}

// Besides the ordinary puzzle, the list holds a game that needs an account, one whose key isn't
// known and one with a plain http address elsewhere. The catalogue loads with all of them in it;
// each is refused only when ForGame is asked for that game.
TEST_F(CatalogueTest, ForGameGivesEachGameItsFolderAndKey) {
  std::string paid = R"({"id":"sky_isles","name":"Sky Isles","access":"paid","product_id":"pro_sky","price":"9 EUR",)"
                     R"("channel":"alpha","release_url":"games/sky/release.json","key_id":"test-2"})";
  std::string foreignKey = R"({"id":"other","name":"Other","access":"free","channel":"beta","release_url":"x.json","key_id":"unknown-9"})";
  std::string away =
      R"({"id":"away","name":"Away","access":"free","channel":"alpha","release_url":"http://example.com/r.json","key_id":"test-2"})";
  pub.publishCatalogue(catalogueJSON(1, {gameJSON("puzzle"), paid, foreignKey, away}));
  auto c = l.LoadCatalogue(Scope());
  ASSERT_TRUE(c) << c.error().text();
  // Set to something other than 0 so that the check below can show it is not handed down to the
  // game's launcher.
  l.MinSequence = 5;
  auto puzzle = l.ForGame("puzzle", c->catalogue);
  ASSERT_TRUE(puzzle) << puzzle.error().text();
  EXPECT_EQ(puzzle->Root, dir / "games/puzzle");
  EXPECT_EQ(puzzle->ManifestURL, host.url("/games/puzzle/release.json"));
  // The game's launcher holds only the key its entry names, while trustKeys() still gives two.
  EXPECT_EQ(puzzle->Keys.size(), 1u);
  EXPECT_EQ(puzzle->Keys.count("test-2"), 1u);
  EXPECT_EQ(puzzle->trustKeys().size(), 2u);
  EXPECT_EQ(puzzle->MinSequence, 0u);
  EXPECT_EQ(puzzle->name(), "Game puzzle");
  EXPECT_TRUE(puzzle->CatalogueURL.empty());

  // The catalogue's first game lives in the root itself, not under games/, and keeps both keys.
  auto first = l.ForGame("morvale", c->catalogue);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Root, dir.path());
  EXPECT_EQ(first->Keys.size(), 2u);

  auto unknown = l.ForGame("nope", c->catalogue);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(is(unknown.error(), ErrUnknownGame));
  // The fixture sets up no account service, so ownership can't be asked about and the paid game is
  // refused.
  auto noAccount = l.ForGame("sky_isles", c->catalogue);
  ASSERT_FALSE(noAccount);
  EXPECT_EQ(noAccount.error().text(), ErrNoAccountService.text() + " (Sky Isles is bought once, and installs only for its owner)");
  auto key = l.ForGame("other", c->catalogue);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().text(), ErrGameKey.text() + " (unknown-9)");
  auto insecure = l.ForGame("away", c->catalogue);
  ASSERT_FALSE(insecure);
  EXPECT_TRUE(is(insecure.error(), ErrInsecureURL));
}

TEST_F(CatalogueTest, PicturesAreVerifiedAndCached) {
  std::string png = "\x89PNG fake picture bytes";
  host.file("/art/cover.png", png);
  // The size and the digest come from the very bytes served, so this entry is the one that must
  // pass.
  Art art{"art/cover.png", static_cast<std::int64_t>(png.size()), sha256Hex(png)};
  auto got = l.GameArt(Scope(), art);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, png);
  // Clears the host's list of requests, so that an empty list afterwards speaks for the second
  // call alone.
  host.forget();
  EXPECT_TRUE(l.GameArt(Scope(), art));
  EXPECT_TRUE(host.requests().empty()) << "a cached picture needs no request";

  host.file("/art/wrong.png", png + "x");
  // The file has one byte more than the entry names, and the digest matches neither text. The
  // error speaks of the size, so the excess is what stops the picture, not the digest.
  Art longer{"art/wrong.png", static_cast<std::int64_t>(png.size()), sha256Hex(png + "y")};
  auto tooMany = l.GameArt(Scope(), longer);
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().text(), ErrArtMismatch.text() + " (larger than " + std::to_string(png.size()) + " bytes)");
  // This is the address and size of a picture already cached, under a digest of 64 times 'e'.
  // Cached files are named by digest, so the earlier copy isn't taken for it.
  Art other{"art/cover.png", static_cast<std::int64_t>(png.size()), std::string(64, 'e')};
  auto mismatch = l.GameArt(Scope(), other);
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().same(ErrArtMismatch));
  EXPECT_FALSE(fs::exists(dir / ("art/" + std::string(64, 'e')))) << "a wrong picture is not kept";
}

TEST_F(CatalogueTest, StatusAndNews) {
  // A capital letter or a hyphen makes an id unusable, which is an error. A well-formed id with
  // nothing installed is not: it gets a status without a current version.
  auto bad = l.StatusOf("Puzzle");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(is(bad.error(), ErrUnknownGame));
  EXPECT_FALSE(l.StatusOf("puz-zle"));
  auto empty = l.StatusOf("puzzle");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->Current);

  Game g;
  g.ID = "puzzle";
  g.News = News{1, "Out now", "news/puzzle.html"};
  EXPECT_EQ(l.NewsAddress(g).value(), host.url("/news/puzzle.html"));
  g.News->V = 2;
  EXPECT_TRUE(is(l.NewsAddress(g).error(), ErrMalformed));
  // This launcher has no catalogue address, so a relative news address has nothing to be resolved
  // against. An absolute one needs no base and is returned as it stands.
  Launcher bare;
  g.News = News{1, "Out now", "news/x.html"};
  EXPECT_TRUE(bare.NewsAddress(g).error().same(ErrNoCatalogue));
  g.News->URL = "https://www.example/news";
  EXPECT_EQ(bare.NewsAddress(g).value(), "https://www.example/news");
}

}  // namespace
}  // namespace tessaron::launcher
