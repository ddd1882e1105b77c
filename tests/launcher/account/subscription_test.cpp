// The subscription: reading, describing, its checkout and the wait for it;
// the checkout provider's pages and the website's.
#include <thread>

#include "launcher/account/account_fixture.h"
#include "launcher/errors/errors.h"

namespace tessaron::testing {
namespace {

using namespace tessaron::launcher;
using std::chrono::hours;

// The result is dereferenced unchecked, so pass only text that is a valid RFC 3339 time.
SysTime at(std::string_view text) { return *parseRFC3339(text); }

TEST(Subscription, DescribeInOneSentence) {
  // The expected sentences name calendar days, which depend on the time zone: midnight UTC on 25
  // December is still the 24th further west. tzset makes the C library take up the new TZ, which
  // then holds for the rest of the process.
  setenv("TZ", "UTC", 1);
  tzset();
  SysTime now = at("2026-03-03T12:00:00Z");
  auto sub = [](bool subscribed, bool renewing, std::optional<SysTime> paid, std::string state = "", std::optional<SysTime> gift = {}) {
    Subscription s;
    s.Subscribed = subscribed;
    s.Renewing = renewing;
    s.PaidThrough = paid;
    s.State = std::move(state);
    s.GiftUntil = gift;
    return s;
  };
  // An end date is named only while it lies ahead. A day after now gives "until 4 March 2026", and
  // a day before gives just "You have the paid zones." A gift date is used when there is no paid
  // date, and past_due matters here for someone who isn't subscribed.
  std::vector<std::pair<Subscription, std::string>> cases = {
      {sub(true, true, at("2026-03-04T10:00:00Z")), "You're subscribed. It renews on 4 March 2026."},
      {sub(true, true, std::nullopt), "You're subscribed, and it renews every month."},
      {sub(true, false, now + hours(24)), "Your subscription is cancelled. You keep the paid zones until 4 March 2026."},
      {sub(true, false, now - hours(24)), "You have the paid zones."},
      {sub(true, false, std::nullopt, "", at("2026-12-25T00:00:00Z")), "You have the paid zones as a gift until 25 December 2026."},
      {sub(true, false, std::nullopt, "", at("9999-12-31T00:00:00Z")), "You have the paid zones as a gift until 31 December 9999."},
      {sub(false, false, std::nullopt, "past_due"), "Your last payment didn't go through. Check your payment on your account page."},
      {sub(false, false, std::nullopt), "You're not subscribed. Free zones are open to you."},
  };
  for (auto& [s, words] : cases) EXPECT_EQ(s.Describe(now), words);
}

TEST(Subscription, TheCheckoutProvidersPages) {
  std::vector<std::pair<std::string, bool>> cases = {
      {"https://pay.tebex.io/abc", true},
      {"https://CHECKOUT.Tebex.IO/abc", true},
      {"https://pay.tebex.io:8443/abc", false},
      {"http://pay.tebex.io/abc", false},
      {"https://u:p@pay.tebex.io/abc", false},
      {"https://pay.tebex.io.example.com/abc", false},
      {"https://pay.tebex.io/" + std::string(2048 - 21, 'a'), true},
      {"https://pay.tebex.io/" + std::string(2048 - 20, 'a'), false},
  };
  std::vector<std::string> provider(std::begin(TebexCheckoutHosts), std::end(TebexCheckoutHosts));
  for (auto& [address, ok] : cases) EXPECT_EQ(IsTebexCheckout(address, provider), ok) << address;
  // A build with other hosts takes only those.
  EXPECT_TRUE(IsTebexCheckout("https://127.0.0.2/abc", {"127.0.0.2"}));
  // The given list replaces the built-in hosts and doesn't add to them.
  EXPECT_FALSE(IsTebexCheckout("https://pay.tebex.io/abc", {"127.0.0.2"}));
}

TEST_F(AccountTest, WebsitePagesAreFoundFromTheSignInPage) {
  // Pages resolve as relative links do: "../terms/" climbs out of signin/ and lands in
  // /morvale/terms/. The final slash matters, since without it ".." would climb one folder higher.
  // A fragment such as #billing is dropped from the result.
  account.SignInPage = "https://www.example.com/morvale/signin/";
  EXPECT_EQ(account.WebsitePage("../terms/").value(), "https://www.example.com/morvale/terms/");
  EXPECT_EQ(account.WebsitePage("../account/#billing").value(), "https://www.example.com/morvale/account/");
  account.SignInPage = "";
  EXPECT_TRUE(is(account.WebsitePage("../terms/").error(), ErrNoAccountService));
  account.SignInPage = "http://www.example.com/";
  EXPECT_TRUE(is(account.WebsitePage("../terms/").error(), ErrInsecureURL));
}

TEST_F(AccountTest, SubscribingOpensTheCheckoutAndWaitsUntilItRenews) {
  std::string token = signedIn();
  auto before = account.KeptSubscription(scope);
  ASSERT_TRUE(before) << before.error().text();
  EXPECT_FALSE(before->Subscribed);
  // The payment shows up only after some polls, so Subscribe has to keep asking after the page has
  // opened instead of trusting the first answer.
  hub.payAfterPolls(2);
  std::vector<std::string> opened;
  auto r = account.Subscribe(scope, [&](const std::string& a) -> Status {
    opened.push_back(a);
    return {};
  });
  ASSERT_TRUE(r) << r.error().text();
  // However often the subscription is polled, the checkout opens only once.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(lines().back(), "Subscribed: thank you. The paid zones are open to you.");
  auto checkout = hub.callsFor("/v1/subscription/checkout");
  ASSERT_EQ(checkout.size(), 1u);
  // The whole body is compared, so a new terms version in the launcher has to be entered here too.
  EXPECT_EQ(checkout[0].body, R"({"reset_acknowledged":true,"terms_version":"79a46983ec70740d"})");
  auto now = account.SubscriptionOf(scope, token);
  EXPECT_TRUE(now->Subscribed && now->Renewing && now->PaidThrough);

  // Renewing now: refused before anything opens.
  EXPECT_TRUE(
      is(account.Subscribe(scope, [&](const std::string&) -> Status { return failure(Error::make("opened")); }).error(), ErrSubscribed));
}

TEST_F(AccountTest, SubscriptionRefusals) {
  std::string token = signedIn();
  // Its error matches none of the expected sentinels or words, so a checkout page opened by
  // mistake fails the case.
  auto never = [](const std::string&) -> Status { return failure(Error::make("nothing should open")); };
  SubscriptionState paidAhead;
  paidAhead.subscribed = true;
  paidAhead.checkout = "paid_ahead";
  hub.setSubscription(kEmail, paidAhead);
  EXPECT_TRUE(is(account.Subscribe(scope, never).error(), ErrPaidAhead));
  // Clears the paid-ahead state, so that the refusals below come from the checkout's answers.
  hub.setSubscription(kEmail, {});

  struct Case {
    const char* name;
    Canned answer;
    const Error* sentinel;
    std::string words;
  };
  // An error code counts even in an answer with status 200. The last address has a provider's host
  // but plain http, and that alone keeps it from opening.
  std::vector<Case> cases = {
      {"terms changed", Canned::error(409, "terms_changed"), &ErrTermsChanged, ""},
      {"renewing, in a 200", Canned::error(200, "subscription_renewing"), &ErrSubscribed, ""},
      {"paid ahead", Canned::error(409, "subscription_paid_ahead"), &ErrPaidAhead, ""},
      {"another refusal", Canned::error(400, "nope", "Not today."), nullptr, "The checkout couldn't open. Not today."},
      {"an insecure address", Canned{200, R"({"checkout_url":"http://pay.tebex.io/x"})", {}, {}, 0}, nullptr,
       "The checkout's address isn't secure, so the launcher didn't open it."},
  };
  for (auto& c : cases) {
    hub.push("/v1/subscription/checkout", c.answer);
    auto r = account.Subscribe(scope, never);
    ASSERT_FALSE(r) << c.name;
    if (c.sentinel) {
      EXPECT_TRUE(is(r.error(), *c.sentinel)) << c.name << ": " << r.error().text();
    } else {
      EXPECT_EQ(WordsOr(r.error(), ""), c.words) << c.name;
    }
  }
  hub.push("/v1/subscription", Canned{200, R"({"subscribed":"yes"})", {}, {}, 0});
  EXPECT_EQ(account.SubscriptionOf(scope, token).error().text(), "the account service's subscription is not one this launcher reads");
  // A date that can't be read spoils the whole answer. It is not dropped to leave a subscription
  // without an end.
  hub.push("/v1/subscription", Canned{200, R"({"subscribed":true,"paid_through":"tomorrow"})", {}, {}, 0});
  EXPECT_FALSE(account.SubscriptionOf(scope, token));
  hub.push("/v1/subscription", Canned::error(500, "x"));
  auto r = account.SubscriptionOf(scope, token);
  EXPECT_EQ(WordsOr(r.error(), ""), "The server didn't send your subscription. Try again later.");
  EXPECT_EQ(r.error().text(), "the account service did not answer the subscription: status 500");
  hub.endSessions();
  EXPECT_TRUE(is(account.KeptSubscription(scope).error(), ErrSignedOut));
  // With the sign-in forgotten, KeptSubscription still reports ErrSignedOut, where the
  // confirmation calls report ErrNotSignedIn.
  account.Forget();
  EXPECT_TRUE(is(account.KeptSubscription(scope).error(), ErrSignedOut));
}

TEST_F(AccountTest, SubscribingStopsWhenCancelled) {
  signedIn();
  // No payment is arranged in this test and the page opens without error, so Subscribe is left
  // waiting until the cancellation after 150 ms ends it.
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    scope.cancel();
  });
  auto r = account.Subscribe(scope, [](const std::string&) -> Status { return {}; });
  stopper.join();
  EXPECT_TRUE(is(r.error(), ErrCancelled)) << r.error().text();
}

}  // namespace
}  // namespace tessaron::testing
