// Signing in against the account service double: what is sent, what is kept,
// every refusal's words, and answers the launcher must not take.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "launcher/account/account_fixture.h"
#include "launcher/account/hub.h"
#include "launcher/errors/errors.h"

namespace tessaron::testing {
namespace {

using namespace tessaron::launcher;
namespace fs = std::filesystem;

// The same sentence answers a 401 from the service, a 400 for invalid credentials aside, and input
// the launcher refuses for its length, so a person can't tell from the words which check turned
// them down.
constexpr std::string_view kNoMatch = "That email and password don't match an account. Check them and try again.";
constexpr std::string_view kUnreadable =
    "The launcher didn't understand the server's answer. Get the latest launcher from the download page.";

// The body is compared as one string, so field order and spacing count as well as the values.
// Tabs, spaces and the newline around the email must be gone before it is sent.
TEST_F(AccountTest, SignInSendsTrimmedEmailAndKeepsOnlyTheTokenPrivately) {
  auto r = account.SignIn(scope, "  \t" + kEmail + " \n", kPassword);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->EmailVerified);
  auto calls = hub.callsFor("/auth/launcher/login");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].body, R"({"email":"ada@example.com","password":"correct horse battery"})");
  EXPECT_EQ(calls[0].header("accept"), "application/json");
  EXPECT_EQ(calls[0].header("content-type"), "application/json");
  EXPECT_EQ(calls[0].header("authorization"), "");

  std::string kept = keptFile();
  EXPECT_EQ(kept.find(kPassword), std::string::npos);
  // Searching backwards from position 0 can match only at the very start, so this is a "starts
  // with" check: the token is the record's first field.
  EXPECT_EQ(kept.rfind("{\"token\":\"ses_", 0), 0u) << kept;
  EXPECT_NE(kept.find("\",\"expires_at\":\""), std::string::npos) << kept;
  struct stat st;
  ASSERT_EQ(::stat((dir / "data/account.json").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions. 0600 lets only the owner read
  // and write the token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir / "data/account.json.tmp"));
  EXPECT_TRUE(account.SignedInHere());
  EXPECT_EQ(lines(), std::vector<std::string>{"Signed in."});
  // The kept token must be one the service double handed out, not merely something of the right
  // shape.
  EXPECT_TRUE(hub.tokensIssued().count(account.keptToken()));
}

// A sign-in is kept first, so that each refusal has something to damage. The file is compared
// after every case, which ties a change to the answer that caused it.
TEST_F(AccountTest, EveryRefusalHasItsWordsAndLeavesTheKeptSignInAlone) {
  std::string before = signedIn();
  std::string keptBefore = keptFile();
  // Builds an answer whose wait may come from the header, the body or neither. An empty header
  // argument leaves Retry-After out altogether, so the body's retry_after_seconds is then the only
  // source.
  auto tooMany = [](int status, std::string header, std::string body) {
    Canned c;
    c.status = status;
    c.body = std::move(body);
    if (!header.empty()) c.headers.emplace_back("Retry-After", header);
    return c;
  };
  // The redirect points back at the double, so a client that followed it would leave a call to
  // /elsewhere. The check after the loop relies on that.
  Canned moved;
  moved.status = 302;
  moved.headers.emplace_back("Location", hub.url("/elsewhere"));
  // The words are compared in every case. A null sentinel or an empty text means that part is not
  // checked.
  struct Case {
    const char* name;
    Canned answer;
    std::string words;
    const Error* sentinel;
    std::string text;
  };
  // A wait is read despite spaces around it: " 90 " is 90 seconds, which rounds up to 2 minutes.
  // "soon" is no number, so the words fall back to "a little". The code too_many_attempts counts
  // as too many tries even on a 403, while a 503 is "busy" whatever its code, and its message
  // appears only in the error text.
  std::vector<Case> cases = {
      {"wrong password", Canned::error(401, "invalid_credentials", "No."), std::string(kNoMatch), &ErrWrongPassword, ""},
      {"not an email", Canned::error(400, "invalid_email", "No."), "That doesn't look like an email address. Check it and try again.",
       &ErrWrongPassword, ""},
      {"429 with Retry-After 90", tooMany(429, " 90 ", ""), "Too many sign-in tries. Wait 2 minutes, then try again.", &ErrTooManyTries,
       ""},
      {"429 with the wait in the body", tooMany(429, "", R"({"error":{"code":"x","message":"m","retry_after_seconds":3600}})"),
       "Too many sign-in tries. Wait 60 minutes, then try again.", &ErrTooManyTries, ""},
      {"429 without a wait", tooMany(429, "soon", "{}"), "Too many sign-in tries. Wait a little, then try again.", &ErrTooManyTries, ""},
      {"too_many_attempts on a 403", tooMany(403, "7200", R"({"error":{"code":"too_many_attempts"}})"),
       "Too many sign-in tries. Wait 2 hours, then try again.", &ErrTooManyTries, ""},
      {"suspended, with the service's words", Canned::error(403, "account_disabled", "Suspended until May."), "Suspended until May.",
       &ErrSuspended, ""},
      {"suspended, no words", Canned::error(403, "account_disabled"), "This account is suspended. Contact support.", &ErrSuspended, ""},
      {"503 whatever its code", Canned::error(503, "invalid_thing", "Down."), "The server is busy. Try again in a moment.", nullptr,
       "the sign-in was refused: Down."},
      {"busy", Canned::error(409, "busy"), "The server is busy. Try again in a moment.", nullptr, "the sign-in was refused: status 409"},
      {"another refusal", Canned::error(418, "teapot", "Short and stout."), "The sign-in didn't work. Short and stout.", nullptr,
       "the sign-in was refused: Short and stout."},
      {"a redirect is not followed", moved, "The sign-in didn't work. Try again.", nullptr, "the sign-in was refused: status 302"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    hub.push("/auth/launcher/login", c.answer);
    auto r = account.SignIn(scope, kEmail, kPassword);
    ASSERT_FALSE(r);
    EXPECT_EQ(WordsOr(r.error(), "<none>"), c.words);
    if (c.sentinel) {
      EXPECT_TRUE(is(r.error(), *c.sentinel)) << r.error().text();
    }
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text(), c.text);
    }
    EXPECT_EQ(keptFile(), keptBefore);
  }
  EXPECT_TRUE(hub.callsFor("/elsewhere").empty());
}

// Rounding is always up, so nobody is told to come back too early. 61 seconds become 2 minutes,
// and 7140 are exactly 119 minutes. 7141 round up to 120 minutes, where the words change to "2
// hours", and 7201 is already "3 hours". Zero stands for an unknown wait.
TEST_F(AccountTest, WaitWordsRoundUpToMinutesThenHours) {
  std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "Wait a little"},       {1, "Wait a minute"},   {60, "Wait a minute"},  {61, "Wait 2 minutes"}, {90, "Wait 2 minutes"},
      {7140, "Wait 119 minutes"}, {7141, "Wait 2 hours"}, {7200, "Wait 2 hours"}, {7201, "Wait 3 hours"}, {86400, "Wait 24 hours"},
  };
  for (auto& [seconds, words] : cases) EXPECT_EQ(waitWords(seconds), "Too many sign-in tries. " + words + ", then try again.") << seconds;
}

// These answers fail in their content, length or timing rather than through a refusal code. None
// of them may replace the sign-in kept at the start.
TEST_F(AccountTest, AnswersThisLauncherCannotTakeLeaveTheKeptSignInAlone) {
  signedIn();
  std::string keptBefore = keptFile();
  auto body = [](std::string b) {
    Canned c;
    c.body = std::move(b);
    return c;
  };
  // The JSON itself is complete and would be accepted. Only the declared length, 100 bytes more
  // than is sent, shows that the answer was cut short, and that has to count as unreachable.
  Canned truncated = body(R"({"session":{"token":"ses_abc","expires_at":"2099-01-01T00:00:00Z"}})");
  truncated.declaredLength = truncated.body.size() + 100;
  Canned slow = body(R"({"session":{"token":"ses_abc","expires_at":"2099-01-01T00:00:00Z"}})");
  // The body is valid here too, so only the three-second delay can make this case fail. The delay
  // must stay longer than the time limit the fixture's account works with.
  slow.delay = std::chrono::milliseconds(3000);
  // Trailing spaces are legal in JSON, so padding changes the size and nothing else. One byte over
  // kHubAnswerLimit is refused in the table, and exactly the limit is accepted after the loop,
  // which together pin the boundary.
  std::string padded = R"({"session":{"token":"ses_abc","expires_at":"2099-01-01T00:00:00Z"}})";
  struct Case {
    const char* name;
    Canned answer;
    std::string words;
    const Error* sentinel;
  };
  std::vector<Case> cases = {
      {"no token", body(R"({"session":{"token":"","expires_at":"2099-01-01T00:00:00Z"}})"), std::string(kUnreadable), nullptr},
      {"a token of the wrong type", body(R"({"session":{"token":7,"expires_at":"2099-01-01T00:00:00Z"}})"), std::string(kUnreadable),
       nullptr},
      {"no end time", body(R"({"session":{"token":"ses_abc"}})"), std::string(kUnreadable), nullptr},
      {"not JSON", body("<html>maintenance</html>"), std::string(kUnreadable), nullptr},
      {"more than 65,536 bytes", body(padded + std::string(kHubAnswerLimit + 1 - padded.size(), ' ')), std::string(kUnreadable), nullptr},
      {"cut short", truncated, std::string(words::Offline), &ErrUnreachable},
      {"slower than the time limit", slow, std::string(words::Offline), &ErrUnreachable},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    hub.push("/auth/launcher/login", c.answer);
    auto r = account.SignIn(scope, kEmail, kPassword);
    ASSERT_FALSE(r);
    EXPECT_EQ(WordsOr(r.error(), "<none>"), c.words) << r.error().text();
    if (c.sentinel) {
      EXPECT_TRUE(is(r.error(), *c.sentinel)) << r.error().text();
    }
    EXPECT_EQ(keptFile(), keptBefore);
  }
  // Exactly the limit is read.
  hub.push("/auth/launcher/login", body(padded + std::string(kHubAnswerLimit - padded.size(), ' ')));
  EXPECT_TRUE(account.SignIn(scope, kEmail, kPassword));
}

TEST_F(AccountTest, OverlongCredentialsAreRefusedWithoutAsking) {
  // "@example.com" has 12 characters, so 243 letters before it make an address of 255. The
  // password case is 1025 characters long. Both are refused as wrong credentials, with the usual
  // words.
  std::string longEmail = std::string(255 - 12, 'a') + "@example.com";
  for (auto [email, password] :
       std::vector<std::pair<std::string, std::string>>{{longEmail, kPassword}, {kEmail, std::string(1025, 'p')}}) {
    auto r = account.SignIn(scope, email, password);
    ASSERT_FALSE(r);
    EXPECT_TRUE(is(r.error(), ErrWrongPassword));
    EXPECT_EQ(WordsOr(r.error(), ""), kNoMatch);
  }
  // Three spaces are empty once trimmed, so they count as a missing email. Missing input has its
  // own error, apart from the one for wrong credentials.
  for (auto [email, password] : std::vector<std::pair<std::string, std::string>>{{"   ", kPassword}, {kEmail, ""}})
    EXPECT_TRUE(is(account.SignIn(scope, email, password).error(), ErrNoCredentials));
  // Covers all four attempts above: overlong and missing input is settled before a request is
  // made.
  EXPECT_TRUE(hub.callsFor("/auth/launcher/login").empty());
}

TEST_F(AccountTest, ThreeTriesThroughTheAskerThenTheLastError) {
  // The fourth entry is correct on purpose. If Token asked more than three times it would succeed,
  // and the test would fail.
  answers({{kEmail, "wrong 1"}, {kEmail, "wrong 2"}, {kEmail, "wrong 3"}, {kEmail, kPassword}});
  auto r = account.Token(scope);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrWrongPassword));
  EXPECT_EQ(*asked, 3);
  // Every failed try prints its sentence, including the last one, whose error is also returned.
  EXPECT_EQ(lines(), std::vector<std::string>(3, std::string(kNoMatch)));

  // A wrong password followed by the right one succeeds within the same call. An unconfirmed
  // address does not block the sign-in. It only adds a reminder as the last line printed.
  answers({{kEmail, "wrong"}, {kEmail, kPassword}});
  hub.setVerified(kEmail, false);
  auto ok = account.Token(scope);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(*ok, account.keptToken());
  EXPECT_EQ(lines().back(), "Your email address isn't confirmed yet. Open the email we sent you and follow its link, then you can play.");
}

// Asking for the password again can't mend a connection, so only wrong credentials lead to another
// try. The second queued answer must stay unused.
TEST_F(AccountTest, ANetworkFailureEndsTheAskingAtOnce) {
  answers({{kEmail, kPassword}, {kEmail, kPassword}});
  // One byte arrives out of 500 declared, which makes this a broken connection and not an
  // unreadable answer.
  hub.push("/auth/launcher/login", [] {
    Canned c;
    c.body = "{";
    c.declaredLength = 500;
    return c;
  }());
  auto r = account.Token(scope);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrUnreachable)) << r.error().text();
  EXPECT_EQ(*asked, 1);
  // With nothing kept and nobody to ask, Token has no way to get a sign-in and must say so.
  account.Ask = nullptr;
  EXPECT_TRUE(is(account.Token(scope).error(), ErrNotSignedIn));
}

TEST_F(AccountTest, TheKeptSignInCountsOnlyWhileValid) {
  // No sign-in has run in this test, so the folder has to exist before records are written into it
  // by hand.
  fs::create_directories(dir / "data");
  struct Case {
    const char* name;
    std::string content;
    bool valid;
  };
  // Field names match in any case, and times may carry an offset. The oversized record is valid
  // JSON followed by spaces, so only its size rules it out. In the header case JSON decodes \r\n
  // to a real line break, which would split a request header. The year 9999 lies beyond what a
  // 64-bit count of nanoseconds since 1970 can hold, about 2262, so an overflow there would make a
  // valid sign-in look ended.
  std::vector<Case> cases = {
      {"valid", R"({"token":"ses_x","expires_at":"2099-01-01T00:00:00Z"})", true},
      {"names in another case", R"({"TOKEN":"ses_x","Expires_At":"2099-01-01T00:00:00+02:00"})", true},
      {"ended", R"({"token":"ses_x","expires_at":"2001-01-01T00:00:00Z"})", false},
      {"no token", R"({"token":"","expires_at":"2099-01-01T00:00:00Z"})", false},
      {"no end", R"({"token":"ses_x"})", false},
      {"not the record", R"(["ses_x"])", false},
      {"larger than 4,096 bytes", R"({"token":"ses_x","expires_at":"2099-01-01T00:00:00Z"})" + std::string(4100, ' '), false},
      {"a token that would add a header", R"({"token":"ses_x\r\nX-Injected: 1","expires_at":"2099-01-01T00:00:00Z"})", false},
      {"an end in the last year there is", R"({"token":"ses_x","expires_at":"9999-12-31T23:59:59Z"})", true},
  };
  for (auto& c : cases) {
    writeText(dir / "data/account.json", c.content);
    EXPECT_EQ(account.SignedInHere(), c.valid) << c.name;
  }
  // A pipe in its place is no sign-in, and is not waited on.
  fs::remove(dir / "data/account.json");
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
  // The alarm turns such a hang into a killed test after 20 seconds, and alarm(0) calls it off
  // once the check returns.
  ASSERT_EQ(::mkfifo((dir / "data/account.json").c_str(), 0600), 0);
  ::alarm(20);
  EXPECT_FALSE(account.SignedInHere());
  ::alarm(0);
  // The pipe has to go before the next record is written, because opening it for writing would
  // block as well without a reader.
  fs::remove(dir / "data/account.json");
  // An ended sign-in is asked again.
  writeText(dir / "data/account.json", cases[2].content);
  // The file now holds cases[2], the "ended" row, so moving rows in the table changes what is
  // tested here.
  answers({{kEmail, kPassword}});
  EXPECT_TRUE(account.Token(scope));
  EXPECT_EQ(*asked, 1);
}

TEST_F(AccountTest, KeepingNeverWritesThroughAPlantedLink) {
  fs::create_directories(dir / "data");
  writeText(dir / "victim", "untouched");
  // The link sits at the temporary name and leads to another file. Writing through it would change
  // the victim, and moving it into place would leave account.json a link, so both are checked.
  fs::create_symlink(dir / "victim", dir / "data/account.json.tmp");
  signedIn();
  EXPECT_EQ(readText(dir / "victim"), "untouched");
  EXPECT_FALSE(fs::is_symlink(dir / "data/account.json"));

  ASSERT_TRUE(account.Forget());
  EXPECT_FALSE(fs::exists(dir / "data/account.json"));
  EXPECT_TRUE(account.Forget());  // nothing to forget is no error
  EXPECT_FALSE(account.SignedInHere());
}

TEST_F(AccountTest, ConfirmationEmailAndConfirmedState) {
  // With nothing kept, both calls fail with ErrNotSignedIn. Once the service has ended a session
  // whose token is still kept, the end of this test expects ErrSignedOut instead.
  EXPECT_TRUE(is(account.ResendConfirmation(scope).error(), ErrNotSignedIn));
  EXPECT_TRUE(is(account.EmailConfirmed(scope).error(), ErrNotSignedIn));
  std::string token = signedIn();
  // The value tells whether the address is already confirmed, not whether an email went out: it
  // turns false once the double marks the address unconfirmed.
  EXPECT_EQ(account.ResendConfirmation(scope).value(), true);
  EXPECT_EQ(account.EmailConfirmed(scope).value(), true);
  hub.setVerified(kEmail, false);
  EXPECT_EQ(account.ResendConfirmation(scope).value(), false);
  EXPECT_EQ(account.EmailConfirmed(scope).value(), false);
  EXPECT_EQ(hub.callsFor("/v1/account").back().header("authorization"), "Bearer " + token);

  // The 90 seconds appear only in the error text, as 1m30s. The player's words name no time.
  Canned often = Canned::error(429, "slow_down");
  often.headers.emplace_back("Retry-After", "90");
  hub.push("/auth/verify-email/resend", often);
  auto r = account.ResendConfirmation(scope);
  EXPECT_EQ(WordsOr(r.error(), ""), "We've sent it a few times already. Look in your spam folder too, or ask again later.");
  EXPECT_EQ(r.error().text(), "the confirmation email was asked for too often (wait 1m30s)");
  hub.push("/auth/verify-email/resend", Canned::error(500, "x", "Mail is down."));
  r = account.ResendConfirmation(scope);
  EXPECT_EQ(WordsOr(r.error(), ""), "The email couldn't be sent. Mail is down.");
  EXPECT_EQ(r.error().text(), "the confirmation email was refused: Mail is down.");

  // A null is neither yes nor no, so it must be reported as unreadable and not pass for an
  // unconfirmed address.
  hub.push("/v1/account", Canned{200, R"({"email_verified":null})", {}, {}, 0});
  EXPECT_EQ(WordsOr(account.EmailConfirmed(scope).error(), ""), kUnreadable);
  hub.push("/v1/account", Canned::error(500, "x"));
  EXPECT_EQ(account.EmailConfirmed(scope).error().text(), "the account service did not answer the account: status 500");

  hub.endSessions();
  EXPECT_TRUE(is(account.ResendConfirmation(scope).error(), ErrSignedOut));
  EXPECT_TRUE(is(account.EmailConfirmed(scope).error(), ErrSignedOut));
}

TEST_F(AccountTest, HandOffCodesAreCheckedBeforeAGameGetsThem) {
  EXPECT_TRUE(is(account.Handoff(scope, "morvale").error(), ErrNotSignedIn));
  signedIn();
  auto code = account.Handoff(scope, "morvale");
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_EQ(hub.handoffCodes(), std::vector<std::string>{*code});
  EXPECT_EQ(hub.callsFor("/auth/launcher/handoff").back().body, R"({"game":"morvale"})");

  // A code is "mlc_" and 43 more characters. Each bad answer breaks one rule only: the "+" case
  // drops an "A" first, so its length is still right and just the alphabet is wrong.
  std::string good(43, 'A');
  std::vector<std::pair<const char*, std::string>> bad = {
      {"another game", R"({"code":"mlc_)" + good + R"(","game":"sky_isles"})"},
      {"42 characters", R"({"code":"mlc_)" + good.substr(1) + R"(","game":"morvale"})"},
      {"another prefix", R"({"code":"abc_)" + good + R"(","game":"morvale"})"},
      {"a character outside the alphabet", R"({"code":"mlc_)" + good.substr(1) + R"(+","game":"morvale"})"},
  };
  for (auto& [name, answer] : bad) {
    hub.push("/auth/launcher/handoff", Canned{200, answer, {}, {}, 0});
    auto r = account.Handoff(scope, "morvale");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text(), "the account service's sign-in for the game is not one this launcher reads") << name;
  }
  hub.push("/auth/launcher/handoff", Canned::error(500, "x", "Later."));
  EXPECT_EQ(account.Handoff(scope, "morvale").error().text(), "the account service gave no sign-in for the game: Later.");
  EXPECT_TRUE(is(account.Handoff(scope, "Not-A-Game").error(), ErrUnknownGame));
  hub.endSessions();
  EXPECT_TRUE(is(account.Handoff(scope, "morvale").error(), ErrSignedOut));
}

TEST_F(AccountTest, WithoutAnAccountServiceOrWithAnUnsafeOne) {
  // An empty address means there is no service. Plain http to a remote host and text that is no
  // URL share one error.
  std::vector<std::pair<std::string, const Error*>> cases = {
      {"", &ErrNoAccountService}, {"http://hub.example.com", &ErrInsecureURL}, {"not an address", &ErrInsecureURL}};
  // Credentials are ready to be given, so the count of zero at the end shows that the address is
  // checked before anyone is asked.
  answers({{kEmail, kPassword}});
  for (auto& [hubURL, sentinel] : cases) {
    account.Hub = hubURL;
    EXPECT_TRUE(is(account.Token(scope).error(), *sentinel)) << hubURL;
    EXPECT_TRUE(is(account.SignIn(scope, kEmail, kPassword).error(), *sentinel)) << hubURL;
    EXPECT_TRUE(is(account.Grant(scope, "sky_isles").error(), *sentinel)) << hubURL;
  }
  EXPECT_TRUE(hub.calls().empty());
  EXPECT_EQ(*asked, 0) << "no password is asked for without a safe place to send it";
}

TEST_F(AccountTest, APathInTheServiceAddressIsNotKept) {
  // Only the origin of the address is used: the request goes to /auth/launcher/login, without
  // /api/v9 in front and without the query.
  account.Hub = hub.url("/api/v9?x=1");
  ASSERT_TRUE(account.SignIn(scope, kEmail, kPassword));
  EXPECT_EQ(hub.calls().back().path, "/auth/launcher/login");
}

TEST_F(AccountTest, CancellingGivesTheCancellation) {
  // The answer would come after 1500 ms and the cancellation comes after 200, so the call is
  // cancelled while it waits. The result must be the cancellation, not the 500.
  Canned slow = Canned::error(500, "x");
  slow.delay = std::chrono::milliseconds(1500);
  hub.push("/auth/launcher/login", slow);
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    scope.cancel();
  });
  auto r = account.SignIn(scope, kEmail, kPassword);
  // Joining comes before the assertions because a failed ASSERT returns at once, and destroying a
  // thread that is still joinable ends the whole program.
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrCancelled)) << r.error().text();
}

}  // namespace
}  // namespace tessaron::testing
