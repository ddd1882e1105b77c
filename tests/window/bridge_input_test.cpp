// What the page sends is not trusted: wrong arguments fail the call with its
// text, unknown ids and odd texts are refused with words, and nothing starts.
#include "window/bridge_fixture.h"

namespace tessaron::window {
namespace {

// Arguments arrive as JSON texts, so arg("true") is a quoted string and not the boolean that
// morvaleSetFullerLog takes, "\"terms" is a string left open, and "\"\xff\"" is not valid UTF-8.
// No list has been read here, and a well-formed morvaleAct would be refused for that, so these
// errors also show that arguments are checked before the list is.
TEST_F(BridgeTest, WrongArgumentsFailTheCallWithItsText) {
  publishGames();
  make(options());
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // Compared whole, so each binding's usage text is pinned word for word.
    std::string error;
  } cases[] = {
      {"morvaleAct", {}, "morvaleAct takes a game, an action and, for an install, a move or a copy to take, a folder"},
      {"morvaleAct", {arg("morvale")}, "morvaleAct takes a game, an action and, for an install, a move or a copy to take, a folder"},
      {"morvaleAct", {arg("morvale"), "1"}, "morvaleAct takes a game, an action and, for an install, a move or a copy to take, a folder"},
      {"morvaleAct",
       {arg("morvale"), arg("play"), arg("x"), arg("y")},
       "morvaleAct takes a game, an action and, for an install, a move or a copy to take, a folder"},
      {"morvaleAct",
       {"{\"id\":\"morvale\"}", arg("play")},
       "morvaleAct takes a game, an action and, for an install, a move or a copy to take, a folder"},
      {"morvaleCancel", {"null"}, "morvaleCancel takes a game"},
      {"morvaleSignIn", {arg(kEmail)}, "morvaleSignIn takes an email and a password"},
      {"morvaleSignIn", {arg(kEmail), "[]"}, "morvaleSignIn takes an email and a password"},
      {"morvaleSetFullerLog", {arg("true")}, "morvaleSetFullerLog takes true or false"},
      {"morvaleSetFullerLog", {"1"}, "morvaleSetFullerLog takes true or false"},
      {"morvaleSetUsageData", {}, "morvaleSetUsageData takes true or false"},
      {"morvaleSetDownloadLimit", {"2097152"}, "morvaleSetDownloadLimit takes a rate"},
      {"morvaleSubscribe", {"true", arg(kEmail)}, "morvaleSubscribe takes true or false, and an email and a password when signed out"},
      {"morvaleSubscribe",
       {arg(kEmail), arg(kPassword), "true"},
       "morvaleSubscribe takes true or false, and an email and a password when signed out"},
      {"morvaleSubscribe", {}, "morvaleSubscribe takes true or false, and an email and a password when signed out"},
      {"morvaleOpenPage", {"42"}, "morvaleOpenPage takes a page"},
      {"morvaleOpenPage", {"\"terms"}, "morvaleOpenPage takes a page"},
      {"morvaleOpenPage", {"\"\xff\""}, "morvaleOpenPage takes a page"},
  };
  // A wrong argument makes the call itself fail, unlike a refusal, which is a successful call
  // whose value holds "refused". The assert ends the test before error() is read from a call that
  // succeeded.
  for (const auto& c : cases) {
    auto r = view->call(c.name, c.args);
    ASSERT_FALSE(r) << c.name << " " << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.error().text(), c.error);
  }
  // Calls that take nothing ignore what they are given.
  EXPECT_TRUE(view->call("morvaleState", {"1", "{}"}));
  EXPECT_EQ(*view->call("morvaleCancelCheckout", {"true"}), Json({{"refused", "No checkout is open."}}));
  // The view is new from make and nothing has called forget, so this covers every state since the
  // bridge was attached.
  EXPECT_TRUE(view->states().empty()) << "nothing was started or changed";
}

// The list is read first because morvaleAct refuses any game while there is none, which would hide
// the words for an unknown id.
TEST_F(BridgeTest, UnknownIdsAndHugeTextsAreRefusedAndStartNothing) {
  publishGames();
  make(options());
  readList();
  // The reading pushed states of its own; with them forgotten, the empty check after the loop
  // speaks for the refused calls alone.
  view->forget();
  // 1 << 20 is 1,048,576 characters, and the refusal for an unknown game must give them back
  // uncut.
  std::string huge(1 << 20, 'x');
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // An unknown id is quoted inside these words: its quote mark and newline come back escaped,
    // while é stays as it is.
    std::string words;
  } cases[] = {
      {"morvaleAct", {arg("nope"), arg("install")}, "This launcher doesn't know the game \"nope\"."},
      {"morvaleAct", {arg("a\"b\n\u00e9"), arg("install")}, "This launcher doesn't know the game \"a\\\"b\\né\"."},
      {"morvaleAct", {arg("morvale"), arg("format")}, "The launcher can't do that."},
      {"morvaleAct", {arg("morvale"), arg(huge)}, "The launcher can't do that."},
      {"morvaleAct", {arg(huge), arg("install")}, "This launcher doesn't know the game \"" + huge + "\"."},
      {"morvaleCancel", {arg(huge)}, "Nothing is running for that game."},
      {"morvaleOpenPage", {arg(huge)}, "The launcher doesn't know that page."},
      {"morvaleOpenPage", {arg("news:" + huge)}, "There are no notes for that game yet."},
      {"morvaleOpenPage", {arg("news:")}, "There are no notes for that game yet."},
  };
  for (const auto& c : cases) {
    auto r = view->call(c.name, c.args);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, Json({{"refused", c.words}})) << c.name;
  }
  EXPECT_TRUE(view->states().empty());
  Json s = call("morvaleState");
  for (const auto& c : s["games"]) EXPECT_FALSE(c.contains("busy"));
  // Length is no ground for refusal here: the sign-in starts like any other, and its failure
  // arrives later in a pushed state as account_problem, so the test has to wait for it.
  EXPECT_EQ(call("morvaleSignIn", {arg(huge + "@example.com"), arg(huge)}), Json({{"started", true}}))
      << "a sign-in with long texts is the account service's to refuse";
  Json problem = view->waitState([](const Json& st) { return st.contains("account_problem"); });
  EXPECT_FALSE(problem["account_problem"].get<std::string>().empty());
}

// The bridge is closed but still held, so the fixture's destructor closes it again: Close has to
// bear a second call.
TEST_F(BridgeTest, AfterCloseEveryCallIsRefusedAndPushesGoNowhereHarmful) {
  publishGames();
  make(options());
  bridge->Close();
  const Json closing = {{"refused", std::string(kClosing)}};
  // The arguments are well formed, so closing is the one reason left for a refusal.
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"morvaleRefresh", {}},
           {"morvaleAct", {arg("morvale"), arg("install")}},
           {"morvaleSignIn", {arg(kEmail), arg(kPassword)}},
           {"morvaleSubscribe", {"true", arg(kEmail), arg(kPassword)}},
           {"morvaleSetFullerLog", {"true"}},
       })
    EXPECT_EQ(call(name, args), closing) << name;
  // morvaleState still answers after Close; only that the call succeeds is checked, not what it
  // says.
  EXPECT_TRUE(view->call("morvaleState"));
  EXPECT_TRUE(hub.calls().empty()) << "nothing reached the account service";
}

// The page's calls run on the web view's tasks, which may still be calling
// when the window closes and the bridge goes: none may reach a bridge that is
// gone (the sanitizer run sees it if one does).
TEST_F(BridgeTest, CallsStillComingWhenTheBridgeGoesNeverReachIt) {
  // The view belongs to the fixture and outlives the bridge, so its bindings can still be called
  // after the bridge is destroyed. No assert may return between starting the threads and joining
  // them, as destroying a thread not yet joined ends the process.
  publishGames();
  make(options());
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::vector<std::thread> callers;
  // i is captured by value because the loop changes it while the threads run: 1 and 3 ask for the
  // state, 0 and 2 for the confirmation to be sent again.
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&, i] {
      while (!stop) {
        auto r = view->call(i % 2 ? "morvaleState" : "morvaleResendConfirmation");
        if (r && r->contains("refused") && (*r)["refused"] == std::string(kClosing)) ++refused;
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  bridge->Close();
  // Close alone would leave the object alive; the reset destroys it while the four threads are
  // still calling, and the next pause gives them time to call with no bridge there.
  bridge.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop = true;
  for (auto& c : callers) c.join();
  // Without this the test could pass with no call having come after Close.
  EXPECT_GT(refused.load(), 0);
}

// The bridge is made directly, since the fixture's make would attach it at once and leave no time
// before Attach to push in.
TEST_F(BridgeTest, PushesBeforeAttachAreDroppedAndAFailedBindingStopsAttach) {
  auto b = Bridge::New(Scope(), options());
  b->pushState();
  launcher::Event e;
  b->event(e);
  auto v = std::make_shared<RecordingView>();
  v->failBinding = "morvaleSignOut";
  auto r = b->Attach(v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "binding morvaleSignOut: the page is gone");
  // Neither the two early pushes nor the attach that failed halfway sent the view anything, so
  // early pushes are not kept for later.
  EXPECT_TRUE(v->messages().empty());
  // The fixture closes only its own bridge, so this local one is closed by hand.
  b->Close();
}

}  // namespace
}  // namespace tessaron::window
