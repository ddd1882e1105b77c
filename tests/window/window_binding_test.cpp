// The page's title bar call and the reloads after the page's process ended,
// against a view that records what it is asked.
#include <gtest/gtest.h>

#include <mutex>

#include "support/temp_dir.h"
#include "window/bridge.h"

namespace tessaron::window {
namespace {

// A window with the page's own title bar.
class BarView final : public View, public TitleBar {
 public:
  std::string frame = "linux";
  std::map<std::string, BindFunc> bound;
  std::function<void(const std::string&)> ended;
  std::vector<std::string> actions;
  double bar = -1;
  std::vector<Rect> holes;
  int reloads = 0;
  std::function<void(const window::WindowState&)> stateFn;

  Status Bind(const std::string& name, BindFunc fn) override {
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
    o.Logf = [this](const std::string& l) {
      std::lock_guard g(mu);
      logged.push_back(l);
    };
    bridge = Bridge::New(scope, std::move(o));
  }
  void TearDown() override { bridge->Close(); }
};

TEST_F(WindowBinding, TheTitleBarCallAnswersEachActionOrSaysWhatItTakes) {
  ASSERT_TRUE(bridge->Attach(view));
  ASSERT_TRUE(view->bound.contains("morvaleWindow"));
  auto call = [&](std::vector<std::string> args) { return view->bound["morvaleWindow"](args); };
  const std::string state = R"({"maximized":true,"fullscreen":false,"active":true})";
  struct Case {
    std::vector<std::string> args;
    std::string answer;  // the value's JSON, or the failed call's text after "!"
  };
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
    std::string got = r ? *r : "!" + r.error().text();
    EXPECT_EQ(got, c.answer) << (c.args.empty() ? "(none)" : c.args[0]);
  }
  EXPECT_EQ(view->actions, (std::vector<std::string>{"maximize", "resize-top-left"}));
  EXPECT_EQ(view->bar, 48);
  ASSERT_EQ(view->holes.size(), 2u);
  EXPECT_EQ(view->holes[1].W, 162);
}

TEST_F(WindowBinding, WithTheSystemsTitleBarNoWindowCallIsBound) {
  view->frame = "";
  ASSERT_TRUE(bridge->Attach(view));
  EXPECT_FALSE(view->bound.contains("morvaleWindow"));
  EXPECT_TRUE(view->bound.contains("morvaleState"));
}

TEST_F(WindowBinding, APageThatKeepsEndingIsLoadedAgainThreeTimesAMinute) {
  ASSERT_TRUE(bridge->Attach(view));
  ASSERT_TRUE(view->ended);
  for (int i = 0; i < 5; ++i) view->ended("it crashed");
  EXPECT_EQ(view->reloads, 3);
  std::lock_guard g(mu);
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(logged[0], "The launcher's page ended (its web process: it crashed); loading it again.");
  EXPECT_TRUE(logged[3].starts_with("The launcher's page ended again; it is loaded again in ")) << logged[3];
  EXPECT_TRUE(logged[3].ends_with("s (at most 3 times in 1m0s).")) << logged[3];
  // Close stops the pending reload rather than waiting a minute for it.
}

}  // namespace
}  // namespace tessaron::window
