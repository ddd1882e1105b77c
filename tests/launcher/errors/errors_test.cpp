/*
 * Checks three views of an error: the words shown to a person, the short kind from Classify, and
 * matching with `is`, which looks through wrapping. The sentinels are Error values that others can
 * wrap, so one error may match several of them at once. Words set on the outer layer win over
 * those below, and the caller's fallback is used when there are none. hubSaid follows the same
 * idea for a server's reply: it shows the message if it is fit and the fallback if not.
 */
#include "launcher/errors/errors.h"

#include <gtest/gtest.h>

#include "launcher/errors/http_status_error.h"

namespace tessaron::launcher {
namespace {

// Differs from the real words expected below, so getting it back shows that none were found.
const std::string kFallback = "fallback words";

// A refusal without words of its own still gets the general words for refusals. Among the 4xx
// statuses, 404 and 499 read as something missing, while 408 and 429 are grouped with 500 as
// trouble on the server.
TEST(Words, EachKindOfErrorGetsItsWords) {
  struct Case {
    const char* what;
    Error err;
    std::string_view want;
  } cases[] = {
      {"catalogue refusal", ErrCatalogueSignature, words::CatalogueChecks},
      {"refusal without words", ErrGrantRefused, words::ReleaseChecks},
      {"plain refusal", ErrRefused, words::ReleaseChecks},
      {"offline", ErrUnreachable, words::Offline},
      {"offline, wrapped", withCause(ErrUnreachable, "dial tcp: refused"), words::Offline},
      {"no words", ErrNotInstalled, kFallback},
      {"own words", ErrNoPackage, "There's no version of this game for your system yet."},
      {"status 499", makeStatusError({499, "https://x/", "", ""}), words::ServerMissing},
      {"status 404", makeStatusError({404, "https://x/", "", ""}), words::ServerMissing},
      {"status 500", makeStatusError({500, "https://x/", "", ""}), words::ServerTrouble},
      {"status 429", makeStatusError({429, "https://x/", "", ""}), words::ServerTrouble},
      {"status 408", makeStatusError({408, "https://x/", "", ""}), words::ServerTrouble},
      {"cancelled", ErrCancelled, kFallback},
  };
  for (const auto& c : cases) EXPECT_EQ(WordsOr(c.err, kFallback), c.want) << c.what;
}

TEST(Words, OuterSaidWinsAndMatchingSeesThrough) {
  // Three layers: the said words, a detail, and ErrBadSignature, which in turn matches ErrRefused.
  // The top layer supplies the words but doesn't hide the lower ones from `is` and Classify.
  Error e = Error::said("outer words", withDetail(ErrBadSignature, "detail"));
  EXPECT_EQ(WordsOr(e, kFallback), "outer words");
  EXPECT_TRUE(is(e, ErrRefused));
  EXPECT_TRUE(is(e, ErrBadSignature));
  EXPECT_EQ(Classify(e), "refused");
}

TEST(Classify, OrderOfKinds) {
  // Refused wins over offline, and offline over cancelled, wherever they stand in the list: the
  // refusal comes second here, and the cancel comes first below. An error that matches none of
  // these kinds is "failed".
  EXPECT_EQ(Classify(Error::wrap("both", {ErrUnreachable, ErrDowngrade})), "refused");
  EXPECT_EQ(Classify(ErrUnreachable), "offline");
  EXPECT_EQ(Classify(Error::wrap("x", {ErrCancelled, ErrUnreachable})), "offline");
  EXPECT_EQ(Classify(ErrCancelled), "cancelled");
  EXPECT_EQ(Classify(Error::make("disk full")), "failed");
}

TEST(Sentinels, RefusalTextsAndMatches) {
  // Each refusal needs both the prefix in its text and the match with ErrRefused; Classify goes by
  // kind, so the prefix alone would not make it "refused".
  for (const Error& e : {ErrMalformed,
                         ErrBadSignature,
                         ErrUnknownKey,
                         ErrFormatTooNew,
                         ErrChannel,
                         ErrDowngrade,
                         ErrSequenceReused,
                         ErrLauncherTooOld,
                         ErrNoPackage,
                         ErrSizeMismatch,
                         ErrHashMismatch,
                         ErrUnsafePackage,
                         ErrInsecureURL,
                         ErrGrantRefused,
                         ErrUnknownGame,
                         ErrCatalogueMalformed,
                         ErrCatalogueSignature,
                         ErrCatalogueKey,
                         ErrCatalogueTooNew,
                         ErrCatalogueDowngrade,
                         ErrCatalogueReused,
                         ErrGameKey,
                         ErrArtMismatch}) {
    EXPECT_EQ(e.text().rfind("refused: ", 0), 0u) << e.text();
    EXPECT_TRUE(is(e, ErrRefused)) << e.text();
  }
  EXPECT_EQ(ErrMalformed.text(), "refused: the release file is not in the format this launcher reads");
  EXPECT_EQ(ErrGrantRefused.words(), nullptr);
  // These must not match ErrRefused: since refused is the kind that wins, being unreachable would
  // otherwise no longer count as offline.
  for (const Error& e : {ErrUnreachable, ErrNotInstalled, ErrHandedOver, ErrNotOwned, ErrSignedOut}) EXPECT_FALSE(is(e, ErrRefused));
  EXPECT_EQ(ErrUnreachable.text(), "can't reach the update server");
}

TEST(HubSaid, MessageOnlyWhenFitToShow) {
  // Exactly at the limit: 300 characters are still shown, and the case that adds one more m gets
  // the fallback.
  std::string m300(300, 'm');
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"error": {"code": "bad_thing", "message": "Nope."}})", "Nope."},
      {R"({"ERROR": {"Code": "x", "MESSAGE": "Case folds."}, "other": 1})", "Case folds."},
      {R"({"error": {"code": "x", "message": ")" + m300 + R"("}})", m300},
      {R"({"error": {"code": "x", "message": ")" + m300 + R"(m"}})", kFallback},
      {R"({"error": {"code": "not_found", "message": "Missing."}})", kFallback},
      {R"({"error": {"code": "x", "message": ""}})", kFallback},
      {R"("just a string")", kFallback},
      {"<html>oops</html>", kFallback},
      {"null", kFallback},
      {R"({"error": {"code": "x", "message": "Red \u001b[31malert"}})", kFallback},
      {R"({"error": {"code": "x", "message": "Two\nlines"}})", kFallback},
      {R"({"error": {"code": "x", "message": "Pay at gnp.exe\u202e"}})", kFallback},
      {R"({"error": {"code": "x", "message": "Hidden\u200bspace"}})", kFallback},
      {R"({"error": {"code": "x", "message": "Isolated \u2067text"}})", kFallback},
      {R"({"error": {"code": "x", "message": "Bom\ufeff"}})", kFallback},
      {R"({"error": {"code": "x", "message": "Å accents and ☕ stay"}})", "Å accents and ☕ stay"},
  };
  // The code counts too: not_found gives the fallback although its message is fit to show. Replies
  // that aren't a JSON object end the same way.
  for (const auto& c : cases) EXPECT_EQ(hubSaid(c.body, kFallback), c.want) << c.body;
}

}  // namespace
}  // namespace tessaron::launcher
