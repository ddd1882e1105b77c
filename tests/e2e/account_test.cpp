// The account commands and paid games with the real program, against the
// account service double and the test release host.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "support/account_double.h"
#include "support/pty_session.h"
#include "support/release_fixture.h"
#include "support/version_fixture.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AccountDouble;
using testing::Canned;
using testing::ProgramResult;
using testing::PtySession;
using testing::Publisher;
using testing::ReleaseHost;
using testing::TempDir;

// The account SetUp registers with the service double. The password is unusual enough that finding
// it in any output can only mean it was shown.
const std::string kEmail = "ada@example.com";
const std::string kPassword = "s3cret-Horse-Battery";

// One free game and one paid game. The ids and access here match what SetUp tells the service
// double, and sky_isles names the key test-2, which its release is published with.
std::string catalogue() {
  return R"({"format":1,"sequence":1,"games":[)"
         R"({"id":"morvale","name":"Morvale","access":"free","channel":"alpha","release_url":"alpha/release.json","key_id":"test-1"},)"
         R"({"id":"sky_isles","name":"Sky Isles","access":"paid","product_id":"pro_sky","price":"9 EUR","channel":"alpha",)"
         R"("release_url":"games/sky/release.json","key_id":"test-2"}]})";
}

// Each test gets its own release host, account service double and data folder, and runs the real
// launcher against them. Output gathers in printed, and after each test it is searched for
// secrets, so a test that opens a terminal session should hand its screen to keep.
class AccountE2E : public ::testing::Test {
 protected:
  ReleaseHost host;
  // Built from host, so host has to be declared above it.
  Publisher pub{host};
  AccountDouble hub;
  TempDir dir;
  std::vector<std::string> printed;  // every output of the account flows, for the secrets check

  void SetUp() override {
    hub.addAccount(kEmail, kPassword);
    hub.addGame("morvale", "free");
    hub.addGame("sky_isles", "paid");
    pub.publishCatalogue(catalogue());
    auto pkg = pub.game("sky1", "exit=0");
    // The package's path begins with /games/sky as the release file's does, which is the prefix
    // given to the guard below and the one the purchase test filters requests by.
    pkg.URL = host.url("/games/sky1.tar.gz");
    pub.publishAt("/games/sky", Publisher::manifest(1, "1.0", pkg), "test-2");
    // The paid game's release host hands out nothing without a valid grant.
    host.guard("/games/sky", [this](const testing::Request& r) -> std::optional<testing::Misbehaviour> {
      // A grant is good only together with the session it came with and for this one game, so both
      // headers are checked.
      if (hub.grantValid(r.header("x-morvale-grant"), r.header("authorization"), "sky_isles")) return std::nullopt;
      return testing::Misbehaviour::answer(403, R"({"error":{"code":"grant_invalid","message":"This download needs a new grant."}})");
    });
  }
  // Runs after a failed assertion as well, so the search for secrets isn't skipped when a test
  // stops early.
  void TearDown() override { expectNoSecrets(); }

  std::string root() const { return dir / "data"; }
  // Points the launcher at the local doubles, and shortens its polling, retry and stability times
  // so that the tests don't wait for long.
  std::vector<std::string> flags() const {
    return {"-root",          root(),
            "-manifest-url",  pub.releaseURL(),
            "-catalogue-url", pub.catalogueURL(),
            "-hub-url",       hub.url(),
            "-signin-url",    hub.url("/morvale/signin/"),
            "-poll",          "50ms",
            "-retry-delay",   "10ms",
            "-stable-after",  "1s"};
  }
  // The shared flags go first because flags end at the first other word. For the same reason a
  // test puts its own flags, such as -game, before the command.
  std::vector<std::string> with(std::vector<std::string> words) const {
    auto args = flags();
    args.insert(args.end(), words.begin(), words.end());
    return args;
  }
  // Runs the launcher to its end without a terminal and records both output streams for the search
  // for secrets.
  ProgramResult launch(std::vector<std::string> words, const std::map<std::string, std::optional<std::string>>& env = {}) {
    auto r = testing::runProgram(TEST_LAUNCHER_PATH, with(std::move(words)), env);
    printed.push_back(r.out);
    printed.push_back(r.err);
    return r;
  }
  // Unlike launch, this records nothing by itself; the test calls keep once the program has ended
  // and the screen is complete.
  std::unique_ptr<PtySession> terminal(std::vector<std::string> words) {
    return std::make_unique<PtySession>(TEST_LAUNCHER_PATH, with(std::move(words)));
  }
  void keep(PtySession& t) { printed.push_back(t.screen()); }
  // Signed in on this computer, as a sign-in leaves it.
  std::string signedIn() {
    // The token comes from the service double, so the double knows the session. The date in the
    // record lies far ahead, so the launcher has no reason of its own to think it is over.
    std::string token = hub.openSession(kEmail);
    fs::create_directories(root());
    testing::writeText(root() + "/account.json", R"({"token":")" + token + R"(","expires_at":"2099-01-01T00:00:00Z"})");
    return token;
  }
  // Empty when there is no record, so two calls can be compared whether or not the player is
  // signed in.
  std::string kept() const { return fs::exists(root() + "/account.json") ? testing::readText(root() + "/account.json") : ""; }

  // The secrets are the password, the tokens the double issued and the ones sent when asking for a
  // grant, where the first seven characters, the word Bearer and a space, are cut off. The
  // launcher's log is searched along with the output.
  void expectNoSecrets() {
    std::vector<std::string> secrets{kPassword};
    for (const auto& t : hub.tokensIssued()) secrets.push_back(t);
    for (const auto& c : hub.calls())
      if (c.path.ends_with("/grant")) secrets.push_back(c.header("authorization").substr(7));
    if (fs::exists(root() + "/launcher.log")) printed.push_back(testing::readText(root() + "/launcher.log"));
    // Empty secrets are passed over, since an empty string is found in every text.
    for (const auto& text : printed)
      for (const auto& s : secrets)
        if (!s.empty()) {
          EXPECT_EQ(text.find(s), std::string::npos) << "a secret was shown:\n" << text;
        }
  }
};

// Types a sign-in at the prompts; the password must not show and the echo
// must be off exactly while it is typed.
void typeSignIn(PtySession& t, const std::string& email, const std::string& password) {
  // A failed assertion here leaves only this helper, and the calling test goes on with its next
  // line.
  ASSERT_TRUE(t.expect("Email address: ")) << t.screen();
  EXPECT_TRUE(t.echoOn());
  t.type(email + "\n");
  ASSERT_TRUE(t.expect("Password (it doesn't show as you type): ")) << t.screen();
  // The password may be typed only once the echo is off; sent any earlier, the terminal itself
  // would print it and the later checks would fail.
  ASSERT_TRUE(t.waitEcho(false)) << "the echo stays on for the password";
  t.type(password + "\n");
}

TEST_F(AccountE2E, SignInInATerminalHidesThePasswordAndGivesTheEchoBack) {
  {
    // The session lives in a block of its own, so it is closed before the next launcher starts on
    // the same data folder.
    auto t = terminal({"signin"});
    typeSignIn(*t, kEmail, kPassword);
    EXPECT_EQ(t->wait(), 0) << t->screen();
    keep(*t);
    EXPECT_TRUE(t->echoOn());
    EXPECT_NE(t->screen().find("Signed in."), std::string::npos) << t->screen();
    EXPECT_NE(kept().find("\"token\":\"ses_"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat((root() + "/account.json").c_str(), &st), 0);
    // Only the owner may read or write the record, as it holds the session token.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // This runs without a terminal and still succeeds, because the launcher finds the kept session
  // before it needs to ask anything.
  auto again = launch({"signin"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, "You're signed in on this computer already. To use another account, sign out first with the signout command.\n");

  auto out = launch({"signout"});
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.out, "Signed out on this computer. A game you started from here stays signed in until you sign out there.\n");
  EXPECT_FALSE(fs::exists(root() + "/account.json"));
  // Signing out when nobody is signed in is no error.
  EXPECT_EQ(launch({"signout"}).code, 0);
}

// The launcher asks again after the first two refusals and gives up after the third with exit code
// 1. The three logins counted at the service show that each try was really sent and that no fourth
// followed.
TEST_F(AccountE2E, WrongThreeTimesThenTheWords) {
  auto t = terminal({"signin"});
  for (int i = 0; i < 3; ++i) {
    typeSignIn(*t, kEmail, "wrong password " + std::to_string(i));
    EXPECT_TRUE(t->expect("That email and password don't match an account. Check them and try again.")) << t->screen();
  }
  EXPECT_EQ(t->wait(), 1) << t->screen();
  keep(*t);
  EXPECT_TRUE(t->echoOn());
  EXPECT_TRUE(t->expect("Details: " + std::string("the account service refused the email and password"))) << t->screen();
  // The typed passwords all begin with these words, so finding them would mean that one was
  // echoed.
  EXPECT_EQ(t->screen().find("wrong password"), std::string::npos);
  EXPECT_EQ(hub.callsFor("/auth/launcher/login").size(), 3u);
  EXPECT_FALSE(fs::exists(root() + "/account.json"));
}

// Ctrl+C comes with part of the password typed. Nothing may reach the service, the part must not
// show, and the terminal must get its echo back.
TEST_F(AccountE2E, CtrlCAtThePasswordStopsAndGivesTheEchoBack) {
  auto t = terminal({"signin"});
  ASSERT_TRUE(t->expect("Email address: "));
  t->type(kEmail + "\n");
  ASSERT_TRUE(t->expect("Password (it doesn't show as you type): "));
  ASSERT_TRUE(t->waitEcho(false));
  t->type("half a passw");
  t->interrupt();
  EXPECT_EQ(t->wait(), 1) << t->screen();
  keep(*t);
  EXPECT_TRUE(t->echoOn());
  EXPECT_TRUE(t->expect("Not signed in.")) << t->screen();
  EXPECT_EQ(t->screen().find("half a passw"), std::string::npos);
  EXPECT_TRUE(hub.callsFor("/auth/launcher/login").empty());
}

TEST_F(AccountE2E, SignInAnswersOfTheService) {
  // The false makes this account's email address unconfirmed. Signing in still works and exits
  // with 0; only the words differ.
  hub.addAccount("new@example.com", kPassword, false);
  Canned limited = Canned::error(429, "too_many_attempts", "Slow down.");
  // The wait is shown in whole minutes, rounded up: 90 seconds is a minute and a half and becomes
  // 2 minutes.
  limited.headers.emplace_back("Retry-After", "90");
  struct Case {
    // A case without an answer of its own gets whatever the service double replies by itself.
    const char* name;
    std::string email;
    std::optional<Canned> answer;
    int code;
    std::string shown;
  };
  std::vector<Case> cases = {
      {"unconfirmed email", "new@example.com", std::nullopt, 0,
       "Your email address isn't confirmed yet. Open the email we sent you and follow its link, then you can play."},
      {"rate-limited", kEmail, limited, 1, "Too many sign-in tries. Wait 2 minutes, then try again."},
      {"an answer it can't read", kEmail, Canned{200, R"({"session":{"token":["x"]}})", {}, {}, 0}, 1,
       "The launcher didn't understand the server's answer. Get the latest launcher from the download page."},
      // A token is kept only when it can go into a header as it is, and the
      // kept record can be read back; a session already over is none.
      {"a token that would add a header", kEmail,
       Canned{
           200, R"({"session":{"token":"ses_x\r\nX-Injected: 1","expires_at":"2099-01-01T00:00:00Z"},"email_verified":true})", {}, {}, 0},
       1, "The launcher didn't understand the server's answer. Get the latest launcher from the download page."},
      {"a token too long to keep", kEmail,
       Canned{200,
              R"({"session":{"token":")" + std::string(4090, 'a') + R"(","expires_at":"2099-01-01T00:00:00Z"},"email_verified":true})",
              {},
              {},
              0},
       1, "The launcher didn't understand the server's answer. Get the latest launcher from the download page."},
      {"a session already over", kEmail,
       Canned{200, R"({"session":{"token":"ses_x","expires_at":"2001-01-01T00:00:00Z"},"email_verified":true})", {}, {}, 0}, 1,
       "The launcher didn't understand the server's answer. Get the latest launcher from the download page."},
      {"a session that ends in year 9999", kEmail,
       Canned{200, R"({"session":{"token":"ses_far","expires_at":"9999-12-31T23:59:59Z"},"email_verified":true})", {}, {}, 0}, 0,
       "Signed in."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A record left by an earlier case would make the launcher say that the player is signed in
    // already, and the prompts would never come.
    fs::remove(root() + "/account.json");
    if (c.answer) hub.push("/auth/launcher/login", *c.answer);
    auto t = terminal({"signin"});
    typeSignIn(*t, c.email, kPassword);
    EXPECT_EQ(t->wait(), c.code) << t->screen();
    keep(*t);
    EXPECT_TRUE(t->echoOn());
    EXPECT_NE(t->screen().find(c.shown), std::string::npos) << t->screen();
    EXPECT_EQ(t->screen().find("Sign in to your Morvale account first"), std::string::npos) << "no sign-in that is none";
    // The record exists exactly when the sign-in succeeded, so a refused token leaves nothing
    // behind.
    EXPECT_EQ(fs::exists(root() + "/account.json"), c.code == 0);
  }
}

TEST_F(AccountE2E, SignInNeedsATerminal) {
  auto r = launch({"signin"});  // the standard input is not a terminal here
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("Sign in from a terminal or the launcher's window, where your password stays hidden as you type.\nDetails: ", 0),
            0u)
      << r.err;
  // An empty email address ends the sign-in at once, with the same words and exit code as Ctrl+C.
  auto t = terminal({"signin"});
  ASSERT_TRUE(t->expect("Email address: "));
  t->type("\n");
  EXPECT_EQ(t->wait(), 1);
  EXPECT_TRUE(t->expect("Not signed in."));
}

// Follows one player through the whole path: refused without owning the game, buying it, being
// told it is owned already, then installing and starting it. Each step relies on the state the one
// before it left at the service.
TEST_F(AccountE2E, BuyAPaidGameThenInstallAndStartItWithAGrant) {
  signedIn();
  auto before = launch({"-game", "sky_isles", "update"});
  EXPECT_EQ(before.code, 1);
  EXPECT_EQ(before.err.rfind("Couldn't finish: this Morvale account doesn't own Sky Isles. Buy it first with the buy command", 0), 0u)
      << before.err;

  // The double reports the payment only after two polls, so the launcher has to keep asking and
  // can't succeed on its first look.
  hub.payAfterPolls(2);
  auto bought = launch({"-game", "sky_isles", "-no-browser", "buy"});
  EXPECT_EQ(bought.code, 0) << bought.err;
  EXPECT_NE(bought.out.find("Opening the checkout in your browser. Come back here once you have paid; stop with Ctrl-C.\n"
                            "Open this address in your browser: https://pay.tessaron.example/checkout/gam_"),
            std::string::npos)
      << bought.out;
  EXPECT_NE(bought.out.find("Bought: the game is yours.\nSky Isles is yours.\n"), std::string::npos) << bought.out;
  EXPECT_TRUE(hub.owns(kEmail, "sky_isles"));
  auto again = launch({"-game", "sky_isles", "-no-browser", "buy"});
  // Only the text from the last match on is compared, so lines printed before it don't matter.
  EXPECT_EQ(again.out.substr(again.out.rfind("You already own")), "You already own Sky Isles.\n");

  // Grants are counted from here, so any issued during the earlier steps don't affect the result.
  int grantsBefore = hub.grantsIssued();
  auto run = launch({"-game", "sky_isles", "run"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("Sky Isles 1.0 is installed."), std::string::npos) << run.out;
  // Looks at the requests the host really received: each one for the paid game must have carried a
  // valid grant, not only the last.
  for (const auto& r : host.requests())
    if (r.path.starts_with("/games/sky")) {
      EXPECT_TRUE(hub.grantValid(r.header("x-morvale-grant"), r.header("authorization"), "sky_isles")) << r.path;
    }
  EXPECT_EQ(hub.grantsIssued(), grantsBefore + 1) << "one grant serves the release file and the package";
  // The started game got its one-time code.
  std::string ran = testing::ranLog(root() + "/games/sky_isles", "r000001");
  // The size is asserted first because the next line reads the first code.
  ASSERT_EQ(hub.handoffCodes().size(), 1u);
  EXPECT_NE(ran.find("MORVALE_LAUNCHER_CODE=" + hub.handoffCodes()[0] + "\n"), std::string::npos) << ran;
  // Free games need no grant and no sign-in.
  auto free = launch({"-game", "morvale", "buy"});
  EXPECT_EQ(free.out.substr(free.out.rfind("Morvale is")), "Morvale is free: there is nothing to buy, and it needs no sign-in.\n");
}

TEST_F(AccountE2E, TheCheckoutOpensThroughXdgOpenWithTheAddressAsItsOneArgument) {
  signedIn();
  fs::create_directories(dir / "bin");
  std::string opener = dir / "bin/xdg-open";
  testing::writeText(opener, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$OPENED\"\n");
  fs::permissions(opener, fs::perms::owner_all);
  hub.payAfterPolls(1);
  auto r = launch({"-game", "sky_isles", "buy"}, {{"PATH", dir.path() + "/bin:" + std::getenv("PATH")}, {"OPENED", dir / "opened"}});
  EXPECT_EQ(r.code, 0) << r.err;
  auto addresses = hub.checkoutAddresses();
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(testing::readText(dir / "opened"), "1\n" + addresses[0] + "\n");
}

// The browser the opener starts may stay in the foreground for as long as
// the player keeps it open: the purchase is not held by it, nor is Ctrl+C.
TEST_F(AccountE2E, ABrowserThatStaysOpenHoldsNeitherThePurchaseNorCtrlC) {
  signedIn();
  fs::create_directories(dir / "bin");
  std::string opener = dir / "bin/xdg-open";
  // The script ignores Ctrl+C, and exec hands that on to sleep, so this browser neither ends with
  // the launcher nor returns by itself for 30 seconds.
  testing::writeText(opener, "#!/bin/sh\ntrap '' INT\nexec sleep 30\n");
  fs::permissions(opener, fs::perms::owner_all);
  std::map<std::string, std::optional<std::string>> env{{"PATH", dir.path() + "/bin:" + std::getenv("PATH")}};

  auto t = std::make_unique<PtySession>(TEST_LAUNCHER_PATH, with({"-game", "sky_isles", "buy"}), env);
  ASSERT_TRUE(t->expect("Opening the checkout in your browser.")) << t->screen();
  // Leaves the opener time to start, so that Ctrl+C arrives while the browser is open.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  t->interrupt();
  // The limit of 10 seconds is shorter than the browser's 30, so a launcher that waited for the
  // browser would fail here.
  EXPECT_EQ(t->wait(std::chrono::seconds(10)), 1) << t->screen();
  keep(*t);
  EXPECT_TRUE(t->expect("Stopped. If you paid, the game shows as yours the next time you ask.")) << t->screen();
  // An opener that hasn't returned yet must not be reported as one that failed.
  EXPECT_EQ(t->screen().find("couldn't open your browser"), std::string::npos) << t->screen();

  // The stand-in browser says who it is, so the test can see it outlive the purchase.
  testing::writeText(opener, "#!/bin/sh\ntrap '' INT\necho $$ >\"" + (dir / "browser.pid") + "\"\nexec sleep 30\n");
  // Nothing was paid in the first half, so the game is still for sale; this time the payment
  // arrives.
  hub.payAfterPolls(2);
  auto r = launch({"-game", "sky_isles", "buy"}, env);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Bought: the game is yours."), std::string::npos) << r.out;
  // The script wrote its own process id, and exec keeps that id, so it now belongs to the running
  // sleep. Text that isn't a number gives 0.
  int browser = std::atoi(testing::readText(dir / "browser.pid").c_str());
  // Has to hold before the kill below, because a process id of 0 would send the signal to the
  // test's own process group.
  ASSERT_GT(browser, 0);
  EXPECT_TRUE(platform::processAlive(browser)) << "the purchase ended while the browser it opened was still open";
  ::kill(browser, SIGKILL);
}

// An address from the service goes to the terminal only when it could go to
// the browser: no control character reaches the player's terminal.
TEST_F(AccountE2E, ACheckoutAddressWithControlCharactersIsNotPrinted) {
  signedIn();
  hub.push("/v1/games/sky_isles/checkout",
           Canned{200, R"({"checkout_url":"https://pay.tessaron.example/c/\u009b2J\u001b]0;x"})", {}, {}, 0});
  auto r = launch({"-game", "sky_isles", "-no-browser", "buy"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("pay.tessaron.example/c/"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("\x1b"), std::string::npos) << r.err;
  // U+009B is the two bytes C2 9B in UTF-8. It starts a terminal command just as escape and a
  // bracket do, so looking for the escape byte alone wouldn't be enough.
  EXPECT_EQ((r.out + r.err).find("\xc2\x9b"), std::string::npos);
}

TEST_F(AccountE2E, CtrlCOrCtrlBackslashAtTheQuestionsLeaveATidyTerminal) {
  // Ctrl+C at the email question: the words start a line of their own.
  auto t = terminal({"signin"});
  ASSERT_TRUE(t->expect("Email address: "));
  t->interrupt();
  EXPECT_EQ(t->wait(), 1) << t->screen();
  EXPECT_TRUE(t->expect("Not signed in.")) << t->screen();
  // The terminal echoes Ctrl+C as ^C at the prompt, so the launcher has to begin a new line before
  // its own words.
  EXPECT_EQ(t->screen().find("^CNot signed in."), std::string::npos) << t->screen();

  // Ctrl+\ while the password is typed does not end the launcher with the
  // echo off; Ctrl+C then stops and gives the echo back.
  t = terminal({"signin"});
  ASSERT_TRUE(t->expect("Email address: "));
  t->type(kEmail + "\n");
  ASSERT_TRUE(t->expect("Password (it doesn't show as you type): "));
  ASSERT_TRUE(t->waitEcho(false));
  // This byte is Ctrl+\, which the terminal turns into SIGQUIT; by default that signal ends a
  // program on the spot, with no chance to restore the echo.
  t->type("\x1c");
  // Gives that signal time to act before Ctrl+C follows, so a launcher that had died of it would
  // be noticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  t->interrupt();
  EXPECT_EQ(t->wait(), 1) << t->screen();
  EXPECT_TRUE(t->echoOn());
  EXPECT_TRUE(t->expect("Not signed in.")) << t->screen();
}

TEST_F(AccountE2E, CtrlCWhileWaitingForThePurchase) {
  signedIn();
  auto t = terminal({"-game", "sky_isles", "-no-browser", "buy"});
  // The address is printed before the launcher starts waiting for the payment, and no payment is
  // arranged here, so only Ctrl+C ends the wait.
  ASSERT_TRUE(t->expect("Open this address in your browser: ")) << t->screen();
  t->interrupt();
  EXPECT_EQ(t->wait(), 1);
  keep(*t);
  EXPECT_TRUE(t->expect("Stopped. If you paid, the game shows as yours the next time you ask.")) << t->screen();
}

// The sessions end at the service while the record on this computer still looks good for years, so
// the launcher learns of it only when the service refuses. It then has to ask for the sign-in and
// carry on with the same update, without the player starting it again.
TEST_F(AccountE2E, ASessionThatEndsMidWayAsksForTheSignInAgain) {
  hub.own(kEmail, "sky_isles");
  signedIn();
  hub.endSessions();
  auto t = terminal({"-game", "sky_isles", "update"});
  typeSignIn(*t, kEmail, kPassword);
  EXPECT_EQ(t->wait(), 0) << t->screen();
  keep(*t);
  EXPECT_TRUE(t->echoOn());
  EXPECT_TRUE(t->expect("Signed in.")) << t->screen();
  EXPECT_TRUE(t->expect("Sky Isles 1.0 is installed.")) << t->screen();
}

// A bad answer to one request says nothing about the session. Whether it is unreadable, too large,
// cut short or a refusal, the kept record must stay the same to the byte.
TEST_F(AccountE2E, AMalformedAnswerLeavesTheKeptSignInAlone) {
  signedIn();
  std::string before = kept();
  struct Case {
    const char* name;
    Canned answer;
    std::string words;
  };
  // The address in it is well formed, but the padding takes the answer past 70000 bytes, and it is
  // refused for its size.
  Canned huge{200, R"({"checkout_url":"https://pay.tebex.io/x","pad":")" + std::string(70000, 'x') + "\"}", {}, {}, 0};
  // An answer that ends early is reported as a connection problem, not as one the launcher can't
  // understand.
  Canned cut{200, R"({"checkout_url":"https://pay.tebex.io/x"})", {}, {}, 200};
  std::vector<Case> cases = {
      {"wrong types", Canned{200, R"({"checkout_url":["x"]})", {}, {}, 0},
       "The launcher didn't understand the server's answer. Get the latest launcher from the download page."},
      {"too large", huge, "The launcher didn't understand the server's answer. Get the latest launcher from the download page."},
      {"cut short", cut, "Can't reach the server. Check your connection and try again."},
      {"refused", Canned::error(503, "down", "Back soon."), "The checkout couldn't open. Back soon."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    hub.push("/v1/games/sky_isles/checkout", c.answer);
    auto r = launch({"-game", "sky_isles", "-no-browser", "buy"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.words + "\nDetails: "), std::string::npos) << r.err;
    EXPECT_EQ(kept(), before);
  }
}

// Without -reset-read the command only shows the notes and exits with 2. It does so before
// anything is sent, as the empty list of calls shows, and the player needn't be signed in to read
// them.
TEST_F(AccountE2E, SubscribeThroughToAnActiveSubscription) {
  auto notes = launch({"subscribe"});
  EXPECT_EQ(notes.code, 2);
  EXPECT_NE(notes.out.find("By subscribing, you accept our Terms of Service: " + hub.url("/morvale/terms/") +
                           "\n"
                           "If you've read this, run the command again with -reset-read to open the checkout.\n"),
            std::string::npos)
      << notes.out;
  EXPECT_TRUE(hub.calls().empty());

  signedIn();
  // The subscription also becomes active only after two polls, as a purchase does.
  hub.payAfterPolls(2);
  auto r = launch({"-reset-read", "-no-browser", "subscribe"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Open this address in your browser: https://pay.tessaron.example/checkout/sub_"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Subscribed: thank you. The paid zones are open to you.\n"
                       "Your account page shows your subscription and how to cancel it: " +
                       hub.url("/morvale/account/") + "\n"),
            std::string::npos)
      << r.out;

  // With a subscription running, the command opens no second checkout; it gives the renewal date
  // and points to the account page.
  auto again = launch({"-reset-read", "-no-browser", "subscribe"});
  EXPECT_EQ(again.code, 0);
  EXPECT_NE(again.out.find("You're subscribed. It renews on "), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("Manage or cancel it on your account page: " + hub.url("/morvale/account/")), std::string::npos);
}

}  // namespace
}  // namespace tessaron
