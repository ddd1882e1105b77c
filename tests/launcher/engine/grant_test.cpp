// A paid game's grant: sent only to the grant's origin, never along a
// redirect to another host, reused, renewed once on a refusal.
#include <gtest/gtest.h>

#include "launcher/engine/launcher.h"
#include "launcher/errors/errors.h"
#include "launcher/transfer/download.h"
#include "support/release_host.h"
#include "support/temp_dir.h"

namespace tessaron::launcher {
namespace {

using testing::Misbehaviour;
using testing::ReleaseHost;

// Hands out numbered grants and counts them.
struct CountingGrants : GrantSource {
  // Counts only the grants handed out: a refusal returns before the increment. The first grant is
  // therefore number 1.
  int asked = 0;
  // While this is set, every ask fails with it and no grant is made.
  std::optional<Error> refuse;
  std::string token = "ses_token";
  std::string grantTail;  // added to every grant
  // The number is taken after the increment, so the first two grants for sky_isles are
  // mdg_grant1_for_sky_isles and mdg_grant2_for_sky_isles. A header that reached the host thus
  // tells which ask it came from, and so whether a grant was reused or renewed.
  Result<GameGrant> Grant(const Scope&, const std::string& game) override {
    if (refuse) return failure(*refuse);
    ++asked;
    return GameGrant{token, "mdg_grant" + std::to_string(asked) + "_for_" + game + grantTail, 1, {}};
  }
};

// Sets up a launcher for the paid game sky_isles whose grant origin is the test host. The host
// records the requests it gets, so the tests judge by what arrived and not by what the launcher
// reports. GoogleTest builds a new fixture for each test, so grant numbers start again at 1.
class GrantTest : public ::testing::Test {
 protected:
  ReleaseHost host;
  testing::TempDir dir;
  // Shared with the launcher through l.Grants, so a test can change the token or set a refusal
  // after SetUp and still read the count.
  std::shared_ptr<CountingGrants> grants = std::make_shared<CountingGrants>();
  Launcher l;
  std::vector<std::string> lines;
  Scope scope;
  void SetUp() override {
    l.Root = dir.path();
    l.RetryDelay = std::chrono::milliseconds(10);
    l.Grants = grants;
    l.paid = "sky_isles";
    // Taken from the host's own URL, so it agrees in scheme, name and port with the requests made
    // through host.url().
    l.grantOrigin = originOf(host.url("/"));
    l.Events = [this](const Event& e) {
      if (!e.Message.empty()) lines.push_back(e.Message.english());
    };
    host.file("/games/sky/release.json", "{}");
  }
  // The other origin: the same test host under another name.
  std::string elsewhere(const std::string& path) const { return "http://localhost:" + std::to_string(host.port()) + path; }
  // Joins the strings without escaping, so neither may hold a quote or a backslash.
  // refusal("grant_expired", "Old grant.") gives {"error":{"code":"grant_expired","message":"Old
  // grant."}}.
  static std::string refusal(const std::string& code, const std::string& message) {
    return R"({"error":{"code":")" + code + R"(","message":")" + message + R"("}})";
  }
};

TEST_F(GrantTest, TheGrantGoesToItsOriginOnlyAndIsReused) {
  host.file("/pkg.tar.gz", "package bytes");
  ASSERT_TRUE(l.get(scope, host.url("/games/sky/release.json"), 100));
  ASSERT_TRUE(l.get(scope, host.url("/games/sky/release.json"), 100));
  Package pkg;
  pkg.URL = elsewhere("/pkg.tar.gz");
  // The length of "package bytes": 7 letters, a space and 5 letters. Size and hash must both match
  // the body, or the download would fail for a reason that has nothing to do with grants.
  pkg.Size = 13;
  pkg.SHA256 = sha256Hex("package bytes");
  auto d = l.download(scope, pkg.URL, dir / "part", dir / "pkg", pkg);
  ASSERT_TRUE(d) << d.error().text();

  auto reqs = host.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The second request carries grant 1 as well: the launcher kept it from the first.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(reqs[i].header("authorization"), "Bearer ses_token");
    EXPECT_EQ(reqs[i].header("x-morvale-grant"), "mdg_grant1_for_sky_isles");
  }
  // The package was asked for under localhost, another origin even though the same server answers,
  // so neither header goes along.
  EXPECT_EQ(reqs[2].header("authorization"), "");
  EXPECT_EQ(reqs[2].header("x-morvale-grant"), "");
  EXPECT_EQ(grants->asked, 1);
}

// A token or grant that would add a line to the request is never sent: the
// request is refused before it leaves, with words the player can act on.
TEST_F(GrantTest, AValueThatWouldAddAHeaderIsNeverSent) {
  // The longest token a header may carry, with every character a b64token
  // allows (its "=" only at the end).
  std::string longest = "ses_-._~+/";
  // The prefix is 10 characters and the closing "==" takes 2, so 4,084 letters fill it up to
  // exactly 4,096.
  longest += std::string(4096 - longest.size() - 2, 'A') + "==";
  // One token and grant ending to try, and whether the request should leave. The NUL case passes
  // its length, 7, because a string built from the bare literal would end at the NUL and test
  // nothing.
  struct Case {
    const char* name;
    std::string token, grantTail;
    bool sent;
  } cases[] = {
      {"a 4,096-byte token with - . _ ~ + / and a closing =", longest, "", true},
      {"a token with = inside", "ses_a=b", "", false},
      {"a grant with the same characters", "ses_token", "-._~+/=", true},
      {"a token with a line break", "ses_x\r\nX-Injected: 1", "", false},
      {"a grant with a line break", "ses_token", "\r\n\r\nGET /other HTTP/1.1", false},
      {"a lone line feed", "ses_x\nX-Injected: 1", "", false},
      {"a NUL", std::string("ses_x\0y", 7), "", false},
      {"a DEL", "ses_x\x7fy", "", false},
      {"a tab", "ses_x\ty", "", false},
      {"a byte past ASCII", "ses_x\xc3\xa9", "", false},
      {"a token with a space", "ses x", "", false},
      {"a token past 4,096 bytes", std::string(4097, 'a'), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    grants->token = c.token;
    grants->grantTail = c.grantTail;
    // Drops the grant kept from the case before. Otherwise it would be reused, and this case's
    // token and ending would not be asked for.
    l.grant.reset();
    host.forget();
    auto r = l.get(scope, host.url("/games/sky/release.json"), 100);
    if (c.sent) {
      ASSERT_TRUE(r) << r.error().text();
      auto reqs = host.requests();
      ASSERT_EQ(reqs.size(), 1u);
      EXPECT_EQ(reqs[0].header("authorization"), "Bearer " + c.token) << "arrived as it was";
      // The count runs on through the cases, so the expected number is read from it instead of
      // being fixed at 1.
      EXPECT_EQ(reqs[0].header("x-morvale-grant"), "mdg_grant" + std::to_string(grants->asked) + "_for_sky_isles" + c.grantTail);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(is(r.error(), ErrUnsafeHeader)) << r.error().text();
    EXPECT_EQ(WordsOr(r.error(), ""),
              "The launcher didn't understand the server's answer. Get the latest launcher from the download page.");
    EXPECT_TRUE(host.requests().empty()) << "nothing reached the host";
  }
}

TEST_F(GrantTest, ARedirectToAnotherHostCarriesNoGrant) {
  host.always("/games/sky/release.json", Misbehaviour::redirect(302, elsewhere("/mirror/release.json")));
  host.file("/mirror/release.json", "{}");
  ASSERT_TRUE(l.get(scope, host.url("/games/sky/release.json"), 100));
  auto reqs = host.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("x-morvale-grant"), "mdg_grant1_for_sky_isles");
  EXPECT_EQ(reqs[1].path, "/mirror/release.json");
  EXPECT_EQ(reqs[1].header("authorization"), "");
  EXPECT_EQ(reqs[1].header("x-morvale-grant"), "");

  // And back to the origin, the grant goes again.
  host.clear("/games/sky/release.json");
  host.forget();
  // Now the other way round: the first request goes to localhost and is sent on to the origin.
  // Headers are therefore chosen for each hop, not once for the whole fetch.
  host.push("/games/sky/other.json", Misbehaviour::redirect(302, host.url("/games/sky/release.json")));
  ASSERT_TRUE(l.get(scope, elsewhere("/games/sky/other.json"), 100));
  reqs = host.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("x-morvale-grant"), "");
  // Still grant 1: neither the redirect away nor the way back made the launcher ask again.
  EXPECT_EQ(reqs[1].header("x-morvale-grant"), "mdg_grant1_for_sky_isles");
}

TEST_F(GrantTest, ARefusedGrantIsRenewedOnce) {
  // A pushed answer serves one request. The repeat with the new grant then gets the plain file
  // from SetUp, so the fetch succeeds.
  host.push("/games/sky/release.json", Misbehaviour::answer(403, refusal("grant_expired", "Old grant.")));
  ASSERT_TRUE(l.get(scope, host.url("/games/sky/release.json"), 100));
  EXPECT_EQ(grants->asked, 2);
  EXPECT_EQ(host.requests().back().header("x-morvale-grant"), "mdg_grant2_for_sky_isles");
  EXPECT_EQ(lines, std::vector<std::string>{"The download's permission was refused (Old grant.); asking for a new one."});

  // The first refusal uses up the one renewal. The second meets the renewed grant and ends the
  // fetch with ErrGrantRefused.
  host.push("/games/sky/release.json", Misbehaviour::answer(403, refusal("grant_invalid", "No downloads for you.")));
  host.push("/games/sky/release.json", Misbehaviour::answer(403, refusal("grant_invalid", "No downloads for you.")));
  auto r = l.get(scope, host.url("/games/sky/release.json"), 100);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrGrantRefused));
  EXPECT_EQ(WordsOr(r.error(), ""), "No downloads for you.");
  EXPECT_EQ(r.error().text(), ErrGrantRefused.text() + " (No downloads for you.)");

  // The first answer has a grant code and leads to a renewal; the second has none, and the error
  // follows that last answer.
  host.push("/games/sky/release.json", Misbehaviour::answer(403, refusal("grant_invalid", "")));
  host.push("/games/sky/release.json", Misbehaviour::answer(403, "not json"));
  r = l.get(scope, host.url("/games/sky/release.json"), 100);
  EXPECT_FALSE(is(r.error(), ErrGrantRefused)) << "a 403 without a grant code is not a grant refusal";
}

TEST_F(GrantTest, RefusalsOfADownloadAndAnEndedSession) {
  host.file("/games/sky/pkg.tar.gz", "package bytes");
  Package pkg;
  pkg.URL = host.url("/games/sky/pkg.tar.gz");
  pkg.Size = 13;
  pkg.SHA256 = sha256Hex("package bytes");
  // The host is keyed by path, so the scheme, name and port are cut off, leaving
  // /games/sky/pkg.tar.gz.
  host.push(pkg.URL.substr(pkg.URL.find("/games")), Misbehaviour::answer(403, refusal("grant_expired", "")));
  host.push(pkg.URL.substr(pkg.URL.find("/games")), Misbehaviour::answer(403, refusal("grant_expired", "")));
  auto r = l.download(scope, pkg.URL, dir / "part", dir / "pkg", pkg);
  ASSERT_FALSE(r);
  // With an empty message from the server, the player gets the launcher's own words, and the
  // error's text names the status instead.
  EXPECT_EQ(WordsOr(r.error(), ""), "The account service refused the download. Try again later.");
  EXPECT_EQ(r.error().text(), ErrGrantRefused.text() + " (status 403)");

  host.push("/games/sky/release.json", Misbehaviour::answer(401, "{}"));
  EXPECT_TRUE(is(l.get(scope, host.url("/games/sky/release.json"), 100).error(), ErrSignedOut));
}

TEST_F(GrantTest, WithoutAGrantNothingIsSent) {
  grants->refuse = ErrNotOwned;
  EXPECT_TRUE(is(l.get(scope, host.url("/games/sky/release.json"), 100).error(), ErrNotOwned));
  // Clears the launcher's pointer only; the fixture still holds the source.
  l.Grants.reset();
  EXPECT_TRUE(is(l.get(scope, host.url("/games/sky/release.json"), 100).error(), ErrNoAccountService));
  EXPECT_TRUE(host.requests().empty());
  // A free game asks nothing and sends nothing.
  l.paid.clear();
  // Succeeds although l.Grants is still empty: with no paid game set, the source is not needed.
  ASSERT_TRUE(l.get(scope, host.url("/games/sky/release.json"), 100));
  EXPECT_EQ(host.requests().back().header("authorization"), "");
}

}  // namespace
}  // namespace tessaron::launcher
