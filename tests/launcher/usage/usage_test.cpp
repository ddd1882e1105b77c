// The usage reporter against the account service double: the queue on disk,
// the crash notice, the batches and what each answer does.
#include "launcher/usage/usage.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/cleanup.h"
#include "common/rfc3339.h"
#include "launcher/account/account_fixture.h"
#include "launcher/errors/errors.h"
#include "launcher/errors/http_status_error.h"
#include "platform/files.h"

namespace tessaron::testing {
namespace {

using namespace launcher;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// A process id that was in use a moment ago and is free now.
int deadPid() {
  // The child leaves through _exit, which runs none of the exit handlers and flushes none of the
  // buffers it copied from the test program. The parent must reap it, because an ended child keeps
  // its process id until it is waited for.
  pid_t p = ::fork();
  if (p == 0) ::_exit(0);
  ::waitpid(p, nullptr, 0);
  return p;
}

// The end of an operation on the game "morvale".
OperationEnd ended(std::string op, std::optional<Error> err, std::string version, std::string from = "", std::int64_t bytes = -1,
                   std::int64_t ms = 0) {
  OperationEnd e;
  e.game = "morvale";
  e.op = std::move(op);
  e.err = std::move(err);
  e.version = std::move(version);
  // The default of -1 bytes means that nothing was installed. Zero is a real install that
  // downloaded nothing, as in the repair case below, so the two must stay apart here even though
  // both give dlBytes 0.
  e.installed = bytes >= 0;
  e.from = std::move(from);
  e.dlBytes = std::max<std::int64_t>(bytes, 0);
  e.dlMs = ms;
  return e;
}

std::string at(UsageClock::time_point t) { return formatRFC3339(std::chrono::time_point_cast<SysTime::duration>(t)); }

// Reporters made here borrow the fixture's account, clock and log through pointers and lambdas, so
// they must be stopped while those members still exist. The destructor's body does that, since it
// runs before any member is destroyed.
class UsageTest : public AccountTest {
 protected:
  // Tests move time by changing this while a reporter may be reading the clock from its own task,
  // hence the atomic.
  std::atomic<std::int64_t> shift{0};  // seconds added to the clock
  std::vector<std::shared_ptr<Usage>> made;

  // Each reporter's task has ended before the folder goes.
  ~UsageTest() override {
    // Several tests have already stopped their reporter by now, so Stop has to accept a second
    // call.
    for (auto& u : made) u->Stop(5s);
  }
  std::string usageDir() const { return dir / "data/usage"; }
  UsageClock::time_point now() const { return UsageClock::now() + std::chrono::seconds(shift.load()); }

  // The reporter is returned unstarted, so a test can record events or plant files first. An empty
  // address selects the service double, so the test of an empty address has to fill in its options
  // itself.
  std::shared_ptr<Usage> make(bool on = true, std::string hubURL = "") {
    UsageOptions o;
    o.Root = dir / "data";
    o.Hub = hubURL.empty() ? hub.url() : hubURL;
    // The deleter does nothing because the account belongs to the fixture. An ordinary shared_ptr
    // would delete a member object.
    o.account = std::shared_ptr<const Account>(&account, [](const Account*) {});
    o.Build = 5;
    o.On = on;
    o.System = {"Linux", "6.1.0", "amd64"};
    o.Now = [this] { return now(); };
    o.Logf = [this](const std::string& l) { logged.push_back(l); };
    auto u = NewUsage(std::move(o));
    made.push_back(u);
    return u;
  }
  std::vector<std::string> logged;

  void marker(const std::string& name, const Json& m) {
    ASSERT_TRUE(platform::makeDirs(usageDir(), 0700));
    writeText(usageDir() + "/" + name, m.dump());
  }
  // Gives the single events, taken out of their batches, while batches() gives whole request
  // bodies with the ids and system fields around them.
  std::vector<Json> sent() {
    std::vector<Json> out;
    for (const auto& e : hub.usageEvents()) out.push_back(Json::parse(e));
    return out;
  }
  std::vector<Json> batches() {
    std::vector<Json> out;
    for (const auto& c : hub.callsFor("/v1/launcher-events")) out.push_back(Json::parse(c.body));
    return out;
  }
};

TEST_F(UsageTest, NoReporterWithoutABuildOrAGoodAddress) {
  UsageOptions o;
  o.Root = dir.path();
  o.Hub = hub.url();
  EXPECT_EQ(NewUsage(o), nullptr);  // build 0
  o.Build = 5;
  o.Hub = "http://example.com";
  EXPECT_EQ(NewUsage(o), nullptr);
  o.Hub = "";
  EXPECT_EQ(NewUsage(o), nullptr);
}

TEST_F(UsageTest, StartTurnsMarkersOfEndedRunsIntoCrashes) {
  auto t = UsageClock::now();
  // The run's length is the distance between the two times: 90 seconds before "at" must come back
  // as run_s 90.
  auto markerOf = [&](int pid, int ranSeconds, const std::string& stage, UsageClock::time_point when) {
    return Json{{"pid", pid}, {"build", 4}, {"started", at(when - std::chrono::seconds(ranSeconds))}, {"at", at(when)}, {"stage", stage}};
  };
  int gone1 = deadPid(), gone2 = deadPid(), gone3 = deadPid();
  marker(fmt::format("running-{}.json", gone1), markerOf(gone1, 90, "install", t - 10min));
  // This stage is not one the reporter passes on, so the crash is expected under "idle".
  marker(fmt::format("running-{}.json", gone2), markerOf(gone2, 30, "downloading", t - 5min));
  marker(fmt::format("running-{}.json", gone3), markerOf(gone3, 5, "playing", t + 1h));  // dated ahead: counted now
  // A marker with this process's own id is a leftover from an earlier holder of the id. It is
  // overwritten and gives no crash.
  marker(fmt::format("running-{}.json", ::getpid()), markerOf(::getpid(), 5, "install", t));
  marker(fmt::format("running-{}.json", ::getppid()), markerOf(::getppid(), 5, "install", t));
  // Neither this name, which has no number, nor the next file, whose text is not JSON, can give a
  // crash. Both are still removed, as the list of remaining markers shows.
  marker("running-abc.json", markerOf(1, 5, "install", t));
  writeText(usageDir() + "/running-999999999.json", "{not json");

  auto u = make();
  u->Start();
  auto q = u->queued();
  ASSERT_EQ(q.size(), 3u);
  // Field values are of several types, so they are turned into text to compare numbers and words
  // alike.
  auto field = [](const UsageEvent& e, const std::string& name) {
    for (const auto& [k, v] : e.fields)
      if (k == name) return std::visit([](const auto& x) { return fmt::format("{}", x); }, v);
    return std::string("<none>");
  };
  std::map<std::string, UsageEvent> byStage;
  for (const auto& e : q) {
    EXPECT_EQ(e.event, "crash");
    EXPECT_EQ(field(e, "last_build"), "4");
    // Markers are found in whatever order the folder lists them, so events are looked up by stage
    // and run length, not by position.
    byStage[field(e, "stage") + "/" + field(e, "run_s")] = e;
  }
  ASSERT_TRUE(byStage.contains("install/90"));
  ASSERT_TRUE(byStage.contains("idle/30"));
  ASSERT_TRUE(byStage.contains("playing/5"));
  // The marker was dated an hour ahead. The event's time is pulled back to now, while run_s stays
  // 5 because it comes from the marker's own two times.
  EXPECT_LT(std::chrono::abs(byStage["playing/5"].at - UsageClock::now()), 1min);

  std::set<std::string> left;
  for (const auto& f : fs::directory_iterator(usageDir()))
    if (f.path().filename().string().starts_with("running-")) left.insert(f.path().filename().string());
  // The parent's marker stays (it runs); this process has written its own afresh.
  EXPECT_EQ(left, (std::set<std::string>{fmt::format("running-{}.json", ::getppid()), fmt::format("running-{}.json", ::getpid())}));
  auto own = Json::parse(readText(usageDir() + fmt::format("/running-{}.json", ::getpid())));
  EXPECT_EQ(own["stage"], "idle");
  EXPECT_EQ(own["build"], 5);

  // A stage change rewrites the marker; a stop removes it; a second start
  // of the folder finds no crash.
  u->Stage("install");
  EXPECT_EQ(Json::parse(readText(usageDir() + fmt::format("/running-{}.json", ::getpid())))["stage"], "install");
  // Even with no time allowed for sending, the marker must go, or the next start would count this
  // run as a crash.
  u->Stop(0s);
  EXPECT_FALSE(platform::exists(usageDir() + fmt::format("/running-{}.json", ::getpid())));
}

TEST_F(UsageTest, TheQueueKeepsTheNewest64OfTheLastWeek) {
  Json file = Json::array();
  file.push_back({{"event", "session"}, {"at", at(UsageClock::now() - 24h * 8)}, {"fields", {{"game", "old"}}}});
  file.push_back({{"event", "session"}, {"at", at(UsageClock::now() + 2min)}, {"fields", {{"game", "ahead"}}}});
  file.push_back({{"event", "session"}, {"at", at(UsageClock::now() - 1h)}, {"fields", {{"game", "kept"}, {"length_s", 5}}}});
  ASSERT_TRUE(platform::makeDirs(usageDir(), 0700));
  writeText(usageDir() + "/queue.json", file.dump());
  auto u = make();
  // Seventy sessions for 64 places: g0 to g5 are dropped along with whatever was read from the
  // file, so g6 comes first. They are recorded before Start, which must not lose them.
  for (int i = 0; i < 70; ++i) u->session({"g" + std::to_string(i), "1.0", 1000, "clean"});
  u->Start();
  auto q = u->queued();
  ASSERT_EQ(q.size(), 64u);
  EXPECT_EQ(std::get<std::string>(q.front().fields[0].second), "g6");
  EXPECT_EQ(std::get<std::string>(q.back().fields[0].second), "g69");

  // What was read and recorded is on disk, whole, for the next start.
  auto saved = Json::parse(readText(usageDir() + "/queue.json"));
  EXPECT_EQ(saved.size(), 64u);
  EXPECT_EQ(saved[0]["fields"]["length_s"], 1);
  EXPECT_EQ(fs::status(usageDir()).permissions() & fs::perms::all, fs::perms::owner_all);

  // A damaged queue file is ignored and replaced.
  writeText(usageDir() + "/queue.json", "[{\"event\":");
  // The result is one event, not 65: the reporter works from the queue on disk and does not write
  // back what it held in memory. Launchers sharing a folder depend on this.
  u->session({"after", "1.0", 0, "clean"});
  EXPECT_EQ(Json::parse(readText(usageDir() + "/queue.json")).size(), 1u);

  // So is a pipe planted in its place, which would otherwise hold the
  // launcher for ever.
  fs::remove(usageDir() + "/queue.json");
  // Opening a pipe that has no other end blocks. The alarm would then end the test program after
  // 20 seconds instead of letting it hang.
  ASSERT_EQ(::mkfifo((usageDir() + "/queue.json").c_str(), 0600), 0);
  ::alarm(20);
  u->session({"piped", "1.0", 0, "clean"});
  ::alarm(0);
  EXPECT_EQ(Json::parse(readText(usageDir() + "/queue.json")).size(), 1u);
}

TEST_F(UsageTest, OffClearsEverythingAndRecordsNothing) {
  ASSERT_TRUE(platform::makeDirs(usageDir(), 0700));
  writeText(usageDir() + "/install-id", "0123456789abcdef\n");
  auto u = make(false);
  u->session({"g", "1.0", 1000, "clean"});
  u->Start();
  // The whole folder goes, including the install id, not just the queue.
  EXPECT_FALSE(platform::exists(usageDir()));
  u->session({"g", "1.0", 1000, "clean"});
  EXPECT_TRUE(u->queued().empty());
  // With reporting off there is nothing to send, and that counts as success.
  EXPECT_TRUE(u->flush(scope));
  EXPECT_TRUE(hub.callsFor("/v1/launcher-events").empty());

  // Switched on: a marker again, and events are kept; off: all gone.
  u->SetOn(true);
  // Switching on after Start writes the marker at once, with no second Start.
  EXPECT_TRUE(platform::exists(usageDir() + fmt::format("/running-{}.json", ::getpid())));
  u->session({"g", "1.0", 1000, "clean"});
  EXPECT_EQ(u->queued().size(), 1u);
  u->SetOn(false);
  EXPECT_FALSE(platform::exists(usageDir()));
}

TEST_F(UsageTest, SignedOutOnlyCrashesGoUnderTheInstallID) {
  int gone = deadPid();
  marker(fmt::format("running-{}.json", gone),
         Json{{"pid", gone}, {"build", 4}, {"started", at(UsageClock::now() - 1min)}, {"at", at(UsageClock::now())}, {"stage", "update"}});
  writeText(usageDir() + "/install-id", "0123456789ABCDEF\n");  // upper case: replaced
  auto u = make();
  u->Start();
  u->session({"g", "1.0", 61500, "clean"});
  u->session({"g", "1.0", 2000, "killed"});
  // Flush succeeds although it sends only the crash. The two sessions need an account and wait in
  // the queue.
  ASSERT_TRUE(u->flush(scope));
  auto b = batches();
  ASSERT_EQ(b.size(), 1u);
  std::string id = readText(usageDir() + "/install-id");
  // Sixteen characters and a line feed. The batch carries the id without the line feed.
  ASSERT_EQ(id.size(), 17u);
  EXPECT_NE(id, "0123456789ABCDEF\n");
  EXPECT_EQ(b[0]["install"], id.substr(0, 16));
  // A batch names either the install or the run, never both, and the install id travels without a
  // token.
  EXPECT_FALSE(b[0].contains("run"));
  EXPECT_EQ(b[0]["build"], 5);
  EXPECT_EQ(b[0]["level"], 3);
  EXPECT_EQ(b[0]["os"], "Linux");
  EXPECT_EQ(b[0]["arch"], "amd64");
  ASSERT_EQ(b[0]["events"].size(), 1u);
  EXPECT_EQ(b[0]["events"][0]["event"], "crash");
  EXPECT_EQ(b[0]["events"][0]["run_s"], 60);
  EXPECT_EQ(b[0]["events"][0]["stage"], "update");
  EXPECT_TRUE(hub.callsFor("/v1/launcher-events")[0].header("authorization").empty());
  EXPECT_EQ(u->queued().size(), 2u);

  // Signed in, the sessions go under the run id with the token.
  std::string token = signedIn();
  ASSERT_TRUE(u->flush(scope));
  b = batches();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[1]["run"], u->runID());
  EXPECT_FALSE(b[1].contains("install"));
  EXPECT_EQ(hub.callsFor("/v1/launcher-events")[1].header("authorization"), "Bearer " + token);
  ASSERT_EQ(b[1]["events"].size(), 2u);
  // 61500 ms is cut to 61 whole seconds; rounding would give 62.
  EXPECT_EQ(b[1]["events"][0]["length_s"], 61);
  EXPECT_EQ(b[1]["events"][1]["end"], "killed");
  EXPECT_TRUE(u->queued().empty());
}

TEST_F(UsageTest, FortyEventsGoInBatchesOf32And8) {
  signedIn();
  auto u = make();
  u->Start();
  for (int i = 0; i < 40; ++i) u->session({"g" + std::to_string(i), "1.0", 1000, "clean"});
  // One flush goes on sending batches until the queue is empty; it does not stop after the first
  // 32.
  ASSERT_TRUE(u->flush(scope));
  auto b = batches();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0]["events"].size(), 32u);
  EXPECT_EQ(b[1]["events"].size(), 8u);
  EXPECT_EQ(sent().size(), 40u);
  EXPECT_TRUE(u->queued().empty());
}

TEST_F(UsageTest, EachAnswerHoldsSendingBackAsLongAsItSays) {
  signedIn();
  struct Case {
    std::string name;
    Canned answer;
    // Zero means that sending is not held back at all, and flush then reports success.
    int heldSeconds;  // nothing is sent before this
    bool kept;        // the events stay queued
    std::string logged;
  };
  Canned retry120 = Canned::error(429, "slow_down");
  retry120.headers = {{"Retry-After", "120"}};
  Canned retry5 = Canned::error(503, "busy");
  retry5.headers = {{"Retry-After", "5"}};
  Canned inBody = Canned::error(429, "slow_down");
  // There is no Retry-After header here, so the wait has to come from the body.
  inBody.body = R"({"error":{"code":"slow_down","retry_after_seconds":90}})";
  // A wait below a minute is raised to 60 seconds, which is also what the 401 and the 302 get, as
  // they name no wait. The redirect is not followed. Only the 400 drops its events, since sending
  // the same batch again would be refused again.
  std::vector<Case> cases = {
      {"429 asks 120 s", retry120, 120, true, ""},
      {"503 asks 5 s: held a minute", retry5, 60, true, ""},
      {"429 asks 90 s in its body", inBody, 90, true, ""},
      {"401", Canned::error(401, "unauthorized"), 60, true, ""},
      {"302 is another status", Canned{302, "", {{"Location", "https://elsewhere.example/"}}, {}, 0}, 60, true, ""},
      {"400 drops the batch", Canned::error(400, "invalid_events"), 0, false,
       "The hub refused the launcher's usage data as invalid; it was dropped."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the same folder, double and clock, so anything left by the last one, such as
    // a queued event or a shifted clock, would change this one's counts.
    fs::remove_all(usageDir());
    hub.forget();
    logged.clear();
    shift = 0;
    auto u = make();
    u->Start();
    // Runs at the end of each case, also when the loop continues early, so that no earlier
    // reporter is still at work in the folder when the next case clears it.
    Cleanup stop{[&] { u->Stop(5s); }};
    u->session({"g", "1.0", 1000, "clean"});
    hub.push("/v1/launcher-events", c.answer);
    auto r = u->flush(scope);
    EXPECT_EQ(r.has_value(), c.heldSeconds == 0);
    EXPECT_EQ(u->queued().size(), c.kept ? 1u : 0u);
    EXPECT_EQ(logged, c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
    if (c.heldSeconds == 0) continue;
    // The clock is real time plus the shift, so two seconds of room are left for the test's own
    // running time. For a wait of 120, a flush at 118 succeeds without a call and one at 121
    // sends.
    shift = c.heldSeconds - 2;
    EXPECT_TRUE(u->flush(scope));
    EXPECT_EQ(hub.callsFor("/v1/launcher-events").size(), 1u);
    shift = c.heldSeconds + 1;
    EXPECT_TRUE(u->flush(scope));
    // The canned answer was used up by the first call, so the double accepts this one and the
    // queue empties.
    EXPECT_EQ(hub.callsFor("/v1/launcher-events").size(), 2u);
    EXPECT_TRUE(u->queued().empty());
  }
}

TEST_F(UsageTest, AQueueTheServiceNeverGotIsSentByTheNextStart) {
  signedIn();
  auto down = make(true, "http://127.0.0.1:1");  // nothing listens there
  down->Start();
  down->opEnded(ended("update", ErrHashMismatch, "2.0"));
  auto r = down->flush(scope);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrUnreachable)) << r.error().text();
  // The text is the plain error with a short note, without the address or the system's own
  // message.
  EXPECT_EQ(r.error().text(), ErrUnreachable.text() + " (the usage data)");
  down->Stop(0s);

  // The second reporter shares only the folder with the first, so the event can reach it only
  // through the queue file.
  auto u = make();
  u->Start();
  ASSERT_TRUE(u->flush(scope));
  auto e = sent();
  ASSERT_EQ(e.size(), 1u);
  // An event is sent with its age in whole seconds, not its time; it was recorded less than a
  // second ago, hence 0. Comparing the whole object also shows that no other field is sent.
  EXPECT_EQ(e[0],
            (Json{{"event", "failure"}, {"age_s", 0}, {"op", "update"}, {"error", "checksum"}, {"game", "morvale"}, {"version", "2.0"}}));
}

TEST_F(UsageTest, TwoLaunchersOfOneFolderLoseNoEventAndSendNoneTwice) {
  signedIn();
  // Both reporters live in one process, so a file lock that the system grants per process would
  // not keep them apart.
  auto a = make(), b = make();
  a->Start();
  b->Start();
  constexpr int kEach = 30;
  auto recordAndSend = [&](Usage& u, const std::string& who) {
    for (int i = 0; i < kEach; ++i) {
      u.session({who + std::to_string(i), "1.0", 1000, "clean"});
      // Flushes at 0, 7, 14, 21 and 28 fall between the other thread's recording and sending.
      // Their results are ignored; the two flushes after the joins must succeed and send whatever
      // is left.
      if (i % 7 == 0) (void)u.flush(scope);
    }
    (void)u.flush(scope);
  };
  std::thread ta([&] { recordAndSend(*a, "a"); });
  std::thread tb([&] { recordAndSend(*b, "b"); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a->flush(scope));
  ASSERT_TRUE(b->flush(scope));
  // A multiset keeps duplicates, so an event sent twice shows up as a count of 2 where a set would
  // hide it.
  std::multiset<std::string> games;
  for (const auto& e : sent()) games.insert(e["game"].get<std::string>());
  EXPECT_EQ(games.size(), 2u * kEach);
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(games.count("a" + std::to_string(i)), 1u);
    EXPECT_EQ(games.count("b" + std::to_string(i)), 1u);
  }
}

TEST_F(UsageTest, StopWaitsNoLongerThanItIsGiven) {
  signedIn();
  auto u = make();
  u->Start();
  // The answer takes 3 seconds and Stop is given half a second. The limit of 2 seconds leaves room
  // for a slow machine but still fails if Stop waits for the answer.
  Canned slow{202, "{}", {}, std::chrono::milliseconds(3000), 0};
  hub.always("/v1/launcher-events", slow);
  u->session({"g", "1.0", 1000, "clean"});
  auto t0 = std::chrono::steady_clock::now();
  u->Stop(500ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  // The slow answer would apply to later calls too, so it is taken away before the destructor
  // stops the reporter again.
  hub.clear("/v1/launcher-events");
}

TEST_F(UsageTest, FailuresAreReportedOnceAndInstallsWithTheirSizes) {
  signedIn();
  auto u = make();
  u->Start();
  Error inner = withCause(ErrUnreachable, "dial tcp");
  u->opEnded(ended("update", inner, "2.0"));
  u->opEnded(ended("start", inner, "2.0"));                            // the outer run, same error
  // This is a new error object with another cause, so a repeat is recognised by the kind of error
  // and not by its full text.
  u->opEnded(ended("update", withCause(ErrUnreachable, "x"), "2.0"));  // the same failure again
  // A cancelled operation is no failure and leaves no event.
  u->opEnded(ended("install", ErrCancelled, "2.0"));
  // A version of 41 characters is one too long. The failure is still reported, with an empty
  // version.
  u->opEnded(ended("install", withCause(ErrHashMismatch, "x"), std::string(41, 'v')));
  // Not reported from here: the launcher's own update has its own event, recorded by selfUpdate
  // below.
  u->opEnded(ended("launcher-update", withCause(ErrHashMismatch, "x"), "9"));
  u->opEnded(ended("update", std::nullopt, "2.1", "2.0", 1234, 56));
  u->opEnded(ended("start", std::nullopt, "2.1", "2.0", 1, 1));  // not an install
  // ErrHandedOver is an error value, yet it counts as a finished install. The space in the version
  // makes that field empty.
  u->opEnded(ended("repair", ErrHandedOver, "2.1 beta", "", 0, 0));
  u->selfUpdate({5, 6, "failed", withCause(ErrBadSignature, "x")});
  ASSERT_TRUE(u->flush(scope));
  auto e = sent();
  for (auto& x : e) x.erase("age_s");
  // Ten calls leave five events, in the order they were recorded.
  EXPECT_EQ(
      e, (std::vector<Json>{
             {{"event", "failure"}, {"op", "update"}, {"error", "offline"}, {"game", "morvale"}, {"version", "2.0"}},
             {{"event", "failure"}, {"op", "install"}, {"error", "checksum"}, {"game", "morvale"}, {"version", ""}},
             {{"event", "install"},
              {"op", "update"},
              {"game", "morvale"},
              {"version", "2.1"},
              {"from_version", "2.0"},
              {"bytes", 1234},
              {"ms", 56}},
             {{"event", "install"}, {"op", "repair"}, {"game", "morvale"}, {"version", ""}, {"from_version", ""}, {"bytes", 0}, {"ms", 0}},
             {{"event", "self_update"}, {"from_build", 5}, {"to_build", 6}, {"result", "failed"}, {"error", "signature"}},
         }));
}

TEST(UsageWords, ErrorTypesLabelsAndVersions) {
  struct Type {
    std::optional<Error> err;
    std::string type;
  };
  // An empty word means there is nothing to report, which covers both success and cancelling.
  // Different errors may share a word: ErrNoSpace and the system's ENOSPC both give "disk_full".
  std::vector<Type> types = {
      {std::nullopt, ""},
      {ErrCancelled, ""},
      {withCause(ErrUnreachable, "x"), "offline"},
      {ErrCatalogueKey, "signature"},
      {ErrArtMismatch, "checksum"},
      {ErrCatalogueReused, "downgrade"},
      {ErrFormatTooNew, "launcher_too_old"},
      {ErrNoPackage, "no_package"},
      {ErrSignInNeeded, "not_owned"},
      {ErrNotInstalled, "missing_files"},
      {errNoPrevious, "no_previous"},
      {platform::systemError("write", "/x", ENOSPC), "disk_full"},
      {ErrNoSpace, "disk_full"},
      {platform::systemError("open", "/x", EACCES), "permission"},
      {makeStatusError(httpStatusError{503, "https://x.example/", "", ""}), "server"},
      {ErrCatalogueMissing, "format"},
      {Error::make("something else"), "other"},
  };
  for (const auto& t : types) EXPECT_EQ(UsageErrorType(t.err), t.type) << (t.err ? t.err->text() : "none");

  // Characters outside the allowed set are removed and the rest closes up. The start is trimmed
  // more strictly than the end: "(x) " loses its opening bracket but keeps the closing one. The
  // literal with \x01 is split because the b after it would be read as another hex digit.
  std::vector<std::pair<std::string, std::string>> labels = {
      {"  10.0.19045 (Enterprise)  ", "10.0.19045 (Enterprise)"},
      {"-6.1.0", "6.1.0"},
      {"\t Ubuntu 24.04 LTS\n", "Ubuntu 24.04 LTS"},
      {"a\x01"
       "b\u00e9c;d",
       "abcd"},
      {std::string(100, 'x'), std::string(80, 'x')},
      {"(x) ", "x)"},
      {" ._-", ""},
  };
  for (const auto& [in, want] : labels) EXPECT_EQ(labelSafe(in), want) << in;

  // Unlike a label, which is cut at 80 characters, a version is taken whole or not at all: 40
  // characters pass and 41 give an empty string.
  EXPECT_EQ(usageVersion("1.2.3+build_7-rc"), "1.2.3+build_7-rc");
  EXPECT_EQ(usageVersion(std::string(40, '1')), std::string(40, '1'));
  EXPECT_EQ(usageVersion(std::string(41, '1')), "");
  EXPECT_EQ(usageVersion("1.0 beta"), "");
  EXPECT_EQ(usageVersion(".1"), "");
  // These values hold only where the tests run on 64-bit x86 Linux.
  auto sys = ThisSystem();
  EXPECT_EQ(sys.OS, "Linux");
  EXPECT_EQ(sys.Arch, "amd64");
  EXPECT_FALSE(sys.Version.empty());
}

}  // namespace
}  // namespace tessaron::testing
