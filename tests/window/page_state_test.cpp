/*
 * Checks the small pieces between the bridge and the page: the JSON of states, answers and
 * messages, the reading of a call's arguments, and the rules for addresses and website pages. Most
 * results are compared as whole texts, so key order, left-out fields and escapes are all held
 * fast. The bridge uses the encoders for what it sends to the page, and the argument and address
 * checks for what the page sends back.
 */
#include "window/page_state.h"

#include <gtest/gtest.h>

#include "window/arguments.h"
#include "window/navigation.h"

namespace tessaron::window {
namespace {

// build, games and a card's actions are written even when they are zero or empty; the other fields
// shown here vanish when unset. The page can then loop over both lists without a check.
TEST(PageStateTest, EmptyFieldsAreLeftOutButListsAreAlwaysArrays) {
  PageState s;
  s.build = 5;
  Card c;
  c.id = "morvale";
  c.name = "Morvale";
  c.access = "free";
  s.games.push_back(c);
  EXPECT_EQ(encode(s), R"({"build":5,"games":[{"id":"morvale","name":"Morvale","access":"free","actions":[]}]})");
  EXPECT_EQ(encode(PageState{}), R"({"build":0,"games":[]})");
  EXPECT_EQ(encode(Answer::Started()), R"({"started":true})");
  EXPECT_EQ(encode(Answer::Refused("No.")), R"({"refused":"No."})");
}

TEST(PageStateTest, KeysComeInTheirOrderWithNestedValues) {
  PageState s;
  s.build = 9;
  s.notice = "n";
  s.signed_in = true;
  s.catalogue = 3;
  s.has_account = true;
  // Both flags are false and so are left out, which leaves only "words" in the expected text.
  s.subscription = SubscriptionLine{false, false, "None."};
  s.offer = SubscribeOffer{"p", "r"};
  s.checkout = CheckoutFrame{"https://pay.tebex.io/x", "subscription", "Morvale subscription"};
  Card c;
  c.id = "a";
  c.name = "A";
  c.access = "paid";
  c.owned = true;
  c.actions = {"update", "play"};
  c.busy = "play";
  c.news = CardNews{"What's new"};
  s.games = {c};
  // Keys follow a fixed order, not the order of the assignments above: catalogue is set before
  // games but written after it.
  EXPECT_EQ(
      encode(s),
      R"({"build":9,"notice":"n","signed_in":true,"games":[{"id":"a","name":"A","access":"paid","owned":true,"actions":["update","play"],)"
      R"("busy":"play","news":{"title":"What's new"}}],"catalogue":3,"has_account":true,"subscription":{"words":"None."},)"
      R"("offer":{"price":"p","reset":"r"},"checkout":{"url":"https://pay.tebex.io/x","for":"subscription","title":"Morvale subscription"}})");
}

TEST(PageStateTest, TextsAreSafeInsideAScript) {
  PageState s;
  s.notice = "</script><b>&\u2028\u2029\"\n\x01 é";
  EXPECT_EQ(encode(s), R"({"build":0,"notice":"\u003c/script\u003e\u003cb\u003e\u0026\u2028\u2029\"\n\u0001 é","games":[]})");
  PageState bad;
  bad.notice = "\xff";
  EXPECT_EQ(encode(bad), "{\"build\":0,\"notice\":\"\xEF\xBF\xBD\",\"games\":[]}") << "bytes that are not UTF-8 become U+FFFD";
}

TEST(PageStateTest, MessagesCarryOnlyTheirPayload) {
  launcher::Event e;
  e.Game = "morvale";
  e.Op = "install";
  e.Stage = "downloading";
  e.Done = 10;
  e.Total = 20;
  e.Message = "<x>";
  EXPECT_EQ(
      eventMessage(e),
      R"({"type":"event","event":{"game":"morvale","op":"install","stage":"downloading","done":10,"total":20,"message":"\u003cx\u003e"}})");
  // A window message writes its false flags out, unlike the page state, which drops them.
  EXPECT_EQ(windowMessage(WindowState{true, false, true}),
            R"({"type":"window","window":{"maximized":true,"fullscreen":false,"active":true}})");
  // The first half makes the script do nothing on a page that has no receiver yet.
  // RecordingView::Eval looks for this same wrapper, so the two must change together.
  EXPECT_EQ(receiveScript("{}"), "window.morvale && window.morvale.receive({})");
}

TEST(ArgumentsTest, ExactCountAndTypes) {
  const Want textText[] = {Want::Text, Want::Text};
  const Want oneBool[] = {Want::Bool};
  struct Case {
    std::vector<std::string> raw;
    // The span only points at textText or oneBool above, so those arrays must outlive the cases.
    std::span<const Want> want;
    bool ok;
  } cases[] = {
      {{R"("a")", R"("b")"}, textText, true},
      {{R"("a")"}, textText, false},
      {{R"("a")", R"("b")", R"("c")"}, textText, false},
      {{R"("a")", "1"}, textText, false},
      {{R"("a")", "null"}, textText, false},
      {{R"("a")", R"(["b"])"}, textText, false},
      {{R"("a")", R"("b" x)"}, textText, false},
      {{"true"}, oneBool, true},
      {{R"("true")"}, oneBool, false},
      {{"0"}, oneBool, false},
      {{""}, oneBool, false},
  };
  // Nothing is converted: the text "true" and the number 0 are no booleans, and null is no text.
  // Anything after a complete value, as in "b" x, fails too.
  for (const auto& c : cases) EXPECT_EQ(readArgs(c.raw, c.want).has_value(), c.ok) << ::testing::PrintToString(c.raw);
  auto read = readArgs({R"("\u00e9\n")", R"("")"}, textText);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::get<std::string>((*read)[0]), "é\n");
}

// The logged form drops the query, the fragment and any user name or password, so these do not end
// up in the log. For file, javascript and data addresses only the scheme is named, in lower case.
TEST(NavigationTest, WhatMayOpenInTheBrowser) {
  struct Case {
    std::string address;
    bool openable;
    std::string logged;
  } cases[] = {
      {"https://www.tessaron.example/morvale/terms/?a=b#c", true, "https://www.tessaron.example/morvale/terms/"},
      {"https://pay.tebex.io/checkout/1", true, "https://pay.tebex.io/checkout/1"},
      {"http://www.tessaron.example/x", false, "http://www.tessaron.example/x"},
      {"http://evil.example/", false, "http://evil.example/"},
      {"https://user:pw@www.tessaron.example/x", false, "https://www.tessaron.example/x"},
      {"https://user@www.tessaron.example/", false, "https://www.tessaron.example/"},
      {"file:///etc/passwd", false, "a file: address"},
      {"javascript:alert(1)", false, "a javascript: address"},
      {"data:text/html,<b>x</b>", false, "a data: address"},
      {"JavaScript:alert(1)", false, "a javascript: address"},
      {"https:///nohost", false, "an address that does not parse"},
      {"no scheme at all", false, "an address that does not parse"},
      {"", false, "an address that does not parse"},
      {"https://a.example/" + std::string(2048, 'x'), false, "https://a.example/" + std::string(2048, 'x')},
      {"https://a.example/a%20b c", false, "an address that does not parse"},
  };
  // Both functions get every address, since a refused one is logged too. The long https address
  // has 18 + 2048 = 2066 characters: it is refused for its length yet logged whole.
  for (const auto& c : cases) {
    EXPECT_EQ(openableAddress(c.address), c.openable) << c.address;
    EXPECT_EQ(logged(c.address), c.logged) << c.address;
  }
}

// Names must match exactly: "Terms" differs in case, and a name that is itself a path finds no
// page.
TEST(NavigationTest, WebsitePages) {
  EXPECT_EQ(websitePage("terms"), "../terms/");
  EXPECT_EQ(websitePage("download"), "../download/");
  EXPECT_FALSE(websitePage("Terms"));
  EXPECT_FALSE(websitePage("../admin"));
}

}  // namespace
}  // namespace tessaron::window
