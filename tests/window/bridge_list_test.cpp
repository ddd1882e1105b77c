/*
 * Checks what the window's list of games shows after a reading, for each state of the catalogue,
 * the network and the account. A test publishes games, sets up how the release host or account
 * double misbehaves, makes a bridge and calls readList, which waits for a state without "loading";
 * the cards and notes of that state are then compared. The catalogue last read is kept in the data
 * folder, which bridges made in one test share, so the order of readings decides whether a kept
 * list exists. A misbehaviour given with always lasts until clear, while one given with push is
 * used up.
 */
#include "window/bridge_fixture.h"

namespace tessaron::window {
namespace {

using testing::Canned;
using testing::Misbehaviour;

// An empty catalogue address is a setting and not a failure: the state carries neither a catalogue
// number nor a problem, and the one game can be installed as usual.
TEST_F(BridgeTest, WithoutACatalogueAddressTheFirstGameStandsAloneAndInstallsFromTheReleaseFile) {
  publishGames();
  auto o = options();
  o.Launcher.CatalogueURL.clear();
  make(std::move(o));
  // Both the names and their order are compared, so a binding added to the bridge must be added
  // here at the same place.
  EXPECT_EQ(view->names(), (std::vector<std::string>{"morvaleState",
                                                     "morvaleRefresh",
                                                     "morvaleAct",
                                                     "morvaleChooseFolder",
                                                     "morvaleChooseCopy",
                                                     "morvaleCancel",
                                                     "morvaleSignIn",
                                                     "morvaleCancelSignIn",
                                                     "morvaleSignOut",
                                                     "morvaleResendConfirmation",
                                                     "morvaleSetFullerLog",
                                                     "morvaleOpenLogs",
                                                     "morvaleSetUsageData",
                                                     "morvaleSetLanguage",
                                                     "morvaleSetZoom",
                                                     "morvaleSetKeepPlaytime",
                                                     "morvaleSetDownloadLimit",
                                                     "morvaleQueueFront",
                                                     "morvaleSetQueueMax",
                                                     "morvaleSetResume",
                                                     "morvaleSetAutoUpdate",
                                                     "morvaleSetGameAutoUpdate",
                                                     "morvaleSetPauseWhilePlaying",
                                                     "morvaleSetNotifications",
                                                     "morvaleSetStartWithComputer",
                                                     "morvaleSubscribe",
                                                     "morvaleCancelCheckout",
                                                     "morvaleCheckoutInBrowser",
                                                     "morvaleOpenPage",
                                                     "morvaleWindow"}))
      << "the recording view draws its own title bar";
  // Even the game that needs no catalogue is missing until a reading ends, and acting on it is
  // refused.
  EXPECT_EQ(call("morvaleState")["games"], Json::array()) << "nothing is read before the first reading";
  EXPECT_EQ(call("morvaleAct", {arg("morvale"), arg("install")}), Json({{"refused", "The list of games isn't here yet."}}));

  Json s = readList();
  // The size depends on the published files, so it is only checked to be above 0, then erased to
  // let the rest of the card be compared whole.
  EXPECT_GT(s["games"][0].value("need", 0), 0) << "the room its install takes, from the release file";
  s["games"][0].erase("need");
  EXPECT_EQ(s["games"], Json::parse(R"([{"id":"morvale","name":"Morvale","access":"free","actions":["install","adopt"]}])"));
  EXPECT_FALSE(s.contains("catalogue"));
  EXPECT_FALSE(s.contains("problem"));
  EXPECT_EQ(act("morvale", "install"), Json({{"started", true}}));
  EXPECT_EQ(card(idle("morvale"), "morvale")["installed"], "1.0");
}

// A 404 is treated as having no catalogue, not as trouble: no banner either way, and what is shown
// depends on whether an earlier reading kept a list.
TEST_F(BridgeTest, ACatalogueMissingOnTheServerShowsTheKeptListOrTheFirstGameWithoutABanner) {
  publishGames();
  host.always("/catalogue.json", Misbehaviour::answer(404));
  make(options());
  Json none = readList();
  EXPECT_EQ(none["games"].size(), 1u);
  EXPECT_FALSE(none.contains("problem"));
  EXPECT_FALSE(none.contains("offline"));

  // This reading succeeds and keeps the three games, which is what sets the second 404 apart from
  // the first.
  host.clear("/catalogue.json");
  EXPECT_EQ(readList()["games"].size(), 3u);
  host.always("/catalogue.json", Misbehaviour::answer(404));
  Json kept = readList();
  EXPECT_EQ(kept["games"].size(), 3u);
  // The number is the catalogue's sequence, 7 from publishGames, and shows that the kept list is
  // in use.
  EXPECT_EQ(kept["catalogue"], 7);
  EXPECT_FALSE(kept.contains("problem"));
  EXPECT_FALSE(kept.contains("offline"));
}

// Three bridges follow one another over one data folder: unreachable with nothing kept, reached
// and then failing, and unreachable with a list kept. The first must run before any reading
// succeeds, or it would find a kept list.
TEST_F(BridgeTest, AnUnreachableOrFailingCatalogueServer) {
  publishGames();
  auto o = options();
  // Nothing is expected to listen on this loopback port, so the connection fails and the launcher
  // takes itself to be offline.
  o.Launcher.CatalogueURL = "http://127.0.0.1:1/catalogue.json";
  make(std::move(o));
  Json alone = readList();
  // Nothing kept yet: one note, and no word of a kept list.
  EXPECT_FALSE(alone.contains("offline"));
  // With nothing kept, the problem text takes the place of the offline mark; the two do not appear
  // together in this test.
  EXPECT_EQ(alone["problem"],
            "You're offline, and no list of games is kept on this computer yet: only Morvale is shown, and installing it needs the "
            "network.");
  EXPECT_EQ(card(alone, "morvale")["note"], "Installing needs the network.");
  // The card stays but offers nothing: the actions are an empty array, not a missing key.
  EXPECT_EQ(card(alone, "morvale")["actions"], Json::array());
  EXPECT_FALSE(alone.contains("offer")) << "no subscription offer while offline";
  // The box is checked before the network: unticked, the refusal is about the Terms even while
  // offline, and only a ticked box gets as far as the network.
  EXPECT_EQ(call("morvaleSubscribe", {"false"}),
            Json({{"refused", "Tick the box first, to say you've read the notice and accept the Terms."}}));
  EXPECT_EQ(call("morvaleSubscribe", {"true"}), Json({{"refused", "Subscribing needs the network."}}));
  bridge->Close();

  // With a kept list: shown, marked offline, no banner.
  auto fresh = options();
  make(std::move(fresh));
  readList();
  // A 503 is still an answer, so the player is told of the server's trouble and not marked
  // offline, though the kept list is shown in both cases.
  host.always("/catalogue.json", Misbehaviour::answer(503));
  Json trouble = readList();
  EXPECT_EQ(trouble["problem"], "The server is having trouble right now. Try again in a few minutes.");
  EXPECT_FALSE(trouble.contains("offline"));
  EXPECT_EQ(trouble["games"].size(), 3u) << "the kept list";
  bridge->Close();

  auto away = options();
  away.Launcher.CatalogueURL = "http://127.0.0.1:1/catalogue.json";
  make(std::move(away));
  Json offline = readList();
  EXPECT_EQ(offline["offline"], true);
  EXPECT_FALSE(offline.contains("problem"));
  EXPECT_EQ(offline["games"].size(), 3u);
}

// A catalogue host that accepts and stays silent: the list kept here (and
// the games installed from it) shows at once with a note, and the newest
// list replaces it once the host answers.
TEST_F(BridgeTest, TheKeptListShowsAtOnceWhileTheCatalogueHostIsSilent) {
  // Without an account, the reading has no account service to wait for, so the silent catalogue
  // host is what holds it up.
  publishGames();
  make(options(false));
  // Keeps catalogue 7 in the data folder before 8 is published, so the two lists can be told apart
  // by number.
  readList();
  pub.publishCatalogue(catalogue(8));
  host.push("/catalogue.json", Misbehaviour::of(Misbehaviour::HeadersThenNothing, 0, std::chrono::seconds(2)));
  // A new bridge has no list in memory, so the three games it shows early can only come from the
  // data folder.
  make(options(false));
  view->forget();
  // readList would wait until loading ends and miss the state in between, so the refresh is
  // started by hand.
  EXPECT_EQ(call("morvaleRefresh"), Json({{"started", true}}));
  Json early = view->waitState([](const Json& s) { return s.contains("games") && s["games"].size() == 3u; });
  EXPECT_EQ(early["loading"], true) << "shown while the host is still silent";
  EXPECT_EQ(early["catalogue"], 7);
  EXPECT_EQ(early["list_note"], "Showing the list kept on this computer while the newest one is read.");
  Json done = view->waitState([](const Json& s) { return !s.contains("loading"); });
  EXPECT_EQ(done["catalogue"], 8);
  EXPECT_FALSE(done.contains("list_note"));
  EXPECT_FALSE(done.contains("problem"));
}

// An account service that accepts and never answers holds the reading up
// once, for its patience, not each question's limit in turn; the note
// says so, and a reading it answers takes the note away.
TEST_F(BridgeTest, ASilentAccountServiceHoldsTheReadingOnceAndSaysSo) {
  publishGames();
  signInHere();
  auto o = options();
  // The patience is 500 ms and each answer below is held for 3 seconds; waiting for the three in
  // turn would take 9.
  o.AccountPatience = std::chrono::milliseconds(500);
  make(std::move(o));
  Json first = readList();
  ASSERT_EQ(first["signed_in"], true);
  for (const char* path : {"/v1/games", "/v1/subscription", "/v1/account"})
    hub.push(path, testing::Canned{200, "{}", {}, std::chrono::seconds(3), 0});
  Json late = readList();
  EXPECT_EQ(late["account_stale"], "The account service isn't answering; your games and sign-in are shown as last known.");
  EXPECT_EQ(late["signed_in"], true) << "kept as last known";
  EXPECT_EQ(card(late, "sky_isles")["actions"], card(first, "sky_isles")["actions"]);
  auto lines = logLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("The account service didn't answer within"); }));
  // The three slow answers were used up by the reading before, so the service answers normally
  // without a clear.
  Json back = readList();
  EXPECT_FALSE(back.contains("account_stale"));
}

// A card's note that the server couldn't be reached goes once a reading
// reaches it; a failure of another kind stays until the game's next action.
TEST_F(BridgeTest, AReadingThatReachesTheServerAnswersTheCardsUnreachedNote) {
  // The extra game begins with a comma because the fixture pastes it straight after the last game
  // of its catalogue.
  publishGames(
      ",{\"id\":\"far\",\"name\":\"Far\",\"access\":\"free\",\"channel\":\"alpha\","
      "\"release_url\":\"http://127.0.0.1:1/release.json\",\"key_id\":\"test-2\"}");
  // Set with always so that the 403 still stands at the later reading: puzzle's note stays while
  // its cause does.
  host.always("/games/release.json", Misbehaviour::answer(403));
  make(options(false));
  readList();
  act("far", "install");
  EXPECT_EQ(card(idle("far"), "far")["note"], "Can't reach the server. Check your connection and try again.");
  act("puzzle", "install");
  // The wording is not pinned, only that there is some and that the next reading leaves it
  // unchanged.
  std::string refused = card(idle("puzzle"), "puzzle")["note"];
  EXPECT_FALSE(refused.empty());
  Json read = readList();
  // Far's own release address is still unreachable here; a reading that reaches the catalogue is
  // enough to drop the note.
  EXPECT_FALSE(card(read, "far").contains("note"));
  EXPECT_EQ(card(read, "puzzle")["note"], refused);
}

// The cards of a free game and a paid one, for a player signed out, signed in
// without the paid game, signed in owning it, and offline.
TEST_F(BridgeTest, CardsFollowAccessOwnershipAndTheNetwork) {
  // The cover's size and hash are worked out from its real bytes, so they match and only its
  // content can rule it out as a picture.
  publishGames(
      ",{\"id\":\"quest\",\"name\":\"Quest\",\"access\":\"free\",\"channel\":\"alpha\",\"release_url\":\"games/release.json\","
      "\"key_id\":\"test-2\",\"art\":{\"cover\":" +
      art("/art/quest.txt", "plain text, not a picture") + ",\"icon\":" + art("/art/puzzle.png", kPNG) + "}}");
  host.file("/art/quest.txt", "plain text, not a picture");
  make(options());
  Json out = readList();
  EXPECT_FALSE(out.contains("signed_in"));
  EXPECT_EQ(out["has_account"], true);
  EXPECT_TRUE(out.contains("offer"));
  Json puzzle = card(out, "puzzle");
  EXPECT_EQ(puzzle["summary"], "Blocks <&> more");
  EXPECT_EQ(puzzle["news"], Json({{"title", "What's new"}}));
  // kPNG is the 8-byte PNG signature followed by plain text, and that is enough to be taken for a
  // picture.
  std::string png = "data:image/png;base64," + launcher::encodeBase64(kPNG);
  EXPECT_EQ(puzzle["art"], png);
  EXPECT_EQ(card(out, "quest")["art"], png) << "a cover that is not a picture falls back to the icon";
  // Compared whole, so a stray "owned" or "art" would fail the test too.
  EXPECT_EQ(
      card(out, "sky_isles"),
      Json::parse(
          R"({"id":"sky_isles","name":"Sky Isles","access":"paid","price":"9 EUR","actions":["signin"],"note":"Already yours? Sign in to install it."})"));
  // Signed out, each of the three actions is refused in its own words, whether or not the card
  // offers it.
  EXPECT_EQ(call("morvaleAct", {arg("sky_isles"), arg("signin")}),
            Json({{"refused", "Sign in at the top of the window to buy Sky Isles."}}));
  EXPECT_EQ(call("morvaleAct", {arg("sky_isles"), arg("buy")}),
            Json({{"refused", "Sign in at the top of the window first: buying needs your Morvale account."}}));
  EXPECT_EQ(call("morvaleAct", {arg("sky_isles"), arg("install")}),
            Json({{"refused", "Sky Isles is bought once: sign in to install, update or repair it."}}));

  // The sign-in is written through a separate Account on the same folder; the running bridge takes
  // it up at its next reading.
  signInHere();
  Json in = readList();
  EXPECT_EQ(in["signed_in"], true);
  EXPECT_EQ(card(in, "sky_isles")["actions"], Json({"buy"}));
  EXPECT_FALSE(card(in, "sky_isles").contains("note"));
  // For a player signed in, a free game counts as owned, though nothing was bought.
  EXPECT_EQ(card(in, "puzzle")["owned"], true);
  EXPECT_EQ(call("morvaleAct", {arg("sky_isles"), arg("install")}), Json({{"refused", "Sky Isles is bought once: buy it to install it."}}));
  EXPECT_EQ(call("morvaleAct", {arg("puzzle"), arg("buy")}), Json({{"refused", "Puzzle is free: there is nothing to buy."}}));

  // A purchase shows only after a reading; the card then loses its price and offers install in
  // place of buy.
  hub.own(kEmail, "sky_isles");
  Json mine = readList();
  EXPECT_EQ(card(mine, "sky_isles"),
            Json::parse(R"({"id":"sky_isles","name":"Sky Isles","access":"paid","owned":true,"actions":["install","adopt"]})"));
  EXPECT_EQ(call("morvaleAct", {arg("sky_isles"), arg("buy")}), Json({{"refused", "You own Sky Isles already."}}));

  // The account service down: what was known stays, and the sign-in is kept.
  hub.always("/v1/games", Canned::error(503, "down"));
  hub.always("/v1/subscription", Canned::error(503, "down"));
  Json down = readList();
  EXPECT_EQ(down["signed_in"], true);
  EXPECT_EQ(card(down, "sky_isles")["owned"], true);
  hub.clear("/v1/games");
  hub.clear("/v1/subscription");

  // Ownership seen by the bridge just closed does not carry over to the next one: offline, the
  // price is back and no action is offered.
  bridge->Close();
  auto away = options();
  away.Launcher.CatalogueURL = "http://127.0.0.1:1/catalogue.json";
  make(std::move(away));
  Json offline = readList();
  EXPECT_EQ(offline["offline"], true);
  EXPECT_EQ(
      card(offline, "sky_isles"),
      Json::parse(
          R"({"id":"sky_isles","name":"Sky Isles","access":"paid","price":"9 EUR","actions":[],"note":"Bought once. Buying needs the network."})"))
      << "while offline the owned map is unknown";
  EXPECT_FALSE(offline.contains("offer"));
}

// The session is ended on the service alone, so the launcher still believes in its kept sign-in
// until a reading asks.
TEST_F(BridgeTest, ASignInTheServiceHasEndedIsForgottenByTheReading) {
  publishGames();
  signInHere();
  make(options());
  EXPECT_EQ(call("morvaleState")["signed_in"], true) << "a kept sign-in counts before any reading";
  hub.endSessions();
  Json s = readList();
  EXPECT_FALSE(s.contains("signed_in"));
  // account() builds a new Account over the same folder, so this shows that the kept sign-in
  // itself is gone, not just the bridge's view of it.
  EXPECT_FALSE(account()->SignedInHere());
  EXPECT_EQ(card(s, "sky_isles")["actions"], Json({"signin"}));
}

TEST_F(BridgeTest, ARefreshDuringAReadingIsRefused) {
  publishGames();
  // Holding the catalogue back for 500 ms keeps the first reading running when the second refresh
  // comes; otherwise it might already have ended.
  host.push("/catalogue.json", Misbehaviour::of(Misbehaviour::HeadersThenNothing, 0, std::chrono::milliseconds(500)));
  make(options());
  EXPECT_EQ(call("morvaleRefresh"), Json({{"started", true}}));
  EXPECT_EQ(call("morvaleRefresh"), Json({{"refused", "The launcher is already reading the list."}}));
  // The first state pushed already says loading, so the page can show the reading from its start.
  EXPECT_EQ(view->states().front()["loading"], true);
}

}  // namespace
}  // namespace tessaron::window
