/*
 * Holds a catalogue to its validation rules and to its signature. The table test starts each case
 * from one valid catalogue, applies a single change and compares the reason given for the refusal,
 * with an empty string standing for acceptance. The second test seals a payload with a freshly
 * made key, verifies it, and then seals the same payload for the release domain to see it refused.
 * The helpers build entries that pass validation, so a refusal comes from the change the case
 * makes.
 */
#include "launcher/catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <functional>

#include "launcher/errors/errors.h"
#include "launcher/release/crypto.h"
#include "launcher/release/envelope.h"

namespace tessaron::launcher {
namespace {

// The entry is valid as it stands if the id is: it is free, so it has neither a price nor a
// product, either of which would be refused. Cases break one field at a time from here.
Game game(const std::string& id) {
  Game g;
  g.ID = id;
  g.Name = "Game " + id;
  g.Access = "free";
  g.Channel = "alpha";
  g.ReleaseURL = id + "/release.json";
  g.KeyID = "alpha-1";
  return g;
}

// Adds a paid game "sky" with this price as game 1.
void addPaid(Catalogue& c, const std::string& price) {
  // The fixed index 1 below is right only when the catalogue held exactly one game before this
  // push, as the one from good() does.
  c.Games.push_back(game("sky"));
  c.Games[1].Access = "paid";
  c.Games[1].ProductID = "pro_abc";
  c.Games[1].Price = price;
}

// The single game has to be morvale, because validation refuses a catalogue that starts with
// another one, and the sequence has to be above 0.
Catalogue good() {
  Catalogue c;
  c.Format = 1;
  c.Sequence = 3;
  c.Games = {game("morvale")};
  return c;
}

// Applies the change to a fresh good catalogue and returns the bare reason for the refusal, or an
// empty string when it is accepted. A refusal must also count as ErrRefused, whatever its text.
std::string check(const std::function<void(Catalogue&)>& change) {
  Catalogue c = good();
  change(c);
  auto r = c.Validate();
  if (r) return "";
  EXPECT_TRUE(is(r.error(), ErrRefused));
  std::string prefix = ErrCatalogueMalformed.text() + " (";
  const std::string& t = r.error().text();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // length also drops the closing bracket: the malformed text followed by " (format 0)" becomes
  // "format 0". A text without the prefix, such as the one for a newer format, is returned whole.
  return t.rfind(prefix, 0) == 0 ? t.substr(prefix.size(), t.size() - prefix.size() - 1) : t;
}

TEST(Catalogue, ValidationTable) {
  // The digest only has the right shape, 64 hex digits. The art cases capture this by reference,
  // which holds because they run before the test returns.
  Art art{"cover.png", 100, std::string(64, 'a')};
  struct Case {
    std::string what;
    std::function<void(Catalogue&)> change;
    std::string want;
  } cases[] = {
      {"one free game", [](Catalogue&) {}, ""},
      {"format 2", [](Catalogue& c) { c.Format = 2; }, ErrCatalogueTooNew.text() + " (format 2)"},
      {"format 0", [](Catalogue& c) { c.Format = 0; }, "format 0"},
      {"sequence 0", [](Catalogue& c) { c.Sequence = 0; }, "sequence"},
      {"no games", [](Catalogue& c) { c.Games.clear(); }, "0 games"},
      {"50 games",
       [](Catalogue& c) {
         // Counting starts at 1 because morvale is already there: 49 more make 50, the largest
         // number accepted.
         for (int i = 1; i < 50; ++i) c.Games.push_back(game("g" + std::to_string(i)));
       },
       ""},
      {"51 games",
       [](Catalogue& c) {
         // One more round than the case above gives 51 games, so the refusal is about the count
         // alone.
         for (int i = 1; i < 51; ++i) c.Games.push_back(game("g" + std::to_string(i)));
       },
       "51 games"},
      {"another game first", [](Catalogue& c) { c.Games.insert(c.Games.begin(), game("puzzle")); },
       "the first game is \"puzzle\", not morvale"},
      {"an id twice", [](Catalogue& c) { c.Games.push_back(game("morvale")); }, "game 1: morvale is listed twice"},
      {"paid with a product",
       [](Catalogue& c) {
         c.Games.push_back(game("sky"));
         c.Games[1].Access = "paid";
         c.Games[1].ProductID = "pro_abc";
         c.Games[1].Price = "4.99 EUR";
       },
       ""},
      {"paid without a product",
       [](Catalogue& c) {
         c.Games.push_back(game("sky"));
         c.Games[1].Access = "paid";
       },
       "game 1: a paid game without a product_id"},
      {"product twice",
       [](Catalogue& c) {
         // Each of the two games would pass alone. The repeat shows at the second, so the reason
         // names game 2, with morvale being game 0.
         for (const char* id : {"sky", "sea"}) {
           c.Games.push_back(game(id));
           c.Games.back().Access = "paid";
           c.Games.back().ProductID = "pro_same";
         }
       },
       "game 2: product pro_same is listed twice"},
      {"free with a price", [](Catalogue& c) { c.Games[0].Price = "1 EUR"; }, "game 0: a free game with a price"},
      {"free with a product", [](Catalogue& c) { c.Games[0].ProductID = "pro_x"; }, "game 0: a free game with a product_id"},
      {"price with a space", [](Catalogue& c) { addPaid(c, "4.99 "); }, "game 1: price"},
      {"price ending in a no-break space", [](Catalogue& c) { addPaid(c, "4.99\u00a0"); }, "game 1: price"},
      {"price starting with an ideographic space", [](Catalogue& c) { addPaid(c, "\u30004.99"); }, "game 1: price"},
      {"other access", [](Catalogue& c) { c.Games[0].Access = "gift"; }, "game 0: access \"gift\" is neither free nor paid"},
      {"name of 65", [](Catalogue& c) { c.Games[0].Name = std::string(65, 'n'); }, "game 0: name"},
      {"name of 64 non-ASCII",
       [](Catalogue& c) {
         c.Games[0].Name.clear();
         // One character here is two bytes of UTF-8, so the name has 64 characters in 128 bytes.
         // It passes while 65 plain letters fail, so the limit counts characters and not bytes.
         for (int i = 0; i < 64; ++i) c.Games[0].Name += "\xC3\xA9";
       },
       ""},
      {"summary with a line feed", [](Catalogue& c) { c.Games[0].Summary = "two\nlines"; }, "game 0: summary"},
      {"one-letter id", [](Catalogue& c) { c.Games.push_back(game("p")); }, "game 1: \"p\" is not a game id"},
      {"capital id", [](Catalogue& c) { c.Games.push_back(game("Puzzle")); }, "game 1: \"Puzzle\" is not a game id"},
      {"bad channel", [](Catalogue& c) { c.Games[0].Channel = "Alpha"; }, "game 0: channel"},
      {"bad key id", [](Catalogue& c) { c.Games[0].KeyID = "-x"; }, "game 0: key_id"},
      {"no release", [](Catalogue& c) { c.Games[0].ReleaseURL = ""; }, "game 0: release_url"},
      {"nine pictures",
       [&](Catalogue& c) {
         // The roles r0 to r8 are different keys, so this gives nine entries and none replaces
         // another.
         for (int i = 0; i < 9; ++i) c.Games[0].Art["r" + std::to_string(i)] = art;
       },
       "game 0: too much art"},
      {"picture of 16 MiB",
       [&](Catalogue& c) {
         c.Games[0].Art["cover"] = art;
         // 16 * 1024 * 1024 = 16777216 bytes is the largest size accepted; the next case adds one
         // byte and is refused.
         c.Games[0].Art["cover"].Size = 16777216;
       },
       ""},
      {"picture too big",
       [&](Catalogue& c) {
         c.Games[0].Art["cover"] = art;
         c.Games[0].Art["cover"].Size = 16777217;
       },
       "game 0: art cover: size"},
      {"bad role", [&](Catalogue& c) { c.Games[0].Art["Cover"] = art; }, "game 0: art role \"Cover\""},
      {"news v2 skipped",
       [](Catalogue& c) {
         // An empty title and address pass here because news of version 2 is not examined, while
         // the same empty title is refused in version 1 below.
         c.Games[0].News = News{2, "", ""};
       },
       ""},
      {"news v1 without title",
       [](Catalogue& c) {
         c.Games[0].News = News{1, "", "https://x.example/n"};
       },
       "game 0: news title"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.change), c.want) << c.what;
}

TEST(Catalogue, VerifyKeepsTheSignedBytes) {
  auto pair = *ed25519Generate();
  Keys keys{{"alpha-1", pair.publicKey}};
  // The member "extra" is one the catalogue doesn't define. It must not stop the reading, and it
  // must still be in the raw bytes afterwards, which a catalogue written out again from its fields
  // would lose.
  std::string payload = R"({"format":1,"sequence":4,"extra":true,"games":[{"id":"morvale","name":"Morvale","access":"free",)"
                        R"("channel":"alpha","release_url":"https://d.example/alpha/release.json","key_id":"alpha-1"}]})";
  auto c = VerifyCatalogue(*sealEnvelope(2, kCatalogueDomain, payload, "alpha-1", pair.seed), keys);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->raw, payload);
  EXPECT_EQ(c->Find("morvale")->Name, "Morvale");
  EXPECT_EQ(c->Find("other"), nullptr);
  // Payload, key and key id are the same as above and only the domain differs, so the signature
  // must be bound to the domain for this to fail.
  auto asRelease = VerifyCatalogue(*sealEnvelope(2, kReleaseDomain, payload, "alpha-1", pair.seed), keys);
  ASSERT_FALSE(asRelease);
  EXPECT_TRUE(asRelease.error().same(ErrCatalogueSignature));
  EXPECT_EQ(WordsOr(asRelease.error(), ""), words::CatalogueChecks);
}

}  // namespace
}  // namespace tessaron::launcher
