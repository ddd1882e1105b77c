// The bridge against the test release host and the account service double,
// attached to a recording view, with a catalogue of a free first game, a free
// second game and a paid one.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/engine/state.h"
#include "launcher/transfer/download.h"
#include "support/account_double.h"
#include "support/release_fixture.h"
#include "window/bridge.h"
#include "window/recording_view.h"

namespace tessaron::window {

inline const std::string kEmail = "ada@example.com";
inline const std::string kPassword = "correct horse battery";
inline const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + "a tiny picture";

// A JSON text argument, as the page sends it.
inline std::string arg(const std::string& s) { return Json(s).dump(); }

class BridgeTest : public ::testing::Test {
 protected:
  testing::ReleaseHost host;
  testing::Publisher pub{host};
  testing::AccountDouble hub;
  testing::TempDir dir;
  std::shared_ptr<FramingView> view = std::make_shared<FramingView>();
  std::unique_ptr<Bridge> bridge;

  BridgeTest() {
    hub.addAccount(kEmail, kPassword);
    hub.addGame("morvale", "free");
    hub.addGame("puzzle", "free");
    hub.addGame("sky_isles", "paid");
    hub.checkoutBase("https://pay.tebex.io");
  }
  ~BridgeTest() override {
    if (bridge) bridge->Close();
  }

  std::string root() const { return dir / "root"; }

  launcher::Launcher base() {
    launcher::Launcher l;
    std::filesystem::create_directories(root());
    l.Root = root();
    l.ManifestURL = pub.releaseURL();
    l.CatalogueURL = pub.catalogueURL();
    l.Keys = {{"test-1", pub.key("test-1").publicKey}, {"test-2", pub.key("test-2").publicKey}};
    l.RetryDelay = std::chrono::milliseconds(10);
    l.Retries = 1;
    l.StableAfter = std::chrono::milliseconds(100);
    return l;
  }

  std::shared_ptr<launcher::Account> account() {
    auto a = std::make_shared<launcher::Account>();
    a->Hub = hub.url();
    a->SignInPage = hub.url("/morvale/signin/");
    a->Root = dir / "data";
    a->Poll = std::chrono::milliseconds(20);
    a->TimeLimit = std::chrono::seconds(2);
    a->Open = [this](const std::string& address) -> Status {
      record(browser, address);
      return {};
    };
    return a;
  }

  Options options(bool withAccount = true) {
    Options o;
    o.Launcher = base();
    if (withAccount) {
      o.Account = account();
      o.Launcher.Grants = o.Account;
    }
    o.Build = 5;
    o.Logf = [this](const std::string& line) { record(lines, line); };
    o.Open = [this](const std::string& address) -> Status {
      record(opened, address);
      return {};
    };
    return o;
  }

  // Whether games update by themselves, as a player's launcher does; off
  // for the tests of what a press does.
  bool autoUpdates = false;

  // A new bridge in a new window.
  void make(Options o, bool framing = true) {
    if (bridge) bridge->Close();
    if (!autoUpdates) {
      auto w = launcher::LoadWindowOptions(o.Launcher.Root);
      w.AutoUpdate = "never";
      ASSERT_TRUE(launcher::SaveWindowOptions(o.Launcher.Root, w));
    }
    view = std::make_shared<FramingView>();
    view->refuseFrames = !framing;
    bridge = Bridge::New(Scope(), std::move(o));
    auto r = bridge->Attach(view);
    ASSERT_TRUE(r) << r.error().text();
  }

  // A free first game and a free second one with a release each, and a paid one.
  void publishGames(const std::string& extraGames = "") {
    auto m = pub.game("m1", "exit=0");
    pub.publish(testing::Publisher::manifest(1, "1.0", m));
    auto p = pub.game("p1", "exit=0");
    pub.publishAt("/games", testing::Publisher::manifest(1, "p-1.0", p), "test-2");
    host.file("/art/puzzle.png", kPNG);
    pub.publishCatalogue(catalogue(7, extraGames));
  }
  std::string catalogue(std::uint64_t sequence, const std::string& extraGames = "") {
    return R"({"format":1,"sequence":)" + std::to_string(sequence) +
           R"(,"games":[{"id":"morvale","name":"Morvale","access":"free","channel":"alpha","release_url":"alpha/release.json","key_id":"test-1"},)"
           R"({"id":"puzzle","name":"Puzzle","summary":"Blocks <&> more","access":"free","channel":"alpha","release_url":"games/release.json","key_id":"test-2",)"
           R"("news":{"v":1,"title":"What's new","url":"https://www.tessaron.example/news/puzzle"},"art":{"icon":)" +
           art("/art/puzzle.png", kPNG) +
           R"(}},{"id":"sky_isles","name":"Sky Isles","access":"paid","product_id":"pro_sky","price":"9 EUR","channel":"alpha","release_url":"sky/release.json","key_id":"test-2"})" +
           extraGames + "]}";
  }
  static std::string art(const std::string& path, const std::string& bytes) {
    return R"({"url":")" + path.substr(1) + R"(","size":)" + std::to_string(bytes.size()) + R"(,"sha256":")" + launcher::sha256Hex(bytes) +
           R"("})";
  }

  // Calls a binding that must answer.
  Json call(const std::string& name, const std::vector<std::string>& args = {}) {
    auto r = view->call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error().text();
    return r ? *r : Json();
  }
  // Reads the list and waits for the reading to end; answers the last state.
  Json readList() {
    view->forget();
    EXPECT_EQ(call("morvaleRefresh"), Json({{"started", true}}));
    return view->waitState([](const Json& s) { return !s.contains("loading"); });
  }
  static Json card(const Json& state, const std::string& id) {
    for (const auto& c : state["games"])
      if (c["id"] == id) return c;
    return Json();
  }
  // Starts an action on a game with the view's messages forgotten, so that
  // `idle` sees only what came after.
  Json act(const std::string& id, const std::string& action) {
    view->forget();
    return call("morvaleAct", {arg(id), arg(action)});
  }
  // Waits for the game's action to end; answers the state that shows it idle.
  Json idle(const std::string& id) {
    return view->waitState([&](const Json& s) { return !card(s, id).is_null() && !card(s, id).contains("busy"); });
  }
  void signInHere() {
    std::string token = hub.openSession(kEmail);
    auto r =
        account()->keep(token, std::chrono::time_point_cast<SysTime::duration>(std::chrono::system_clock::now() + std::chrono::hours(1)));
    ASSERT_TRUE(r);
  }

  std::vector<std::string> logLines() { return copy(lines); }
  std::vector<std::string> openedAddresses() { return copy(opened); }
  std::vector<std::string> browserAddresses() { return copy(browser); }

 private:
  std::mutex mu_;
  std::vector<std::string> lines, opened, browser;
  void record(std::vector<std::string>& to, const std::string& s) {
    std::lock_guard g(mu_);
    to.push_back(s);
  }
  std::vector<std::string> copy(const std::vector<std::string>& v) {
    std::lock_guard g(mu_);
    return v;
  }
};

}  // namespace tessaron::window
