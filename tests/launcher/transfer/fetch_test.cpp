/*
 * Checks how small documents are fetched into memory: the size limit, the headers sent, which
 * failures get a second request, how redirects are followed and which error comes back. Most tests
 * set an answer on a local host, call get() and then count the requests the host recorded, since
 * that count shows whether a retry took place. One test puts a TLS front before the host so that
 * made-up names lead to this computer. The redirect, error-wrapping and retry rules are also
 * tested directly, without a connection.
 */
#include <gtest/gtest.h>

#include <thread>

#include "launcher/errors/errors.h"
#include "launcher/errors/http_status_error.h"
#include "launcher/transfer/fetcher.h"
#include "launcher/transfer/http.h"
#include "support/release_host.h"
#include "support/tls_front.h"

namespace tessaron::launcher {
namespace {

using namespace std::chrono;
using testing::Misbehaviour;
using testing::ReleaseHost;

// Points a fetcher with short times at a local host. The time limit for a whole fetch sits in the
// shared ClientSettings, so a test that replaces l.Client also replaces the 400 ms set here.
class FetchTest : public ::testing::Test {
 protected:
  ReleaseHost host;
  Fetcher l;
  void SetUp() override {
    l.RetryDelay = milliseconds(20);
    l.UserAgent = "tessaron-launcher/3";
    auto c = std::make_shared<ClientSettings>();
    c->fetchTimeout = milliseconds(400);
    l.Client = c;
  }
};

TEST_F(FetchTest, SizeLimitAndExactHeaders) {
  host.file("/r.json", std::string(100, 'r'));
  auto exact = l.get(Scope(), host.url("/r.json"), 100);
  ASSERT_TRUE(exact) << exact.error().text();
  EXPECT_EQ(exact->size(), 100u);
  // The limit is inclusive: 100 bytes pass a limit of 100 and fail one of 99. The body would be
  // just as large the next time, so no retry follows.
  auto over = l.get(Scope(), host.url("/r.json"), 99);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), ErrMalformed.text() + " (larger than 99 bytes)");
  ASSERT_EQ(host.requests().size(), 2u) << "a body too large is not fetched again";
  auto req = host.requests()[0];
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.header("cache-control"), "no-cache");
  EXPECT_EQ(req.header("user-agent"), "tessaron-launcher/3");
  std::vector<std::string> names;
  for (const auto& [k, v] : req.headers) names.push_back(k);
  // The complete list is compared, so a header that an HTTP library adds by itself, such as
  // Accept, would fail the test.
  EXPECT_EQ(names, (std::vector<std::string>{"cache-control", "host", "user-agent"}));
}

TEST_F(FetchTest, RetryRule) {
  host.file("/r.json", "{}");
  // push() spoils one answer and the retry gets the file; always() further down spoils each one,
  // so the second failure is returned.
  host.push("/r.json", Misbehaviour::answer(503));
  EXPECT_TRUE(l.get(Scope(), host.url("/r.json"), 100)) << "a 503 is tried once more";
  host.forget();

  host.always("/r.json", Misbehaviour::answer(503));
  auto twice = l.get(Scope(), host.url("/r.json"), 100);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text(), "the server answered 503 for " + host.url("/r.json"));
  ASSERT_NE(as<httpStatusError>(twice.error()), nullptr);
  EXPECT_EQ(host.requests().size(), 2u);
  // Besides the technical text, the error maps to a sentence for the player.
  EXPECT_EQ(WordsOr(twice.error(), ""), words::ServerTrouble);
  host.forget();

  // These statuses refuse the request itself, so repeating it is pointless and one request is
  // expected.
  for (int status : {404, 401, 403, 400}) {
    host.always("/r.json", Misbehaviour::answer(status));
    auto once = l.get(Scope(), host.url("/r.json"), 100);
    ASSERT_FALSE(once);
    EXPECT_EQ(as<httpStatusError>(once.error())->Status, status);
    EXPECT_EQ(host.requests().size(), 1u) << status;
    host.forget();
  }
  // A timeout, a rate limit and a server fault may pass, so even the two 4xx codes here get a
  // second request.
  for (int status : {408, 429, 500}) {
    host.always("/r.json", Misbehaviour::answer(status));
    EXPECT_FALSE(l.get(Scope(), host.url("/r.json"), 100));
    EXPECT_EQ(host.requests().size(), 2u) << status;
    host.forget();
  }
}

TEST_F(FetchTest, AServerThatGoesQuietAfterItsHeadersTimesOutAndIsTriedAgain) {
  host.file("/r.json", "{}");
  // The host would stay silent for 3 seconds. Each attempt is cut after 400 ms instead, so two
  // attempts and the 20 ms delay take about 820 ms, well under the bound below.
  host.always("/r.json", Misbehaviour::of(Misbehaviour::HeadersThenNothing, 0, milliseconds(3000)));
  auto start = steady_clock::now();
  auto r = l.get(Scope(), host.url("/r.json"), 100);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrUnreachable)) << r.error().text();
  EXPECT_EQ(host.requests().size(), 2u);
  EXPECT_LT(steady_clock::now() - start, seconds(3));
  // A refused connection is classed the same way as other unreachable cases: offline.
  auto refused = l.get(Scope(), "http://127.0.0.1:1/nothing-listens", 100);
  ASSERT_FALSE(refused);
  EXPECT_EQ(Classify(refused.error()), "offline");
}

TEST_F(FetchTest, CancellingDuringTheRetryWaitSendsNothingMore) {
  // The long delay makes sure that the cancel at 200 ms lands in the wait, after the first 503 and
  // before a second request could go out.
  l.RetryDelay = seconds(30);
  host.always("/r.json", Misbehaviour::answer(503));
  Scope scope;
  std::thread t([&] {
    std::this_thread::sleep_for(milliseconds(200));
    scope.cancel();
  });
  auto start = steady_clock::now();
  auto r = l.get(scope, host.url("/r.json"), 100);
  // The thread must be joined before an ASSERT can return from the test, or its destructor would
  // end the program.
  t.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrCancelled));
  EXPECT_EQ(host.requests().size(), 1u);
  EXPECT_LT(steady_clock::now() - start, seconds(5));
}

TEST_F(FetchTest, Redirects) {
  host.file("/final", "done");
  // Builds the chain hop1, hop2, hop3, hop4, final: four redirects, the most that get() follows.
  for (int i = 1; i <= 4; ++i)
    host.always("/hop" + std::to_string(i), Misbehaviour::redirect(302, i == 4 ? "/final" : "/hop" + std::to_string(i + 1)));
  auto four = l.get(Scope(), host.url("/hop1"), 100);
  ASSERT_TRUE(four) << four.error().text();
  EXPECT_EQ(*four, "done");
  host.forget();

  // One more hop in front makes five. forget() drops the recorded requests but leaves the answers
  // set by always(), so the old chain still works.
  host.always("/hop0", Misbehaviour::redirect(301, "/hop1"));
  auto five = l.get(Scope(), host.url("/hop0"), 100);
  ASSERT_FALSE(five);
  EXPECT_TRUE(is(five.error(), ErrUnreachable));
  EXPECT_NE(five.error().text().find("too many redirects"), std::string::npos) << five.error().text();
  // The retry starts again from the first address, so hop0 is seen twice, while the fifth
  // redirect, to final, is refused both times.
  EXPECT_EQ(host.requestsFor("/hop0").size(), 2u) << "too many redirects is tried once more";
  EXPECT_TRUE(host.requestsFor("/final").empty());
  host.forget();

  // Leaving for plain http on an outside host is a matter of policy and not a network failure, so
  // it keeps its own error kind and is not retried.
  host.always("/away", Misbehaviour::redirect(307, "http://download.tessaron.example/x"));
  auto plain = l.get(Scope(), host.url("/away"), 100);
  ASSERT_FALSE(plain);
  EXPECT_TRUE(is(plain.error(), ErrInsecureURL));
  EXPECT_EQ(host.requests().size(), 1u) << "a refused redirect is not tried again";
}

TEST_F(FetchTest, ARedirectWithNoPlaceToGoIsItsStatusError) {
  // Without a target there is nothing to follow, so the 302 itself becomes the error, and it is
  // not retried.
  host.always("/empty", Misbehaviour::redirect(302, ""));
  auto r = l.get(Scope(), host.url("/empty"), 100);
  ASSERT_FALSE(r);
  const auto* s = as<httpStatusError>(r.error());
  ASSERT_NE(s, nullptr) << r.error().text();
  EXPECT_EQ(r.error().text(), "the server answered 302 for " + host.url("/empty"));
  EXPECT_EQ(host.requests().size(), 1u);
}

TEST_F(FetchTest, ErrorsShowTheAddressAsItWasWritten) {
  // The address has no path. A URL parser may turn that into a slash, but the message must repeat
  // the caller's text without one.
  std::string bare = "http://127.0.0.1:" + std::to_string(host.port());
  auto r = l.get(Scope(), bare, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the server answered 404 for " + bare);
}

// A name can lead to this computer even when the address does not say so:
// after a redirect from outside, the connection itself is checked.
TEST_F(FetchTest, ARedirectedNameThatLeadsHereIsRefusedAtConnect) {
  // Both names get a certificate from the front and, through the resolve entries below, the
  // address 127.0.0.1. Neither name looks local, so a check of the URL text alone would let the
  // redirect pass.
  testing::TlsFront tls(host.port(), {"outside.test", "inside.test"});
  auto c = std::make_shared<ClientSettings>();
  c->caFile = tls.caFile();
  c->fetchTimeout = seconds(10);
  for (const char* name : {"outside.test", "inside.test"})
    c->resolve.push_back(std::string(name) + ":" + std::to_string(tls.port()) + ":127.0.0.1");
  l.Client = c;
  host.file("/final", "secret of a local service");

  // The same name is accepted as a first address, which proves that the refusal below comes from
  // the redirect and not from the TLS or name setup.
  auto direct = l.get(Scope(), tls.url("inside.test", "/final"), 100);
  ASSERT_TRUE(direct) << "the first address is the player's or the build's: " << direct.error().text();

  host.forget();
  host.always("/away", Misbehaviour::redirect(302, tls.url("inside.test", "/final")));
  auto r = l.get(Scope(), tls.url("outside.test", "/away"), 100);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrInsecureURL)) << r.error().text();
  EXPECT_NE(r.error().text().find("leads to this computer"), std::string::npos) << r.error().text();
  EXPECT_TRUE(host.requestsFor("/final").empty()) << "nothing reached the local service";
  EXPECT_EQ(host.requestsFor("/away").size(), 1u) << "a refusal is not tried again";
}

TEST(CheckRedirect, Rules) {
  // Dereferences the parse result at once, so it is meant for addresses that are known to parse.
  auto u = [](const char* s) { return *parseURL(s); };
  // The third argument is the number of the redirect about to be followed: the fourth passes, the
  // fifth does not.
  EXPECT_TRUE(checkRedirect(u("https://a.example/"), u("https://b.example/x"), 4));
  auto many = checkRedirect(u("https://a.example/"), u("https://b.example/x"), 5);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().text(), "too many redirects");
  auto home = checkRedirect(u("https://a.example/"), u("http://127.0.0.1/x"), 1);
  ASSERT_FALSE(home);
  EXPECT_EQ(home.error().text(), ErrInsecureURL.text() + " (redirect to this computer)");
  // Each address uses https, so the scheme cannot be the reason for refusal. The list holds other
  // spellings of this computer: an IPv4 address mapped into IPv6, the unspecified addresses, upper
  // case with a final dot, a name under localhost, and 127.1, short for 127.0.0.1.
  for (const char* home : {"https://localhost/x", "https://[::ffff:127.0.0.1]:8443/x", "https://[::1]/x", "https://[::]/x",
                           "https://0.0.0.0/x", "https://LOCALHOST./x", "https://x.localhost/x", "https://127.1/x"})
    EXPECT_FALSE(checkRedirect(u("https://a.example/"), u(home), 1)) << home;
  EXPECT_TRUE(checkRedirect(u("http://127.0.0.1:1/"), u("http://localhost:2/x"), 1)) << "this computer to this computer";
  EXPECT_FALSE(checkRedirect(u("https://a.example/"), u("http://b.example/x"), 1));
}

TEST(WrapNet, KindsPassOrBecomeUnreachable) {
  // Errors that already have a kind pass through unchanged. Anything else is wrapped as
  // ErrUnreachable, which makes it retryable; a cancel must keep its kind, or it would be tried
  // again.
  EXPECT_TRUE(wrapNet(ErrInsecureURL).same(ErrInsecureURL));
  EXPECT_TRUE(wrapNet(ErrCancelled).same(ErrCancelled));
  Error e = wrapNet(Error::make("Could not resolve host"));
  EXPECT_TRUE(is(e, ErrUnreachable));
  EXPECT_EQ(e.text(), "can't reach the update server: Could not resolve host");
  EXPECT_TRUE(retryable(e));
  EXPECT_FALSE(retryable(ErrCancelled));
  EXPECT_FALSE(retryable(makeStatusError({404, "u", "", ""})));
  EXPECT_TRUE(retryable(makeStatusError({502, "u", "", ""})));
}

TEST_F(FetchTest, APaidGamesRefusalCarriesTheServiceCodeWhenItIsShortText) {
  // With this flag set, a refusal's JSON body is read for a code and a message.
  l.paidGame = true;
  // Both fields are taken or neither is: a code of 65 characters also drops its valid message, and
  // a message with a line break also drops its valid code. A body that is not JSON still gives the
  // plain status error.
  struct Case {
    std::string body, code, message;
  } cases[] = {
      {R"({"error":{"code":"grant_expired","message":"The grant has expired."}})", "grant_expired", "The grant has expired."},
      {R"({"error":{"code":")" + std::string(65, 'c') + R"(","message":"m"}})", "", ""},
      {R"({"error":{"code":"c","message":"two\nlines"}})", "", ""},
      {"not json", "", ""},
  };
  for (const auto& c : cases) {
    host.always("/p", Misbehaviour::answer(403, c.body));
    auto r = l.get(Scope(), host.url("/p"), 100);
    ASSERT_FALSE(r);
    const auto* s = as<httpStatusError>(r.error());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Code, c.code) << c.body;
    EXPECT_EQ(s->Message, c.message) << c.body;
  }
}

}  // namespace
}  // namespace tessaron::launcher
