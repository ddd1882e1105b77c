// Owned games, checkouts, the wait for a purchase and download grants,
// against the account service double.
#include <thread>

#include "launcher/account/account_fixture.h"
#include "launcher/account/hub.h"
#include "launcher/errors/errors.h"

namespace tessaron::testing {
namespace {

using namespace tessaron::launcher;

// Checks how an Account reads what the service says about games, checkouts and download grants.
// The tests sign in through the fixture, then either let the double answer by its own state or
// queue a canned answer for one path, used up by the next request there. Errors are compared in
// two forms: the words shown to the player and the fuller text. Tests that end a session also
// check whether the player is asked to sign in again, which needs an asker set with answers.
constexpr std::string_view kUnreadable =
    "The launcher didn't understand the server's answer. Get the latest launcher from the download page.";

// An opener that remembers what it was given.
struct Opened {
  std::vector<std::string> addresses;
  Opener opener() {
    return [this](const std::string& a) -> Status {
      addresses.push_back(a);
      return {};
    };
  }
};

TEST_F(AccountTest, TheListOfGamesAndWhatIsOwned) {
  EXPECT_TRUE(is(account.OwnedGames(scope).error(), ErrSignedOut));
  std::string token = signedIn();
  auto owned = account.OwnedGames(scope);
  ASSERT_TRUE(owned) << owned.error().text();
  // A free game counts as owned without a purchase. The paid one does only after hub.own.
  EXPECT_EQ(*owned, (std::map<std::string, bool>{{"morvale", true}, {"sky_isles", false}}));
  hub.own(kEmail, "sky_isles");
  EXPECT_TRUE(account.owns(scope, token, "sky_isles").value());
  // A game that isn't in the list is simply not owned; it is no error.
  EXPECT_FALSE(account.owns(scope, token, "not_listed").value());

  // A 404 for the list means no games rather than a failure. It is queued twice because each
  // canned answer serves one request, and owns asks for the list again.
  hub.push("/v1/games", Canned::error(404, "not_found"));
  EXPECT_TRUE(account.Games(scope, token).value().empty());
  hub.push("/v1/games", Canned::error(404, "not_found"));
  EXPECT_FALSE(account.owns(scope, token, "sky_isles").value());

  struct Case {
    Canned answer;
    std::string words, text;
  };
  // A malformed list gives the same words whether the whole or one field has the wrong type. A
  // refusal passes on the service's own message; without one, the player is told to try later and
  // the text names the status.
  std::vector<Case> cases = {
      {Canned{200, R"({"games":{"id":"x"}})", {}, {}, 0}, std::string(kUnreadable),
       "the account service's list of games is not one this launcher reads"},
      {Canned{200, R"({"games":[{"id":"x","owned":"yes"}]})", {}, {}, 0}, std::string(kUnreadable),
       "the account service's list of games is not one this launcher reads"},
      {Canned::error(500, "x", "Down for a moment."), "The server didn't send your games. Down for a moment.",
       "the account service did not answer the list of games: Down for a moment."},
      {Canned::error(502, "x"), "The server didn't send your games. Try again later.",
       "the account service did not answer the list of games: status 502"},
  };
  for (auto& c : cases) {
    hub.push("/v1/games", c.answer);
    auto r = account.Games(scope, token);
    ASSERT_FALSE(r);
    EXPECT_EQ(WordsOr(r.error(), ""), c.words);
    EXPECT_EQ(r.error().text(), c.text);
  }
  hub.endSessions();
  EXPECT_TRUE(is(account.Games(scope, token).error(), ErrSignedOut));
}

TEST_F(AccountTest, CheckoutAddressesAreCheckedBeforeAnyIsOpened) {
  // The last two stand on either side of the length limit. The part before the run of letters is
  // 21 bytes, so 2048 - 21 letters make exactly 2,048 bytes, which is allowed, and one more is
  // refused.
  std::vector<std::pair<std::string, bool>> cases = {
      {"https://pay.tebex.io/checkout/abc", true},
      {"https://shop.example.com/c?id=1", true},
      {"http://pay.tebex.io/checkout/abc", false},
      {"https://user:pw@pay.tebex.io/x", false},
      {"https:///nohost", false},
      {"javascript:alert(1)", false},
      {"https://pay.tebex.io/" + std::string(2048 - 21, 'a'), true},
      {"https://pay.tebex.io/" + std::string(2048 - 20, 'a'), false},
  };
  for (auto& [address, ok] : cases) EXPECT_EQ(bool(checkoutAddress(address)), ok) << address;
  // A refusal says what is wrong with the address.
  struct Refusal {
    std::string address, text;
  };
  // The first three would look different from what they are: the direction mark in the first makes
  // its end read as exe.png. The 3,000 letters plus 21 bytes give the 3021 in the message.
  for (const auto& c : std::vector<Refusal>{
           {"https://pay.tebex.io/\u202egnp.exe", "address holds control, invisible or direction-changing characters"},
           {"https://pay.tebex.io/a\u200bb", "address holds control, invisible or direction-changing characters"},
           {"https://pay.tebex.io/a\nb", "address holds control, invisible or direction-changing characters"},
           {"https://pay.tebex.io/" + std::string(3000, 'a'), "address is 3021 bytes long, more than the 2,048 an address may be"},
           {"https://user:pw@pay.tebex.io/x", "address names a user and a password"},
       }) {
    auto refused = checkoutAddress(c.address);
    ASSERT_FALSE(refused) << c.address;
    EXPECT_EQ(refused.error().text(), "the account service's checkout " + c.text + ", so it is not opened");
  }

  std::string token = signedIn();
  hub.push("/v1/games/sky_isles/checkout", Canned{200, R"({"checkout_url":"http://pay.tebex.io/x"})", {}, {}, 0});
  auto r = account.Checkout(scope, token, "sky_isles");
  EXPECT_EQ(WordsOr(r.error(), ""), "The checkout's address isn't secure, so the launcher didn't open it.");
  EXPECT_EQ(r.error().text(), "the account service's checkout is not an https address, so it is not opened");

  auto asked = hub.callsFor("/v1/games/sky_isles/checkout");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "POST");
  EXPECT_EQ(asked[0].body, "");
  EXPECT_EQ(asked[0].header("content-type"), "") << "a request without a body names no type";
  EXPECT_EQ(asked[0].header("authorization"), "Bearer " + token);

  // The error code decides, not the status: a 409 with game_owned becomes ErrOwned, while another
  // 409 is reported with the service's message.
  hub.push("/v1/games/sky_isles/checkout", Canned::error(409, "game_owned"));
  EXPECT_TRUE(is(account.Checkout(scope, token, "sky_isles").error(), ErrOwned));
  hub.push("/v1/games/sky_isles/checkout", Canned::error(409, "sold_out", "Sold out."));
  r = account.Checkout(scope, token, "sky_isles");
  EXPECT_EQ(WordsOr(r.error(), ""), "The checkout couldn't open. Sold out.");
  EXPECT_EQ(r.error().text(), "the checkout can't be opened: Sold out.");
  hub.push("/v1/games/sky_isles/checkout", Canned{200, R"({"checkout_url":5})", {}, {}, 0});
  EXPECT_EQ(account.Checkout(scope, token, "sky_isles").error().text(), "the account service's checkout is not one this launcher reads");
  // A game id with path parts in it is an unknown game.
  EXPECT_TRUE(is(account.Checkout(scope, token, "../x").error(), ErrUnknownGame));
}

TEST_F(AccountTest, BuyingOpensTheCheckoutAndWaitsThroughOutages) {
  signedIn();
  hub.payAfterPolls(4);
  // Both outages have to be met while waiting for the payment. They are logged and waited through,
  // and the count of two lines below shows that neither ended the purchase.
  hub.push("/v1/games", Canned::error(503, "busy"));
  hub.push("/v1/games", Canned::error(503, "busy"));
  Opened opened;
  auto r = account.BuyWith(scope, "sky_isles", opened.opener());
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(opened.addresses.size(), 1u);
  // rfind from position 0 matches only at the start, so this checks the prefix.
  EXPECT_EQ(opened.addresses[0].rfind("https://pay.tessaron.example/checkout/gam_", 0), 0u);
  EXPECT_TRUE(hub.owns(kEmail, "sky_isles"));
  auto l = lines();
  EXPECT_EQ(l.front(), "Opening the checkout in your browser. Come back here once you have paid; stop with Ctrl-C.");
  EXPECT_EQ(l.back(), "Bought: the game is yours.");
  EXPECT_EQ(std::count_if(l.begin(), l.end(), [](const std::string& s) { return s.starts_with("Can't ask the account service yet ("); }),
            2);

  // Owned already: nothing opens.
  EXPECT_TRUE(is(account.BuyWith(scope, "sky_isles", opened.opener()).error(), ErrOwned));
  EXPECT_EQ(opened.addresses.size(), 1u);
}

TEST_F(AccountTest, BuyingEndsOnCancellationOrAnEndedSessionOrNoOpener) {
  signedIn();
  Opened opened;
  // Cancels from another thread during the wait. 150 ms is several polls of 20 ms, yet well inside
  // the time limit of two seconds, so the end comes from the cancellation.
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    scope.cancel();
  });
  auto r = account.BuyWith(scope, "sky_isles", opened.opener());
  stopper.join();
  EXPECT_TRUE(is(r.error(), ErrCancelled)) << r.error().text();

  // The fixture's scope stays cancelled, so the rest of the test needs a new one.
  Scope fresh;
  // Opening happens after the checkout is made and before the wait, so ending the sessions here
  // makes the wait, not the checkout, meet the ended session.
  account.Open = [this](const std::string&) -> Status {
    hub.endSessions();
    return {};
  };
  EXPECT_TRUE(is(account.BuyWith(fresh, "sky_isles").error(), ErrSignedOut));

  // The sessions were ended above. Without a new sign-in the checks on the opener would fail
  // earlier, for another reason.
  signedIn();
  account.Open = nullptr;
  r = account.BuyWith(fresh, "sky_isles");
  EXPECT_EQ(WordsOr(r.error(), ""), "The launcher couldn't open your browser.");
  EXPECT_EQ(r.error().text(), "the launcher has no way to open the checkout");
  r = account.BuyWith(fresh, "sky_isles", [](const std::string&) -> Status { return failure(Error::make("no display")); });
  EXPECT_EQ(r.error().text(), "the browser could not be opened: no display");
}

TEST_F(AccountTest, AnEndedSessionIsAskedAgainOnceForTheCheckout) {
  signedIn();
  hub.endSessions();
  // Holds one set of credentials, so a second question would be answered with a cancellation and
  // the purchase would fail.
  answers({{kEmail, kPassword}});
  Opened opened;
  hub.payAfterPolls(1);
  ASSERT_TRUE(account.BuyWith(scope, "sky_isles", opened.opener()));
  EXPECT_EQ(*asked, 1);
}

TEST_F(AccountTest, GrantsAreCheckedAndAskedAgainAfterAnEndedSession) {
  // Without any sign-in the error is ErrSignInNeeded. A kept token whose session has ended gives
  // ErrSignedOut instead, as checked further down.
  EXPECT_TRUE(is(account.Grant(scope, "sky_isles").error(), ErrSignInNeeded));
  std::string token = signedIn();
  EXPECT_TRUE(is(account.Grant(scope, "sky_isles").error(), ErrNotOwned));
  hub.own(kEmail, "sky_isles");
  hub.release(7);
  auto g = account.Grant(scope, "sky_isles");
  ASSERT_TRUE(g) << g.error().text();
  EXPECT_EQ(g->Token, token);
  EXPECT_EQ(g->Release, 7u);
  // The grant is tied to both the session's token and the game.
  EXPECT_TRUE(hub.grantValid(g->Grant, "Bearer " + token, "sky_isles"));
  EXPECT_TRUE(is(account.Grant(scope, "no_such_game").error(), ErrUnknownGame));
  // An id of the wrong form gives the same error as a well-formed one that the service doesn't
  // know.
  EXPECT_TRUE(is(account.Grant(scope, "No-Such").error(), ErrUnknownGame));

  std::string good(43, 'x');
  auto answer = [](std::string game, int release, std::string grant, std::string expires) {
    return Canned{200,
                  R"({"game":")" + game + R"(","release":)" + std::to_string(release) + R"(,"grant":")" + grant + R"(","expires_at":")" +
                      expires + R"("})",
                  {},
                  {},
                  0};
  };
  std::string later = "2099-01-01T00:00:00Z";
  // Each answer has one thing wrong and is otherwise well formed, so a refusal can only come from
  // that field. The two lengths count the characters after the prefix: 39 is too short and 125 too
  // long.
  std::vector<std::pair<const char*, Canned>> bad = {
      {"another game", answer("morvale", 1, "mdg_" + good, later)},
      {"release 0", answer("sky_isles", 0, "mdg_" + good, later)},
      {"39 characters", answer("sky_isles", 1, "mdg_" + good.substr(0, 39), later)},
      {"125 characters", answer("sky_isles", 1, "mdg_" + std::string(125, 'x'), later)},
      {"another prefix", answer("sky_isles", 1, "abc_" + good, later)},
      {"the zero time", answer("sky_isles", 1, "mdg_" + good, "0001-01-01T00:00:00Z")},
      {"no time", answer("sky_isles", 1, "mdg_" + good, "soon")},
  };
  for (auto& [name, c] : bad) {
    hub.push("/v1/games/sky_isles/grant", c);
    auto r = account.Grant(scope, "sky_isles");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(WordsOr(r.error(), ""), kUnreadable) << name;
    EXPECT_EQ(r.error().text(), "the account service's download grant is not one this launcher reads") << name;
  }
  // 124 characters, one fewer than the refused 125, are still accepted.
  hub.push("/v1/games/sky_isles/grant", answer("sky_isles", 1, "mdg_" + std::string(124, 'x'), later));
  EXPECT_TRUE(account.Grant(scope, "sky_isles"));
  hub.push("/v1/games/sky_isles/grant", Canned::error(500, "x", "Busy."));
  auto r = account.Grant(scope, "sky_isles");
  EXPECT_EQ(WordsOr(r.error(), ""), "The download isn't available right now. Busy.");
  EXPECT_EQ(r.error().text(), "the download can't be had now: Busy.");

  // An ended session: without an asker it is the answer, with one the
  // sign-in is asked again and the grant asked once more.
  hub.endSessions();
  EXPECT_TRUE(is(account.Grant(scope, "sky_isles").error(), ErrSignedOut));
  answers({{kEmail, kPassword}});
  auto again = account.Grant(scope, "sky_isles");
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*asked, 1);
  // The second request used the token of the new sign-in, not the ended one.
  EXPECT_NE(again->Token, token);
}

}  // namespace
}  // namespace tessaron::testing
