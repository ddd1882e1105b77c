/*
 * Drives the bridge through what a game's card and the settings offer: install, play, update,
 * repair, uninstall and cancel, then language, zoom, logs, speed limit and usage data. A test
 * publishes small games whose behaviour is given as text, such as an exit code and a running time,
 * presses an action and waits for the card to go idle before reading the result. A new release is
 * seen only after the list is read again. Several tests also check the files under the root,
 * because the page's state and what is kept on disk have to agree.
 */
#include <filesystem>

#include "common/language.h"
#include "launcher/engine/playtime.h"
#include "window/bridge_fixture.h"

namespace tessaron::window {
namespace {

namespace fs = std::filesystem;
using testing::Misbehaviour;

const Json kStarted = {{"started", true}};
Json refused(const std::string& words) { return {{"refused", words}}; }

// Every message after the action started: the busy state, the engine's events
// in the order they came, then the idle state.
TEST_F(BridgeTest, AnInstallPushesItsProgressInOrderBetweenBusyAndIdle) {
  publishGames();
  make(options());
  readList();
  // Drops the states from reading the list, so that the first message kept is the busy state
  // checked below.
  view->forget();
  EXPECT_EQ(act("puzzle", "install"), kStarted);
  Json done = idle("puzzle");
  EXPECT_EQ(card(done, "puzzle")["installed"], "p-1.0");
  EXPECT_EQ(card(done, "puzzle")["actions"], Json({"play", "repair", "verify", "move", "uninstall"}));

  auto messages = view->messages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(card(messages.front()["state"], "puzzle")["busy"], "install");
  // The stages in order, with repeats next to each other counted once: checking, downloading,
  // downloading, done becomes checking, downloading, done. The many progress events of one
  // download then don't matter.
  std::vector<std::string> stages;
  std::int64_t lastDone = 0;
  for (const auto& m : messages) {
    if (m["type"] != "event") continue;
    const Json& e = m["event"];
    EXPECT_EQ(e["game"], "puzzle");
    if (stages.empty() || stages.back() != e["stage"]) stages.push_back(e["stage"]);
    if (e["stage"] == "downloading" && e.contains("done")) {
      // Progress may stand still between two events but never go back.
      EXPECT_GE(e["done"].get<std::int64_t>(), lastDone);
      lastDone = e["done"];
    }
  }
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.front(), "checking");
  EXPECT_EQ(stages.back(), "done");
  // A stage that never came gets the position past the end, so a missing "downloading" fails the
  // comparison with "done" below instead of passing unseen.
  auto at = [&](const std::string& s) { return std::find(stages.begin(), stages.end(), s) - stages.begin(); };
  EXPECT_LT(at("checking"), at("downloading"));
  EXPECT_LT(at("downloading"), at("done"));
  EXPECT_EQ(messages.back()["type"], "state");
}

TEST_F(BridgeTest, PlayShowsTheRunningMarkUntilTheGameEndsAndAFailedExitLeavesANote) {
  // The game runs for 400 ms. The state, cancel and repair calls after the play press must all
  // come within that time to find it running.
  auto m = pub.game("m1", "exit=0 sleep_ms=400");
  pub.publish(testing::Publisher::manifest(1, "1.0", m));
  pub.publishCatalogue(catalogue(1));
  make(options());
  readList();
  EXPECT_EQ(act("morvale", "install"), kStarted);
  idle("morvale");

  EXPECT_EQ(act("morvale", "play"), kStarted);
  EXPECT_EQ(card(call("morvaleState"), "morvale")["busy"], "play");
  // Cancel stops the launcher's own work, not a running game: the player has to close that.
  EXPECT_EQ(call("morvaleCancel", {arg("morvale")}), refused("The game is running: close it to stop it."));
  EXPECT_EQ(call("morvaleAct", {arg("morvale"), arg("repair")}), refused("Morvale is running: close it first."));
  Json ended = idle("morvale");
  EXPECT_FALSE(card(ended, "morvale").contains("note"));

  // Confirmed before it ends, so the engine keeps it and reports its code.
  auto bad = pub.game("m2", "exit=3 sleep_ms=400");
  pub.publish(testing::Publisher::manifest(2, "2.0", bad));
  readList();
  EXPECT_EQ(card(call("morvaleState"), "morvale")["update"], "2.0");
  // Play with an update on offer installs it first. The exit code 3 below therefore comes from
  // 2.0, since 1.0 ends with 0.
  EXPECT_EQ(act("morvale", "play"), kStarted);
  Json failed = idle("morvale");
  EXPECT_EQ(card(failed, "morvale")["note"], "Morvale closed with an error (code 3).");
  auto lines = logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Morvale ended with exit code 3"), lines.end());
  EXPECT_FALSE(card(failed, "morvale").contains("update")) << "the play brought the game up to date";
}

TEST_F(BridgeTest, UpdateOfferedAfterANewReleaseThenRepair) {
  publishGames();
  make(options());
  readList();
  act("morvale", "install");
  idle("morvale");
  EXPECT_EQ(act("morvale", "update"), kStarted) << "a check with nothing new is allowed";
  idle("morvale");

  auto m2 = pub.game("m2", "exit=0 quiet=0");  // 1.0's behaviour.txt differs, its game doesn't
  pub.publish(testing::Publisher::manifest(2, "2.0", m2));
  Json offered = readList();
  EXPECT_EQ(card(offered, "morvale")["update"], "2.0");
  EXPECT_FALSE(card(offered, "morvale").contains("previous_size"));
  // The size with 1.0 alone on the disk, kept to compare with after the update.
  std::int64_t first = card(offered, "morvale")["size"];
  EXPECT_EQ(card(offered, "morvale")["actions"], Json({"update", "play", "repair", "verify", "move", "uninstall"}));
  EXPECT_EQ(card(offered, "morvale")["log_option"], true);
  EXPECT_EQ(act("morvale", "update"), kStarted);
  Json updated = idle("morvale");
  EXPECT_EQ(card(updated, "morvale")["installed"], "2.0");
  EXPECT_FALSE(card(updated, "morvale").contains("update"));
  // 1.0 is kept to go back to as what differs from 2.0 (its behaviour.txt):
  // its share of the room is said apart.
  EXPECT_EQ(card(updated, "morvale")["previous_size"], 6);
  EXPECT_EQ(card(updated, "morvale")["previous"], "1.0");
  // The behaviour text of 2.0, "exit=0 quiet=0", has 14 characters, 8 more than the 6 of 1.0's.
  // The kept copy of the old text adds those 6 again, so the card grows by 14 in all.
  EXPECT_EQ(card(updated, "morvale")["size"].get<std::int64_t>(), first + 8 + 6) << "2.0's own size and what is kept";

  // Damages the installed version behind the bridge's back, so that repair has a missing file to
  // put back.
  fs::remove(fs::path(root()) / "versions/r000002/bin/game");
  EXPECT_EQ(act("morvale", "repair"), kStarted);
  Json repaired = idle("morvale");
  EXPECT_FALSE(card(repaired, "morvale").contains("note")) << card(repaired, "morvale").dump();
  // Asks the launcher where the current version lives instead of using r000002 again, so the check
  // holds even if repair puts the version in another folder.
  EXPECT_TRUE(fs::exists(fs::path(root()) / "versions" / launcher::Launcher(base()).StatusOf("morvale")->Current->Dir / "bin/game"));
  EXPECT_EQ(call("morvaleAct", {arg("morvale"), arg("buy")}), refused("Morvale is free: there is nothing to buy."));
  EXPECT_EQ(call("morvaleAct", {arg("morvale"), arg("install")}), refused("Morvale can't be installed now."));
}

TEST_F(BridgeTest, UninstallFromTheCardAndPlaytimeUnderTheNameUntilItIsTurnedOff) {
  publishGames();
  make(options());
  readList();
  act("morvale", "install");
  Json installed = idle("morvale");
  EXPECT_GT(card(installed, "morvale")["size"].get<std::int64_t>(), 0);
  EXPECT_EQ(card(installed, "morvale")["place"], root());
  // Written straight to the root, past the bridge. The next reading of the list has to pick it up,
  // as 14 hours or 50,400 seconds.
  ASSERT_TRUE(launcher::addPlaytime(root(), std::chrono::hours(14), sysNow()));
  Json played = readList();
  EXPECT_EQ(card(played, "morvale")["played"], 14 * 3600);
  EXPECT_TRUE(card(played, "morvale").contains("last_played"));

  // Off forgets what was kept, and the card shows none.
  EXPECT_EQ(call("morvaleSetKeepPlaytime", {"false"}), Json({{"started", true}}));
  // Turning playtime off deletes the record itself. Hiding it on the card alone would leave this
  // file behind.
  EXPECT_FALSE(launcher::readPlaytime(root()));
  EXPECT_TRUE(launcher::LoadWindowOptions(root()).PlaytimeOff);
  EXPECT_EQ(view->lastState()["playtime_off"], true);
  EXPECT_FALSE(card(readList(), "morvale").contains("played"));
  EXPECT_EQ(call("morvaleSetKeepPlaytime", {"true"}), Json({{"started", true}}));

  EXPECT_EQ(act("morvale", "uninstall"), kStarted);
  Json gone = idle("morvale");
  EXPECT_FALSE(card(gone, "morvale").contains("installed"));
  EXPECT_EQ(card(gone, "morvale")["actions"], Json({"install", "adopt"})) << "still in the library";
  // The size needed comes with the first idle state, with no new reading of the list in between.
  EXPECT_GT(card(gone, "morvale").value("need", 0), 0) << "the question where it goes knows its size before the next reading";
  EXPECT_FALSE(card(gone, "morvale").contains("note")) << card(gone, "morvale").dump();
  EXPECT_EQ(call("morvaleAct", {arg("morvale"), arg("uninstall")}), refused("Morvale can't be uninstalled now."));
}

// The language: the one chosen at start, then the player's pick, kept for
// the next start and handed to the launcher's own words; "" is the system's.
TEST_F(BridgeTest, TheLanguageSettingIsKeptSaysItsDirectionAndSwitchesTheLaunchersWords) {
  publishGames();
  auto o = options();
  o.SystemLanguage = "pl";
  std::vector<std::string> used;
  o.UseLanguage = [&used](const std::string& tag) { used.push_back(tag); };
  make(o);
  Json first = readList();
  EXPECT_EQ(first["language"], "pl");
  EXPECT_EQ(first["dir"], "ltr");
  // The key is there only once the player has picked a language, which is how the page tells a
  // pick from the system's choice.
  EXPECT_FALSE(first.contains("language_setting"));

  EXPECT_EQ(call("morvaleSetLanguage", {arg("ar")}), Json({{"started", true}}));
  EXPECT_EQ(view->lastState()["language"], "ar");
  EXPECT_EQ(view->lastState()["dir"], "rtl");
  EXPECT_EQ(view->lastState()["language_setting"], "ar");
  EXPECT_EQ(launcher::LoadWindowOptions(root()).Language, "ar");
  EXPECT_EQ(call("morvaleSetLanguage", {arg("")}), Json({{"started", true}}));
  EXPECT_EQ(view->lastState()["language"], "pl") << "the system's again";
  // Only changes made through the setting are handed on: the "pl" chosen at the start isn't in the
  // list, and going back to the system's language is passed as its tag, not as the empty text.
  EXPECT_EQ(used, (std::vector<std::string>{"ar", "pl"}));

  // What no language tag is leaves the setting as it was.
  EXPECT_EQ(call("morvaleSetLanguage", {arg("de")}), Json({{"started", true}}));
  // The first five are malformed: a quote, a leading hyphen, an empty part, a slash, and nine
  // letters in one part. "fr" is well formed, so a right shape alone isn't enough to be accepted.
  for (const char* bad : {"de\"", "-de", "de--x", "x/y", "abcdefghi", "fr"})
    EXPECT_EQ(call("morvaleSetLanguage", {arg(bad)}), refused("That isn't a language the launcher knows.")) << bad;
  EXPECT_EQ(launcher::LoadWindowOptions(root()).Language, "de");

  EXPECT_EQ(call("morvaleSetZoom", {arg("150")}), Json({{"started", true}}));
  EXPECT_EQ(view->lastState()["zoom"], 150);
  EXPECT_EQ(call("morvaleSetZoom", {arg("33")}), refused("The page's size can be from 50 to 200 percent."));
  // The refused 33 left the 150 saved before it.
  EXPECT_EQ(launcher::LoadWindowOptions(root()).Zoom, 150);

  // The next start speaks the kept language, unless it is given one.
  make(options());
  EXPECT_EQ(readList()["language"], "de");
  auto given = options();
  // A language given at the start wins over the kept "de".
  given.Language = "pl";
  make(given);
  EXPECT_EQ(readList()["language"], "pl");
}

// A new version that played a while and then failed did start: the card
// says how it ended, not that it didn't start.
TEST_F(BridgeTest, AVersionThatFailedAfterPlayingSaysHowItEnded) {
  publishGames();
  auto o = options();
  // The game fails after 5.2 seconds, well inside these 30, so 2.0 isn't yet taken as stable and
  // the launcher goes back to 1.0. The card rounds the time down to 5 seconds.
  o.Launcher.StableAfter = std::chrono::seconds(30);
  make(o);
  readList();
  act("morvale", "install");
  idle("morvale");
  pub.publish(testing::Publisher::manifest(2, "2.0", pub.game("m2", "sleep_ms=5200 exit=3")));
  readList();
  act("morvale", "update");
  idle("morvale");
  act("morvale", "play");
  EXPECT_EQ(card(idle("morvale"), "morvale")["note"],
            "Version 2.0 stopped with an error (exit code 3) after 5 seconds, so the launcher went back to 1.0.");
}

// The card's sentence about a version that played and then failed is one
// whole sentence in each language, its values (how it ended, how long it ran)
// in that language's words too.
TEST_F(BridgeTest, HowAVersionEndedIsOneSentenceInEachLanguage) {
  // The language is set outside the fixture and would stay for the tests that follow. The
  // destructor puts English back however this test ends, also when an exception leaves it.
  struct Back {
    ~Back() { useLanguage("en"); }
  } back;
  publishGames();
  make(options());
  readList();
  // Plays the engine's part without running a game. The order matters: the start event brings how
  // the game ended, the switching stage names the version that failed, and the done stage names
  // the one gone back to. The note needs all three, and pushing the state afterwards makes it
  // readable.
  auto played = [&](const launcher::Event& stopped) {
    launcher::Event e = stopped;
    e.Op = "start";
    bridge->event(e);
    launcher::Event r;
    r.Op = "rollback";
    r.Stage = "switching";
    r.Version = "2.0";
    bridge->event(r);
    r.Stage = "done";
    r.Version = "1.0";
    bridge->event(r);
    bridge->pushState();
    return card(view->lastState(), "morvale")["note"];
  };
  launcher::Event exited;
  // The values are kept as translatable text, not finished words, so the same event can be shown
  // in each language below. The qualified arg names a value in a sentence; the plain arg elsewhere
  // in these tests wraps an argument of a call.
  exited.Stopped = launcher::StoppedAfterPlaying{say("exit code {code}", tessaron::arg("code", 3)), sayN("{n} second", "{n} seconds", 22)};
  launcher::Event killed;
  // The two counts take different plural forms in Polish: 22 seconds is "22 sekundy", 5 minutes is
  // "5 minut". One count alone would leave a wrong form unnoticed.
  killed.Stopped = launcher::StoppedAfterPlaying{say("signal {signal}", tessaron::arg("signal", 9)), sayN("{n} minute", "{n} minutes", 5)};
  struct Case {
    const char* lang;
    const launcher::Event& event;
    const char* note;
  } cases[] = {
      {"en", exited, "Version 2.0 stopped with an error (exit code 3) after 22 seconds, so the launcher went back to 1.0."},
      {"de", exited,
       "Version 2.0 wurde nach 22 Sekunden mit einem Fehler (Exit-Code 3) beendet, deshalb ist der Launcher zu 1.0 zurückgekehrt."},
      {"pl", exited, "Wersja 2.0 działała 22 sekundy, po czym zatrzymała się z błędem (kod wyjścia 3), więc launcher wrócił do 1.0."},
      {"pl", killed, "Wersja 2.0 działała 5 minut, po czym zatrzymała się z błędem (sygnał 9), więc launcher wrócił do 1.0."},
      {"ar", exited, "توقف الإصدار 2.0 بخطأ (رمز الخروج 3) بعد 22 ثانية، لذا عاد المشغّل إلى 1.0."},
  };
  for (const Case& c : cases) {
    // Set before the events are played, because the note is read in whatever language is in use
    // then.
    useLanguage(c.lang);
    EXPECT_EQ(played(c.event), c.note) << c.lang;
  }
}

// From the window as from the command line: after 2.0 failed and the
// launcher went back to 1.0, a damaged 1.0 is repaired from its own package,
// and with that package gone the card says why instead of installing 2.0.
TEST_F(BridgeTest, RepairAfterGoingBackKeepsToTheVersionThatWorks) {
  publishGames();
  make(options());
  readList();
  act("morvale", "install");
  idle("morvale");
  // This game fails at once, unlike the one above that ran for five seconds, so the card says that
  // it didn't start.
  pub.publish(testing::Publisher::manifest(2, "2.0", pub.game("m2", "exit=3")));
  readList();
  act("morvale", "update");
  idle("morvale");
  act("morvale", "play");
  EXPECT_EQ(card(idle("morvale"), "morvale")["note"], "Version 2.0 didn't start, so the launcher went back to 1.0.");

  // The round with the package served comes first: it leaves 1.0 whole for the second round to
  // damage again, and once the host answers 404 it goes on doing so.
  for (bool served : {true, false}) {
    SCOPED_TRACE(served ? "1.0's package still served" : "1.0's package gone");
    auto s = launcher::Launcher(base()).StatusOf("morvale");
    ASSERT_TRUE(s && s->Current);
    fs::remove(fs::path(root()) / "versions" / s->Current->Dir / "bin/game");
    if (!served) host.always("/alpha/m1.tar.gz", Misbehaviour::answer(404));
    act("morvale", "repair");
    Json after = idle("morvale");
    // The card goes on showing 1.0 in both rounds. A repair that fails must neither drop the
    // version nor replace it with 2.0.
    EXPECT_EQ(card(after, "morvale")["installed"], "1.0");
    if (served)
      EXPECT_FALSE(card(after, "morvale").contains("note"));
    else
      EXPECT_EQ(card(after, "morvale")["note"],
                "Morvale 1.0 can't be repaired from its own package, and the only version on offer, 2.0, didn't start on this computer. "
                "Repair with -force to install 2.0 anyway, or wait for a newer one.");
  }
}

TEST_F(BridgeTest, CancellingADownloadKeepsThePartialFileAndLeavesNoNote) {
  auto big = pub.game("big", "exit=0", {{"data.bin", testing::noise(4 << 20, 7)}});
  pub.publishAt("/games", testing::Publisher::manifest(1, "p-1.0", big), "test-2");
  auto m = pub.game("m1", "exit=0");
  pub.publish(testing::Publisher::manifest(1, "1.0", m));
  pub.publishCatalogue(catalogue(1));
  // Slows the 4 MiB package down. At 64 KiB every 50 ms it takes about 3.2 seconds, so the cancel
  // after 400 ms comes in the middle of the download.
  host.always("/games/big.tar.gz", Misbehaviour::of(Misbehaviour::Trickle, 64 << 10, std::chrono::milliseconds(50)));
  make(options());
  readList();
  EXPECT_EQ(call("morvaleCancel", {arg("puzzle")}), refused("Nothing is running for that game."));
  EXPECT_EQ(act("puzzle", "install"), kStarted);
  // The condition is never met, so this is just a pause of 400 ms that lets the download get
  // going. The check after it makes sure that it did.
  view->waitState([](const Json&) { return false; }, std::chrono::milliseconds(400));
  auto events = view->events();
  ASSERT_TRUE(std::any_of(events.begin(), events.end(), [](const Json& e) { return e["stage"] == "downloading"; }));
  EXPECT_EQ(call("morvaleCancel", {arg("puzzle")}), kStarted);
  Json after = idle("puzzle");
  EXPECT_FALSE(card(after, "puzzle").contains("note"));
  EXPECT_FALSE(card(after, "puzzle").contains("installed"));
  // Adds up the unfinished files on the disk; the card's words about resuming are compared with
  // this very number.
  std::int64_t partial = 0;
  for (const auto& f : fs::recursive_directory_iterator(root()))
    if (f.path().extension() == ".part") partial += static_cast<std::int64_t>(f.file_size());
  EXPECT_GT(partial, 0) << "the partial download is kept for the next try";
  // The card says what is kept, and that Install goes on from there, until the next press.
  EXPECT_EQ(card(after, "puzzle")["resume"], launcher::humanBytes(partial).english() + " downloaded: Install goes on from there.");
  // With the host refusing, the second try brings no new bytes, so the card must name the same
  // amount as before.
  host.always("/games/big.tar.gz", Misbehaviour::answer(503));
  EXPECT_EQ(act("puzzle", "install"), kStarted);
  EXPECT_FALSE(card(view->states().front(), "puzzle").contains("resume"));
  Json failed = idle("puzzle");
  EXPECT_TRUE(card(failed, "puzzle").contains("note")) << "the host's refusal";
  EXPECT_EQ(card(failed, "puzzle")["resume"], launcher::humanBytes(partial).english() + " downloaded: Install goes on from there.")
      << "a failure keeps it too";
}

TEST_F(BridgeTest, ClosingCancelsADownloadButWaitsForAGame) {
  auto m = pub.game("m1", "exit=0 sleep_ms=700");
  pub.publish(testing::Publisher::manifest(1, "1.0", m));
  auto big = pub.game("big", "exit=0", {{"data.bin", testing::noise(2 << 20, 9)}});
  pub.publishAt("/games", testing::Publisher::manifest(1, "p-1.0", big), "test-2");
  pub.publishCatalogue(catalogue(1));
  // Slow enough that the download would outlast the game by far: 2 MiB in pieces of 16 KiB every
  // 50 ms is about 6.4 seconds. Close has to cancel it, not wait for it.
  host.always("/games/big.tar.gz", Misbehaviour::of(Misbehaviour::Trickle, 16 << 10, std::chrono::milliseconds(50)));
  make(options());
  readList();
  act("morvale", "install");
  idle("morvale");
  EXPECT_EQ(act("morvale", "play"), kStarted);
  EXPECT_EQ(act("puzzle", "install"), kStarted);
  auto began = std::chrono::steady_clock::now();
  bridge->Close();
  auto took = std::chrono::steady_clock::now() - began;
  // The limit is below the game's 700 ms because some of that time has already gone by on the
  // install press before the clock starts.
  EXPECT_GE(took, std::chrono::milliseconds(400)) << "the game ran to its end";
  Json last = view->lastState();
  EXPECT_FALSE(card(last, "morvale").contains("busy"));
  EXPECT_FALSE(card(last, "puzzle").contains("installed"));
  // A closed bridge still answers its calls, with a refusal, so a late press from the page gets
  // words back.
  EXPECT_EQ(call("morvaleAct", {arg("morvale"), arg("play")}), refused(std::string(kClosing)));
  EXPECT_EQ(call("morvaleRefresh"), refused(std::string(kClosing)));
}

TEST_F(BridgeTest, SettingsCalls) {
  publishGames();
  auto o = options();
  o.LogFolder = dir / "logs";
  std::vector<std::string> folders;
  // Stands in for the system's file manager and notes each folder it is asked to open.
  o.OpenFolder = [&](const std::string& f) -> Status {
    folders.push_back(f);
    return {};
  };
  make(std::move(o));
  EXPECT_EQ(call("morvaleSetFullerLog", {"true"}), kStarted);
  EXPECT_EQ(view->lastState()["fuller_log"], true);
  EXPECT_TRUE(launcher::LoadWindowOptions(root()).VerboseLog);
  // These options carry no usage reporter, so there is nothing to switch on.
  EXPECT_EQ(call("morvaleSetUsageData", {"true"}), refused("This launcher doesn't send usage data."));
  EXPECT_EQ(call("morvaleOpenLogs"), refused("There is no log yet: play Morvale once, then open the folder."));
  fs::create_directories(dir / "logs");
  EXPECT_EQ(call("morvaleOpenLogs"), kStarted);
  EXPECT_EQ(folders, std::vector<std::string>{dir / "logs"});

  // The download speed: a rate as the flag takes it, kept and shown; 0 is none.
  struct Limit {
    std::string rate;
    Json answer;
    std::int64_t kept;
  };
  // Each row starts from what the one before left: 2M is kept as 2 << 20, or 2,097,152 bytes, the
  // two refused rates must leave that alone, and 0 clears it. A plain "100" is refused although it
  // is a number.
  for (const auto& c : std::vector<Limit>{{"2M", kStarted, 2 << 20},
                                          {"fast", refused("That isn't a download speed: use a rate like 2M, or 0 for none."), 2 << 20},
                                          {"100", refused("That isn't a download speed: use a rate like 2M, or 0 for none."), 2 << 20},
                                          {"0", kStarted, 0}}) {
    EXPECT_EQ(call("morvaleSetDownloadLimit", {"\"" + c.rate + "\""}), c.answer) << c.rate;
    EXPECT_EQ(launcher::LoadWindowOptions(root()).DownloadLimit, c.kept) << c.rate;
    // The state may leave the limit out when there is none, so a missing key is read as 0.
    EXPECT_EQ(view->lastState().value("download_limit", std::int64_t{0}), c.kept) << c.rate;
  }

  // A setting that can't be written keeps its old value.
  fs::remove(fs::path(root()) / "window-options.json");
  // A folder with something in it now stands where the options file belongs, so saving has to
  // fail.
  fs::create_directories(fs::path(root()) / "window-options.json" / "blocked");
  EXPECT_EQ(call("morvaleSetFullerLog", {"false"}), refused("The launcher couldn't save that setting."));
  // The page must go on showing the old value, or it would claim a choice that the next start
  // doesn't know.
  EXPECT_EQ(view->lastState()["fuller_log"], true);
}

}  // namespace
}  // namespace tessaron::window

namespace tessaron::window {
namespace {

TEST_F(BridgeTest, UsageDataSwitchesTheReporterAndTheChoiceIsKept) {
  auto o = options();
  launcher::UsageOptions u;
  u.Root = dir / "data";
  u.Hub = hub.url();
  u.Build = 5;
  u.account = o.Account;
  auto usage = launcher::NewUsage(u);
  ASSERT_TRUE(usage);
  // The bridge gets the same reporter the test holds, so On() below shows what the bridge's switch
  // did to it.
  o.Usage = usage;
  make(std::move(o));
  Json s = call("morvaleState");
  EXPECT_EQ(s["usage_offered"], true);
  EXPECT_EQ(s["usage_data"], true);
  EXPECT_EQ(call("morvaleSetUsageData", {"false"}), Json({{"started", true}}));
  EXPECT_FALSE(usage->On());
  // Off is shown by leaving the key out, not by a false. The saved option is the reverse,
  // UsageDataOff, so with nothing saved the data is on.
  EXPECT_FALSE(view->lastState().contains("usage_data"));
  EXPECT_TRUE(launcher::LoadWindowOptions(root()).UsageDataOff);
  EXPECT_EQ(call("morvaleSetUsageData", {"true"}), Json({{"started", true}}));
  EXPECT_TRUE(usage->On());
}

}  // namespace
}  // namespace tessaron::window
