/*
 * Drives the launcher window's bridge through its account calls: signing in and out, confirming an
 * email address, buying, subscribing and opening website pages, with the fixture's hub in the part
 * of the service. The tests share one shape: publish the games, make a bridge, read the list, then
 * call by name as the page would. A call answers at once, either started or refused with words for
 * the player, and slower outcomes arrive later as pushed states, which the tests wait for. What
 * the hub is to answer has to be set before the call that reaches it.
 */
#include "window/bridge_fixture.h"

namespace tessaron::window {
namespace {

using testing::Canned;

// The answer of a call that was accepted. For work that goes on afterwards, such as a sign-in, it
// says nothing about how it ends: a wrong password gets this answer too, and the problem comes in
// a later state.
const Json kStarted = {{"started", true}};
Json refused(const std::string& words) { return {{"refused", words}}; }
// A login answer held back for 1.5 seconds, so that the calls made meanwhile find the sign-in
// still waiting. The cancel has to come within that time.
Canned slowLogin() {
  Canned c;
  c.body = "{}";
  c.delay = std::chrono::milliseconds(1500);
  return c;
}

// One account goes through its whole life here and each step starts from the state the one before
// left, so the steps can't be reordered or dropped singly.
TEST_F(BridgeTest, SignInOutAndTheConfirmationEmail) {
  publishGames();
  hub.setVerified(kEmail, false);
  make(options());
  readList();
  EXPECT_EQ(call("morvaleSignOut"), kStarted) << "signing out when signed out only clears";
  EXPECT_EQ(call("morvaleResendConfirmation"), refused("Sign in first."));
  // An address of only a space and a tab counts as empty. The refusal comes in the answer itself,
  // so no state may show a sign-in under way.
  EXPECT_EQ(call("morvaleSignIn", {arg(" \t "), arg("x")}), refused("Enter your email address and your password."));
  EXPECT_FALSE(view->lastState().contains("signing_in"));

  EXPECT_EQ(call("morvaleSignIn", {arg(kEmail), arg("wrong")}), kStarted);
  Json wrong = view->waitState([](const Json& s) { return s.contains("account_problem"); });
  EXPECT_EQ(wrong["account_problem"], "That email and password don't match an account. Check them and try again.");
  EXPECT_FALSE(wrong.contains("signed_in"));

  EXPECT_EQ(call("morvaleSignIn", {arg(kEmail), arg(kPassword)}), kStarted);
  // Waits for signing_in to go as well as for signed_in to come, so that the next press meets a
  // finished sign-in and gets the words for that, not those for one still running.
  Json in = view->waitState([](const Json& s) { return s.contains("signed_in") && !s.contains("signing_in"); });
  EXPECT_FALSE(in.contains("account_problem"));
  EXPECT_EQ(in["unconfirmed"], true);
  // An unconfirmed address doesn't take the buy action away.
  EXPECT_EQ(card(in, "sky_isles")["actions"], Json({"buy"}));
  EXPECT_EQ(call("morvaleSignIn", {arg(kEmail), arg(kPassword)}), refused("You're signed in already."));
  for (const auto& line : logLines()) EXPECT_EQ(line.find(kPassword), std::string::npos) << "the password is never logged";

  // The states pushed since the last press: each press's answer comes in one of them.
  auto noted = [&](const std::string& note) {
    // Forgetting the states after each match matters because two presses below expect the same
    // words, "Your email address is confirmed." Without it the second wait would be met at once by
    // the first press's state.
    Json s = view->waitState([&](const Json& s) { return s.contains("account_note") && s["account_note"] == note; });
    view->forget();
    return s;
  };
  view->forget();
  EXPECT_EQ(call("morvaleResendConfirmation"), kStarted);
  noted("We sent the email again. It can take a few minutes, so look in your spam folder too.");
  hub.setVerified(kEmail, true);
  EXPECT_EQ(call("morvaleResendConfirmation"), kStarted);
  EXPECT_FALSE(noted("Your email address is confirmed.").contains("unconfirmed"));

  // Against a service that takes its time, one request goes at a time and
  // the page's other calls answer at once.
  hub.push("/auth/verify-email/resend", Canned{200, "{}", {}, std::chrono::seconds(3), 0});
  // The service now holds its answer for three seconds, and the eight rounds below must fit into
  // that time: once the request is over, the next press would start a new one instead of being
  // refused.
  EXPECT_EQ(call("morvaleResendConfirmation"), kStarted);
  for (int i = 0; i < 8; ++i) {
    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(call("morvaleResendConfirmation"), refused("The email is being sent again already."));
    EXPECT_FALSE(call("morvaleState").empty());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  }
  // The address was marked verified above, so this press also ends in the confirmed note, not in
  // the one about a sent email.
  noted("Your email address is confirmed.");

  // The launcher isn't told that the service ended the session. It still accepts the press as from
  // a signed-in player and learns of the end from that request.
  hub.endSessions();
  EXPECT_EQ(call("morvaleResendConfirmation"), kStarted);
  Json ended = view->waitState([](const Json& s) { return !s.contains("signed_in"); });
  EXPECT_EQ(ended["account_problem"], "Your sign-in has ended. Sign in again.");
  EXPECT_FALSE(account()->SignedInHere()) << "the ended sign-in is forgotten";

  view->forget();
  EXPECT_EQ(call("morvaleSignIn", {arg(kEmail), arg(kPassword)}), kStarted);
  view->waitState([](const Json& s) { return s.contains("signed_in") && !s.contains("signing_in"); });
  EXPECT_EQ(call("morvaleSignOut"), kStarted);
  // Read without waiting: the signed-out state has been pushed by the time the call answers.
  Json out = view->lastState();
  EXPECT_FALSE(out.contains("signed_in"));
  EXPECT_EQ(card(out, "sky_isles")["actions"], Json({"signin"}));
  EXPECT_FALSE(account()->SignedInHere());
}

// The two ways a sign-in can fail to finish: the player's own cancel needs no explanation on the
// page, a service that can't be reached does.
TEST_F(BridgeTest, ACancelledSignInLeavesNoWordsAndAnUnreachableServiceDoes) {
  publishGames();
  hub.always("/auth/launcher/login", slowLogin());
  make(options());
  readList();
  EXPECT_EQ(call("morvaleCancelSignIn"), refused("No sign-in is waiting."));
  EXPECT_EQ(call("morvaleSignIn", {arg(kEmail), arg(kPassword)}), kStarted);
  EXPECT_EQ(call("morvaleSignIn", {arg(kEmail), arg(kPassword)}), refused("You're signing in already."));
  EXPECT_EQ(call("morvaleSignOut"), refused("You're signing in. Wait for it to finish, or cancel it first."));
  EXPECT_EQ(call("morvaleCancelSignIn"), kStarted);
  Json ended = view->waitState([](const Json& s) { return !s.contains("signing_in"); });
  EXPECT_FALSE(ended.contains("account_problem"));
  bridge->Close();

  auto o = options();
  // The account is pointed at a local port where no service is expected to listen, so the
  // connection itself fails and no answer about the password can come.
  o.Account->Hub = "http://127.0.0.1:1";
  make(std::move(o));
  EXPECT_EQ(call("morvaleSignIn", {arg(kEmail), arg(kPassword)}), kStarted);
  Json down = view->waitState([](const Json& s) { return s.contains("account_problem"); });
  EXPECT_EQ(down["account_problem"], "Can't reach the server. Check your connection and try again.") << down.dump();
}

TEST_F(BridgeTest, BuyingThroughTheCheckoutFrameEndsInOwnership) {
  publishGames();
  signInHere();
  make(options());
  readList();
  EXPECT_EQ(act("sky_isles", "buy"), kStarted);
  Json shown = view->waitState([](const Json& s) { return s.contains("checkout"); });
  EXPECT_EQ(shown["checkout"]["for"], "sky_isles");
  EXPECT_EQ(shown["checkout"]["title"], "Sky Isles");
  EXPECT_TRUE(shown["checkout"]["url"].get<std::string>().starts_with("https://pay.tebex.io/checkout/"));
  // The first list of frame hosts the window was given is the one for this checkout. The last one,
  // checked at the end, must be empty.
  EXPECT_EQ(view->frames().front(), (std::vector<std::string>{"pay.tebex.io", "checkout.tebex.io"}));
  EXPECT_EQ(call("morvaleAct", {arg("puzzle"), arg("buy")}), refused("A purchase's checkout is open. Finish it or close it first."));
  EXPECT_EQ(call("morvaleSignOut"), refused("A purchase is waiting for your browser."));
  EXPECT_EQ(call("morvaleSubscribe", {"true"}), refused("A purchase's checkout is open. Finish it or close it first."));

  // A frame may load only the provider's pages; the guard refuses the rest and the dialog stays.
  view->guard(Navigation{"https://evil.example/", false, true});
  EXPECT_TRUE(view->lastState().contains("checkout"));

  // Nothing is pressed after the payment: the bridge finds out for itself that the game is owned,
  // closes the checkout and goes idle.
  hub.payAll();
  Json bought = idle("sky_isles");
  EXPECT_EQ(card(bought, "sky_isles")["owned"], true);
  EXPECT_EQ(card(bought, "sky_isles")["actions"], Json({"install", "adopt"}));
  EXPECT_FALSE(bought.contains("checkout"));
  EXPECT_TRUE(view->frames().back().empty()) << "frames are closed again";
  EXPECT_TRUE(hub.owns(kEmail, "sky_isles"));
}

TEST_F(BridgeTest, ACheckoutTheHostCantFrameOpensInTheBrowserAndCanBeCancelled) {
  publishGames();
  signInHere();
  // The false makes a window that can't show the checkout in a frame, so the same buy press ends
  // in the browser.
  make(options(), false);
  readList();
  EXPECT_EQ(act("sky_isles", "buy"), kStarted);
  // The browser opens some time after the press is answered, so this looks every 10 ms, up to 200
  // times, about two seconds in all.
  for (int i = 0; i < 200 && browserAddresses().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(browserAddresses().size(), 1u);
  // A checkout in the browser never appears in the state, so both checkout calls find nothing
  // open. The purchase is stopped through the game's own cancel.
  for (const auto& s : view->states()) EXPECT_FALSE(s.contains("checkout"));
  EXPECT_EQ(call("morvaleCheckoutInBrowser"), refused("No checkout is open in the launcher."));
  EXPECT_EQ(call("morvaleCancelCheckout"), refused("No checkout is open."));
  EXPECT_EQ(call("morvaleCancel", {arg("sky_isles")}), kStarted);
  Json stopped = idle("sky_isles");
  EXPECT_FALSE(card(stopped, "sky_isles").contains("note")) << "a cancelled purchase leaves no words";
  EXPECT_FALSE(card(stopped, "sky_isles").contains("owned"));
}

TEST_F(BridgeTest, SubscribingSignsInFirstAndEndsSubscribed) {
  publishGames();
  make(options());
  readList();
  EXPECT_EQ(call("morvaleSubscribe", {"true"}), refused("Sign in first: enter your email address and your password."));
  EXPECT_EQ(call("morvaleSubscribe", {"true", arg(kEmail), arg("wrong")}), kStarted);
  Json wrong = view->waitState([](const Json& s) { return s.contains("subscribe_problem"); });
  EXPECT_EQ(wrong["subscribe_problem"], "That email and password don't match an account. Check them and try again.");
  // A sign-in made as part of subscribing reports its failure under subscribe_problem, apart from
  // the one the sign-in form uses.
  EXPECT_FALSE(wrong.contains("account_problem"));

  EXPECT_EQ(call("morvaleSubscribe", {"true", arg(kEmail), arg(kPassword)}), kStarted);
  Json shown = view->waitState([](const Json& s) { return s.contains("checkout"); });
  // The same checkout entry serves both kinds of purchase: "for" holds a game's id when a game is
  // bought and this word for the subscription.
  EXPECT_EQ(shown["checkout"]["for"], "subscription");
  EXPECT_EQ(shown["checkout"]["title"], "Morvale subscription");
  EXPECT_EQ(shown["subscribing"], true);
  EXPECT_EQ(call("morvaleSubscribe", {"true"}), refused("The subscription's checkout is open. Finish it or close it first."));
  EXPECT_EQ(call("morvaleAct", {arg("sky_isles"), arg("buy")}),
            refused("The subscription's checkout is open. Finish it or close it first."));

  // The payment goes on in the browser; the frame closes.
  EXPECT_EQ(call("morvaleCheckoutInBrowser"), kStarted);
  EXPECT_EQ(browserAddresses(), std::vector<std::string>{shown["checkout"]["url"]});
  EXPECT_FALSE(view->lastState().contains("checkout"));
  hub.payAll();
  // The end of subscribing alone wouldn't prove success, since a cancelled checkout ends it too;
  // the subscription has to be there as well.
  Json done = view->waitState([](const Json& s) { return !s.contains("subscribing") && s.contains("subscription"); });
  EXPECT_EQ(done["signed_in"], true);
  EXPECT_EQ(done["subscription"]["subscribed"], true) << done.dump();
  EXPECT_FALSE(done.contains("subscribe_problem"));
}

TEST_F(BridgeTest, CancellingTheSubscriptionCheckoutLeavesNoWords) {
  publishGames();
  signInHere();
  make(options());
  readList();
  EXPECT_EQ(call("morvaleSubscribe", {"true"}), kStarted);
  view->waitState([](const Json& s) { return s.contains("checkout"); });
  EXPECT_EQ(call("morvaleCancelCheckout"), kStarted);
  Json ended = view->waitState([](const Json& s) { return !s.contains("subscribing"); });
  EXPECT_FALSE(ended.contains("subscribe_problem"));
  EXPECT_FALSE(ended.contains("checkout"));
}

TEST_F(BridgeTest, WebsitePagesNotesAndTheGuardsPace) {
  publishGames();
  make(options());
  readList();
  EXPECT_EQ(call("morvaleOpenPage", {arg("terms")}), kStarted);
  EXPECT_EQ(call("morvaleOpenPage", {arg("admin")}), refused("The launcher doesn't know that page."));
  // The part after "news:" names a game. Being in the list isn't enough: Morvale is listed but has
  // no notes here.
  EXPECT_EQ(call("morvaleOpenPage", {arg("news:nothing")}), refused("There are no notes for that game yet."));
  EXPECT_EQ(call("morvaleOpenPage", {arg("news:morvale")}), refused("There are no notes for that game yet."));
  EXPECT_EQ(call("morvaleOpenPage", {arg("news:puzzle")}), kStarted);
  // The terms page didn't hold up the notes opened right after it, but the same notes pressed
  // again at once are turned down, so only two addresses are recorded below.
  EXPECT_EQ(call("morvaleOpenPage", {arg("news:puzzle")}), refused("Your browser didn't open. Try again in a moment."));
  EXPECT_EQ(openedAddresses(), (std::vector<std::string>{hub.url("/morvale/terms/"), "https://www.tessaron.example/news/puzzle"}));

  // The guard: one address a second, and never one the page did not ask for.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // The order counts. The refused addresses must not use up the one-second allowance, or "first"
  // would fail; "first" does use it, so "second" is refused though nothing else is wrong with it.
  struct Case {
    Navigation nav;
    bool opens;
  } cases[] = {
      {{"https://www.tessaron.example/a", false, false}, false},     {{"http://www.tessaron.example/a", true, false}, false},
      {{"https://u:p@www.tessaron.example/a", true, false}, false},  {{"file:///etc/passwd", true, false}, false},
      {{"https://pay.tebex.io/checkout/1", true, true}, false},      {{"https://www.tessaron.example/first", true, false}, true},
      {{"https://www.tessaron.example/second", true, false}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge->leave(c.nav), c.opens) << c.nav.URL;
  auto lines = logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "The launcher's window refused to open https://www.tessaron.example/second: another address opened under 1s ago."),
            lines.end());
  // Only the scheme is logged for a file address, not the path that was asked for.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "The launcher's window refused to load a file: address."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "The launcher's window refused to load https://www.tessaron.example/a: the page did not ask to open it."),
            lines.end());
}

TEST_F(BridgeTest, WithoutAnAccountServiceEveryAccountCallRefuses) {
  publishGames();
  make(options(false));
  Json s = readList();
  EXPECT_FALSE(s.contains("has_account"));
  EXPECT_FALSE(s.contains("offer"));
  EXPECT_EQ(card(s, "sky_isles")["note"], "Buying isn't available in this launcher. Get the newest launcher from the download page.");
  EXPECT_EQ(card(s, "sky_isles")["actions"], Json::array());
  const std::string words(kNoAccountService);
  // The missing service is the reason given even where another would fit: with a service, signing
  // out while signed out just clears, and resending asks for a sign-in.
  EXPECT_EQ(call("morvaleSignIn", {arg(kEmail), arg(kPassword)}), refused(words));
  EXPECT_EQ(call("morvaleSignOut"), refused(words));
  EXPECT_EQ(call("morvaleResendConfirmation"), refused(words));
  EXPECT_EQ(call("morvaleSubscribe", {"true"}), refused(words));
  EXPECT_EQ(call("morvaleOpenPage", {arg("account")}), refused(words));
}

}  // namespace
}  // namespace tessaron::window
