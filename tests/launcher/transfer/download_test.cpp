/*
 * Exercises Fetcher::download end to end against a scripted test host, then checks the helpers it
 * relies on: progress, parseContentRange and humanBytes. The DownloadTest fixture publishes one
 * package and describes it in pkg. A test then queues misbehaviour on the host or plants a partial
 * file, calls run, and judges the outcome by the returned status, the files on disk and the
 * requests the host recorded. Requests, events and partial files carry over between runs within
 * one test, so later phases first clear what would blur their counts.
 */
#include "launcher/transfer/download.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "launcher/errors/errors.h"
#include "launcher/errors/http_status_error.h"
#include "launcher/release/manifest.h"
#include "launcher/transfer/fetcher.h"
#include "support/release_host.h"
#include "support/temp_dir.h"

namespace tessaron::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::Misbehaviour;
using testing::ReleaseHost;
using testing::TempDir;

// Gives the same varied bytes for the same n and seed, so a test can compare a download with what
// was served. Because neighbouring bytes differ, a piece written at the wrong offset changes the
// content, which a constant fill would hide.
std::string bytesOf(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
  return s;
}

// The size and hash in pkg are taken from the served data, so a plain run succeeds. A test
// provokes a mismatch by altering pkg, the partial file or the host's answer.
class DownloadTest : public ::testing::Test {
 protected:
  ReleaseHost host;
  TempDir dir;
  Fetcher l;
  std::vector<DownloadProgress> events;
  std::vector<std::string> notes;
  std::string data = bytesOf(300000);
  Package pkg;
  std::string part, dest;

  void SetUp() override {
    // Short delays keep the retry tests quick. The stall limit must stay well below the pauses the
    // host is told to make, or those tests could not tell the fetcher's timer from the host's own.
    l.RetryDelay = milliseconds(10);
    l.StallTimeout = milliseconds(300);
    l.UserAgent = "tessaron-launcher/3";
    l.Progress = [this](const DownloadProgress& p) { events.push_back(p); };
    l.Note = [this](const std::string& line) { notes.push_back(line); };
    host.file("/pkg.tar.gz", data);
    pkg.URL = "pkg.tar.gz";
    pkg.Size = static_cast<std::int64_t>(data.size());
    pkg.SHA256 = sha256Hex(data);
    part = dir / "pkg.part";
    dest = dir / "pkg.tar.gz";
  }
  Status run(const Scope& scope = Scope()) { return l.download(scope, host.url("/pkg.tar.gz"), part, dest, pkg); }
  void havePart(const std::string& bytes) { testing::writeText(part, bytes); }
  // Success takes both halves: the destination holds every byte and the partial file is gone.
  bool gotWhole() { return !fs::exists(part) && testing::readText(dest) == data; }
  // One entry per request, in order. An empty string means the request carried no Range header, so
  // the list shows both how many attempts were made and where each one started.
  std::vector<std::string> ranges() {
    std::vector<std::string> r;
    for (const auto& q : host.requestsFor("/pkg.tar.gz")) r.push_back(q.header("range"));
    return r;
  }
};

TEST_F(DownloadTest, FreshDownloadAsksForIdentityAndReportsProgress) {
  ASSERT_TRUE(run());
  EXPECT_TRUE(gotWhole());
  EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all, fs::perms(0600));
  auto reqs = host.requestsFor("/pkg.tar.gz");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("accept-encoding"), "identity");
  EXPECT_EQ(reqs[0].header("user-agent"), "tessaron-launcher/3");
  EXPECT_EQ(reqs[0].header("cache-control"), "");
  EXPECT_EQ(reqs[0].header("range"), "");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().done, pkg.Size);
  // 300000 / 1024 is 292.97, shown as 293.0 KiB.
  EXPECT_EQ(events.back().message, "Downloading: 100% of 293.0 KiB");
}

TEST_F(DownloadTest, ACompletePartialFileNeedsNoRequestAndALongOneStartsOver) {
  havePart(data);
  ASSERT_TRUE(run());
  EXPECT_TRUE(gotWhole());
  EXPECT_TRUE(host.requests().empty());

  fs::remove(dest);
  // One byte more than pkg.Size cannot be the start of this package, so the partial file is
  // dropped and the request carries no range.
  havePart(data + "x");
  ASSERT_TRUE(run());
  EXPECT_TRUE(gotWhole());
  EXPECT_EQ(ranges(), std::vector<std::string>{""});
}

TEST_F(DownloadTest, ADroppedConnectionResumesWithARangeForTheRest) {
  // A pushed misbehaviour spoils one answer only; the retry is served normally. Offsets count from
  // zero, so after 100000 bytes the first one missing is number 100000.
  host.push("/pkg.tar.gz", Misbehaviour::of(Misbehaviour::DropAfter, 100000));
  ASSERT_TRUE(run());
  EXPECT_TRUE(gotWhole());
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=100000-"}));
}

TEST_F(DownloadTest, AStallEndsTheAttemptAsUnreachableAndIsResumed) {
  host.push("/pkg.tar.gz", Misbehaviour::of(Misbehaviour::Stall, 50000, milliseconds(5000)));
  auto start = steady_clock::now();
  ASSERT_TRUE(run());
  // The host would hold the connection for five seconds. Finishing in under four shows that the
  // 300 ms stall limit ended the attempt.
  EXPECT_LT(steady_clock::now() - start, seconds(4));
  EXPECT_TRUE(gotWhole());
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=50000-"}));

  // When every attempt stalls the download fails as unreachable, never as cancelled.
  fs::remove(dest);
  // A single retry is enough here, since the host now stalls on every answer.
  l.Retries = 1;
  host.always("/pkg.tar.gz", Misbehaviour::of(Misbehaviour::Stall, 10, milliseconds(5000)));
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(Classify(r.error()), "offline") << r.error().text();
  EXPECT_NE(r.error().text().find("stalled for 300ms"), std::string::npos) << r.error().text();
}

TEST_F(DownloadTest, AHeadWithNoBodyByteStallsTooAndIsTriedAgain) {
  // A host that answers and then sends nothing must not hold the install (and
  // its lock) for ever.
  host.push("/pkg.tar.gz", Misbehaviour::of(Misbehaviour::HeadersThenNothing, 0, milliseconds(20000)));
  auto start = steady_clock::now();
  ASSERT_TRUE(run());
  EXPECT_LT(steady_clock::now() - start, seconds(5));
  EXPECT_TRUE(gotWhole());
  // No body byte arrived, so there is no offset to resume from and the second request is again a
  // plain one.
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", ""}));
}

TEST_F(DownloadTest, ServersThatIgnoreOrBreakRanges) {
  // Each case resumes from 1000 correct bytes. A 200 answer carries the package from its first
  // byte, so the fetcher can start over within that same answer. A 206 for another place fits
  // nowhere, which costs a second request without a range.
  struct Case {
    std::string what;
    Misbehaviour m;
    std::vector<std::string> wantRanges;
  } cases[] = {
      {"200 with the whole length", Misbehaviour::of(Misbehaviour::IgnoreRange), {"bytes=1000-"}},
      {"200 without a length", Misbehaviour::of(Misbehaviour::IgnoreRangeNoLength), {"bytes=1000-"}},
      {"206 from another place", Misbehaviour::of(Misbehaviour::WrongContentRange), {"bytes=1000-", ""}},
  };
  for (const auto& c : cases) {
    fs::remove(dest);
    // Clears the recorded requests, so that ranges() covers this case alone.
    host.forget();
    havePart(data.substr(0, 1000));
    host.push("/pkg.tar.gz", c.m);
    ASSERT_TRUE(run()) << c.what;
    EXPECT_TRUE(gotWhole()) << c.what;
    EXPECT_EQ(ranges(), c.wantRanges) << c.what;
  }
  // A range the server refuses (416) deletes the partial file; the next attempt
  // starts from nothing. Here the release names a larger package than the
  // one served, so the fresh answer's length then ends the download.
  fs::remove(dest);
  host.forget();
  havePart(data);
  // The 300000 bytes on disk now look incomplete against 300020, so the fetcher asks for
  // bytes=300000-, just past the end of what the host serves.
  pkg.Size += 20;
  auto refused = run();
  ASSERT_FALSE(refused);
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=" + std::to_string(data.size()) + "-", ""}));
  EXPECT_TRUE(is(refused.error(), ErrSizeMismatch)) << refused.error().text();
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(DownloadTest, SizeMismatchesEndAtOnce) {
  host.push("/pkg.tar.gz", Misbehaviour::of(Misbehaviour::WrongLength, 7));
  auto announced = run();
  ASSERT_FALSE(announced);
  EXPECT_EQ(announced.error().text(), ErrSizeMismatch.text() + " (the server announces " + std::to_string(data.size() + 7) +
                                          " bytes, the release names " + std::to_string(data.size()) + ")");
  // A wrong size is final: one request, although retries are allowed.
  EXPECT_EQ(host.requests().size(), 1u);
  host.forget();

  // Here the surplus shows only as the body arrives, hence the different message. The partial file
  // is removed as well.
  host.push("/pkg.tar.gz", Misbehaviour::of(Misbehaviour::MoreBytes, 1));
  auto more = run();
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().text(),
            ErrSizeMismatch.text() + " (the server sent more than the " + std::to_string(data.size()) + " bytes the release names)");
  EXPECT_EQ(host.requests().size(), 1u);
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(DownloadTest, WrongContent) {
  // Resumed onto damaged bytes: one log line, then the package from the start.
  std::string damaged = data.substr(0, 1000);
  // Flipping one bit leaves the length right, so only the hash of the finished file can reveal the
  // damage.
  damaged[5] ^= 1;
  havePart(damaged);
  ASSERT_TRUE(run());
  EXPECT_TRUE(gotWhole());
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=1000-", ""}));
  EXPECT_EQ(notes, std::vector<std::string>{"The partial download was damaged; starting the package again."});

  // A fresh download with the wrong bytes: refused at once.
  fs::remove(dest);
  host.forget();
  pkg.SHA256 = std::string(64, '0');
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().same(ErrHashMismatch));
  // Nothing was resumed, so no old partial file can be to blame and a second try is not made.
  EXPECT_EQ(host.requests().size(), 1u);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(DownloadTest, RetriesAndStatuses) {
  l.Retries = 1;
  // A 503 may pass and is tried again; the 404 below is final after one request.
  host.always("/pkg.tar.gz", Misbehaviour::answer(503));
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(host.requests().size(), 2u) << "Retries 1: two attempts";
  host.forget();
  host.always("/pkg.tar.gz", Misbehaviour::answer(404));
  auto missing = run();
  ASSERT_FALSE(missing);
  EXPECT_EQ(as<httpStatusError>(missing.error())->Status, 404);
  EXPECT_EQ(host.requests().size(), 1u);

  auto insecure = l.download(Scope(), "http://download.tessaron.example/pkg", part, dest, pkg);
  ASSERT_FALSE(insecure);
  EXPECT_TRUE(is(insecure.error(), ErrInsecureURL));
}

TEST_F(DownloadTest, CancellationAnswersAtOnce) {
  host.always("/pkg.tar.gz", Misbehaviour::of(Misbehaviour::Trickle, 1000, milliseconds(50)));
  Scope scope;
  std::thread t([&] {
    std::this_thread::sleep_for(milliseconds(200));
    scope.cancel();
  });
  auto start = steady_clock::now();
  auto r = run(scope);
  // Joined before any assertion: a fatal one returns from the test, and destroying a thread that
  // is still joinable ends the whole process.
  t.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrCancelled)) << r.error().text();
  EXPECT_EQ(Classify(r.error()), "cancelled");
  EXPECT_LT(steady_clock::now() - start, seconds(3));
  EXPECT_TRUE(fs::exists(part)) << "what arrived is kept for the next start";

  // With a 30 second delay after the first 503, the cancel at 200 ms lands in the wait between
  // attempts. Returning within three seconds shows that the wait itself can be interrupted.
  l.RetryDelay = seconds(30);
  host.always("/pkg.tar.gz", Misbehaviour::answer(503));
  // The first scope is already cancelled, so this phase needs its own.
  Scope waiting;
  std::thread t2([&] {
    std::this_thread::sleep_for(milliseconds(200));
    waiting.cancel();
  });
  start = steady_clock::now();
  auto r2 = run(waiting);
  t2.join();
  ASSERT_FALSE(r2);
  EXPECT_TRUE(is(r2.error(), ErrCancelled));
  EXPECT_LT(steady_clock::now() - start, seconds(3));
}

TEST_F(DownloadTest, AProxyFromTheEnvironmentIsUsed) {
  // Nothing listens at 127.0.0.9:1; only the proxy can answer for it.
  ::setenv("http_proxy", host.url("").c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  // The environment belongs to the whole process, so the proxy variable is cleared before the
  // first assertion; a fatal failure would otherwise leave it set for later tests. The no_proxy
  // variables are removed beforehand because they could exempt this address.
  auto r = l.download(Scope(), "http://127.0.0.9:1/pkg.tar.gz", part, dest, pkg);
  ::unsetenv("http_proxy");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(gotWhole());
  EXPECT_EQ(host.proxied(), 1);
}

TEST(Progress, ReportsEachPercentMessagesEachQuarter) {
  std::vector<DownloadProgress> events;
  std::function<void(const DownloadProgress&)> sink = [&](const DownloadProgress& p) { events.push_back(p); };
  // Starts at 0 of 1000, so each write of 100 moves the count by ten percent and yields one event,
  // not one for every percent passed.
  progress p{sink, 1000, 0};
  for (int i = 0; i < 10; ++i) p.write(100);
  ASSERT_EQ(events.size(), 10u);
  std::vector<std::pair<std::int64_t, std::string>> messages;
  for (const auto& e : events)
    if (!e.message.empty()) messages.emplace_back(e.done, e.message.english());
  // A message names the quarter last crossed, not the exact share: 300 bytes is 30% and reads 25%,
  // and 800 is 80% and reads 75%.
  EXPECT_EQ(messages, (std::vector<std::pair<std::int64_t, std::string>>{{300, "Downloading: 25% of 1000 bytes"},
                                                                         {500, "Downloading: 50% of 1000 bytes"},
                                                                         {800, "Downloading: 75% of 1000 bytes"},
                                                                         {1000, "Downloading: 100% of 1000 bytes"}}));
  EXPECT_EQ(events[0].total, 1000);

  events.clear();
  // The third value is what is already on disk. One more byte gives 601 of 1000, still 60%, yet
  // the first write after resuming reports, and it names the 50% quarter.
  progress resumed{sink, 1000, 600};
  resumed.write(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Downloading: 50% of 1000 bytes") << "a resumed download reports the quarter it reached";
}

TEST(Helpers, ContentRangeAndHumanBytes) {
  auto ok = parseContentRange("bytes 100-199/*");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->first, 100);
  // An asterisk means the server does not state the total, which is returned as -1.
  EXPECT_EQ(ok->total, -1);
  auto total = parseContentRange("bytes 0-9/10");
  ASSERT_TRUE(total);
  EXPECT_EQ(total->total, 10);
  // The parser is strict: lower-case unit, exactly one space, plain digits and a total are all
  // required.
  for (const char* bad : {"bytes=0-9/10", "Bytes 0-9/10", "bytes 0-9", "bytes x-9/10", "bytes 0-9/y", "bytes  0-9/10", "bytes -1-9/10"})
    EXPECT_FALSE(parseContentRange(bad)) << bad;
  EXPECT_EQ(humanBytes(0), "0 bytes");
  EXPECT_EQ(humanBytes(1023), "1023 bytes");
  EXPECT_EQ(humanBytes(1536), "1.5 KiB");
  EXPECT_EQ(humanBytes(1048576), "1.0 MiB");
  // 1503238553 / 1073741824 is just under 1.4 and rounds to it. Plain byte counts run up to 1023.
  EXPECT_EQ(humanBytes(1503238553), "1.4 GiB");
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace tessaron::launcher

namespace tessaron::launcher {
namespace {
TEST_F(DownloadTest, ASpeedLimitSlowsTheBodyWithoutTrippingTheStallTimer) {
  // 300000 / 204800 is about 1.46 seconds, longer than the one second stall limit set next. The
  // run succeeds only if that limit is not applied to the transfer as a whole.
  l.DownloadLimit = 200 * 1024;  // 300,000 bytes take about a second and a half
  l.StallTimeout = std::chrono::milliseconds(1000);
  auto start = steady_clock::now();
  ASSERT_TRUE(run());
  auto took = duration<double>(steady_clock::now() - start).count();
  EXPECT_TRUE(gotWhole());
  // The lower bound proves that the limit slowed the body; the upper one leaves room for a busy
  // machine.
  EXPECT_GE(took, 1.0);
  EXPECT_LE(took, 3.0);
}
}  // namespace
}  // namespace tessaron::launcher
