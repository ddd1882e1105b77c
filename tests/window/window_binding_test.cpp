// The page's title bar call and the reloads after the page's process ended,
// against a view that records what it is asked.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "support/temp_dir.h"
#include "window/bridge.h"

namespace tessaron::window {
namespace {

// A window with the page's own title bar.
class BarView final : public View, public TitleBar {
 public:
  // The tests choose the title bar with this: "linux" stands for a window whose bar the page
  // draws, the empty string for one that keeps the system's bar.
  std::string frame = "linux";
  std::map<std::string, BindFunc> bound;
  std::function<void(const std::string&)> ended;
  std::vector<std::string> actions;
  // Starts at a value no call in these tests sends, so finding 48 here shows that a regions call
  // came through.
  double bar = -1;
  std::vector<Rect> holes;
  int reloads = 0;
  std::vector<std::string> shown;
  std::function<void(const window::WindowState&)> stateFn;

  Status Bind(const std::string& name, BindFunc fn) override {
    // Kept under its name, so a test can call the function just as the page would.
    bound[name] = std::move(fn);
    return {};
  }
  void Ended(std::function<void(const std::string&)> fn) override { ended = std::move(fn); }
  void Eval(const std::string&) override {}
  Status Guard(std::function<void(const Navigation&)>) override { return {}; }
  Status Reload() override {
    ++reloads;
    return {};
  }
  Status Show(const std::string& html) override {
    shown.push_back(html);
    return {};
  }
  // Maximized, not fullscreen, active: three values that aren't all alike, so the JSON the page
  // gets back also shows the fields in their right places.
  window::WindowState CurrentWindowState() override { return {true, false, true}; }
  std::string Frame() override { return frame; }
  void TitleRegions(double b, const std::vector<Rect>& h) override {
    bar = b;
    holes = h;
  }
  Status WindowAction(const std::string& action) override {
    actions.push_back(action);
    return {};
  }
  void WindowState(std::function<void(const window::WindowState&)> fn) override { stateFn = std::move(fn); }
};

class WindowBinding : public ::testing::Test {
 protected:
  testing::TempDir dir;
  Scope scope;
  std::mutex mu;
  std::vector<std::string> logged;
  std::unique_ptr<Bridge> bridge;
  std::shared_ptr<BarView> view = std::make_shared<BarView>();

  void SetUp() override {
    Options o;
    o.Launcher.Root = dir / "data";
    // Takes the lock because the bridge may log from a thread other than the test's.
    o.Logf = [this](const std::string& l) {
      std::lock_guard g(mu);
      logged.push_back(l);
    };
    bridge = Bridge::New(scope, std::move(o));
  }
  // Runs after a failed ASSERT too, so the bridge is closed while the log, its mutex and the view
  // it uses still exist.
  void TearDown() override { bridge->Close(); }
};

TEST_F(WindowBinding, TheTitleBarCallAnswersEachActionOrSaysWhatItTakes) {
  ASSERT_TRUE(bridge->Attach(view));
  ASSERT_TRUE(view->bound.contains("morvaleWindow"));
  // Each argument is a JSON text of its own, which is why the strings below carry their quotes and
  // a bare 7 is a number, not an action.
  auto call = [&](std::vector<std::string> args) { return view->bound["morvaleWindow"](args); };
  const std::string state = R"({"maximized":true,"fullscreen":false,"active":true})";
  struct Case {
    std::vector<std::string> args;
    std::string answer;  // the value's JSON, or the failed call's text after "!"
  };
  // The order matters: the good regions come before the two malformed ones, so the checks after
  // the loop also show that a refused call leaves the view's bar and holes as they were. An action
  // followed by an argument it doesn't take is answered like an unknown one, as "state" with 1 is.
  std::vector<Case> cases = {
      {{R"("state")"}, state},
      {{R"("maximize")"}, state},
      {{R"("resize-top-left")"}, state},
      {{R"("regions")", R"({"bar":48,"holes":[[10,4,80,40],[900,0,162,48]]})"}, "true"},
      {{R"("regions")", R"({"bar":"tall"})"}, "!morvaleWindow's regions are {bar, holes}"},
      {{R"("regions")", R"({"bar":48,"holes":[[1,2,3]]})"}, "!morvaleWindow's regions are {bar, holes}"},
      {{}, "!morvaleWindow takes an action"},
      {{"7"}, "!morvaleWindow takes an action"},
      {{R"("state")", "1"}, "!morvaleWindow has no action state"},
      {{R"("close")", "true"}, "!morvaleWindow has no action close"},
      {{R"("fly")"}, "!morvaleWindow has no action fly"},
  };
  for (const auto& c : cases) {
    auto r = call(c.args);
    // The "!" lets one string comparison tell a value from an error, so a failure whose text
    // happened to look like an answer would not pass.
    std::string got = r ? *r : "!" + r.error().text();
    EXPECT_EQ(got, c.answer) << (c.args.empty() ? "(none)" : c.args[0]);
  }
  // The view is asked for just these two. "state" and "regions" are answered without WindowAction,
  // and "close" with an extra argument and "fly" are refused before they reach it.
  EXPECT_EQ(view->actions, (std::vector<std::string>{"maximize", "resize-top-left"}));
  EXPECT_EQ(view->bar, 48);
  ASSERT_EQ(view->holes.size(), 2u);
  // A hole is written as x, y, width, height: 162 is the third number of [900,0,162,48].
  EXPECT_EQ(view->holes[1].W, 162);
}

TEST_F(WindowBinding, WithTheSystemsTitleBarNoWindowCallIsBound) {
  view->frame = "";
  ASSERT_TRUE(bridge->Attach(view));
  EXPECT_FALSE(view->bound.contains("morvaleWindow"));
  // The other calls don't depend on the title bar, so the page keeps them.
  EXPECT_TRUE(view->bound.contains("morvaleState"));
}

TEST_F(WindowBinding, APageThatKeepsEndingIsLoadedAgainThreeTimesAMinute) {
  ASSERT_TRUE(bridge->Attach(view));
  ASSERT_TRUE(view->ended);
  // Five ends in a row give three reloads, four log lines and one shown page. The first three are
  // each logged and reloaded, then one line and one page announce the wait, and a further end
  // during that wait adds nothing.
  for (int i = 0; i < 5; ++i) view->ended("it crashed");
  EXPECT_EQ(view->reloads, 3);
  // Held until the test body ends, which is before TearDown closes the bridge, so a line logged
  // during the close can still take the mutex.
  std::lock_guard g(mu);
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(logged[0], "The launcher's page ended: it crashed; loading it again.");
  EXPECT_TRUE(logged[3].starts_with("The launcher's page ended again; it is loaded again in ")) << logged[3];
  EXPECT_TRUE(logged[3].ends_with("s (at most 3 times in 1m0s).")) << logged[3];
  // In the meantime the window says so, rather than showing the ended page's last picture.
  ASSERT_EQ(view->shown.size(), 1u);
  EXPECT_NE(view->shown[0].find("The launcher's page stopped"), std::string::npos);
  EXPECT_NE(view->shown[0].find("morvaleWindow('close')"), std::string::npos);
  auto at = view->shown[0].find("loads again in <span id=\"left\">");
  ASSERT_NE(at, std::string::npos);
  // Steps past the ">" that ends the span's opening tag and reads the digits behind it; atoi stops
  // at the next character that isn't one. A missing number would read as 0, which the check below
  // refuses.
  int left = std::atoi(view->shown[0].c_str() + view->shown[0].find('>', at) + 1);
  EXPECT_GT(left, 0);
  EXPECT_LE(left, 60);
  // Close stops the pending reload rather than waiting a minute for it.
}

// A view whose callbacks come from threads of its own, as the web view's do,
// and whose every answer to the bridge takes a moment.
class SlowView final : public View, public TitleBar {
 public:
  std::function<void(const std::string&)> ended;
  std::function<void(const Navigation&)> guard;
  std::function<void(const window::WindowState&)> stateFn;
  // How many calls are in slow() at this moment, while entered counts every call there has been
  // and never goes down. Both are atomic because the test reads them while another thread is
  // inside.
  std::atomic<int> inside{0};
  std::atomic<int> entered{0};

  Status Bind(const std::string&, BindFunc) override { return {}; }
  void Ended(std::function<void(const std::string&)> fn) override { ended = std::move(fn); }
  void Eval(const std::string&) override { slow(); }
  Status Guard(std::function<void(const Navigation&)> fn) override {
    guard = std::move(fn);
    return {};
  }
  Status Reload() override {
    slow();
    return {};
  }
  Status Show(const std::string&) override { return {}; }
  window::WindowState CurrentWindowState() override { return {}; }
  std::string Frame() override { return "linux"; }
  void TitleRegions(double, const std::vector<Rect>&) override {}
  Status WindowAction(const std::string&) override { return {}; }
  void WindowState(std::function<void(const window::WindowState&)> fn) override { stateFn = std::move(fn); }

  // Held inside the bridge's callback long enough for a close to overtake it.
  void slow() {
    // Counted before the sleep, so the test has about 300 ms in which it can see the call under
    // way.
    ++inside;
    ++entered;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    --inside;
  }
};

// Each case fires a callback from a thread of its own, waits until it has come through the bridge
// to slow(), by Reload, Eval or the Open option, and then closes the bridge around it. Close has
// to wait for that callback, and later callbacks have to come to nothing.
TEST(WindowClose, CallbacksFromTheViewsThreadsNeverOutliveTheBridge) {
  struct Case {
    const char* name;
    std::function<void(SlowView&)> fire;
  };
  std::vector<Case> cases = {
      {"the page ended", [](SlowView& v) { v.ended("it crashed"); }},
      {"the window lost its focus",
       [](SlowView& v) {
         v.stateFn({false, false, false});
       }},
      {"a refused address",
       [](SlowView& v) {
         v.guard(Navigation{"https://example.com/", true, false});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    Scope scope;
    Options o;
    o.Launcher.Root = dir / "data";
    auto view = std::make_shared<SlowView>();
    // Holds the view by reference, which works because the bridge is gone before the view is at
    // the end of each round.
    o.Open = [&view](const std::string&) -> Status {
      view->slow();
      return {};
    };
    auto bridge = Bridge::New(scope, std::move(o));
    ASSERT_TRUE(bridge->Attach(view));
    ASSERT_TRUE(view->ended && view->guard && view->stateFn);
    std::thread fired([&] { c.fire(*view); });
    // Looks every 10 ms, up to 1000 times, so a callback that never arrives fails the test after
    // some ten seconds instead of hanging it.
    for (int i = 0; i < 1000 && view->inside == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(view->inside, 1) << "the callback never reached the view";
    // The callback is still asleep in slow() here, so a Close that didn't wait would return with
    // inside at 1.
    bridge->Close();
    EXPECT_EQ(view->inside, 0) << "the close returned while a callback was still in the bridge";
    // Once closed, nothing reaches the bridge.
    int before = view->entered;
    // The view still holds the callback, and the bridge is closed but not yet destroyed. An
    // unchanged count shows that the call was turned away before it reached the view.
    c.fire(*view);
    EXPECT_EQ(view->entered, before);
    // Destroyed before the join on purpose: the thread may still be on its way out of the
    // callback, and that must not need the bridge any more.
    bridge.reset();
    fired.join();
  }
}

}  // namespace
}  // namespace tessaron::window
