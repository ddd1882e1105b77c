// The launcher's window host on a real display: a page given as text calls
// bound host functions, a page from a web address can't, refused navigations
// reach the launcher, an ended page process is reported and a reload brings
// the page back, and the page's own title bar moves and closes the window.
#include <dirent.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "gui/gui_fixture.h"
#include "support/temp_dir.h"

namespace tessaron::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: #1d2430; color: #e8e8e8; font: 15px sans-serif; }
#bar { height: 36px; background: #2f6fb3; display: flex; align-items: center; }
#grip { flex: 1; height: 100%; line-height: 36px; padding-left: 12px; }
#bar button { width: 46px; height: 36px; border: 0; background: none; color: #fff; font-size: 16px; }
a { display: block; width: 240px; margin: 12px; padding: 10px; background: #2a3342; color: #9cf; }
</style></head><body>
<div id="bar"><div id="grip">Tessaron test page</div><button id="minimize">&#8211;</button><button id="maximize">&#9633;</button><button id="closing">&#10005;</button></div>
<a id="link" href="https://click.example/">a link</a>
<a id="blank" href="https://new.example/" target="_blank">a link to a new window</a>
<script>
const byId = (id) => document.getElementById(id);
byId("grip").addEventListener("mousedown", (e) => { if (e.button === 0) windowAction("move"); });
for (const action of ["minimize", "maximize"]) byId(action).onclick = () => windowAction(action);
byId("closing").onclick = () => windowAction("close");
// Scripts the host runs count as the player's doing; a navigation a test asks
// for through window.go runs from the page's own timer instead.
setInterval(() => {
  const to = window.go;
  window.go = undefined;
  if (to === "reload") location.reload();
  else if (to) location.href = to;
}, 50);
const centre = (el) => { const r = el.getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; };
(async () => {
  const echoed = await echo(1, "two", { three: [3] }, null);
  let failed;
  try { await fail(); } catch (e) { failed = e; }
  const waits = [];
  for (let i = 0; i < 100; i++) waits.push(wait((i * 37) % 50, i));
  const all = await Promise.all(waits);
  await report("loaded", echoed, failed, all.every((v, i) => v === i));
  await report("places", centre(byId("grip")), centre(byId("link")), centre(byId("blank")), centre(byId("closing")));
})();
</script></body></html>)";

const std::string kLoaded = R"(report ["loaded",[1,"two",{"three":[3]},null],"it failed on purpose",true])";

class WebViewTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped()) return;
    std::ofstream(dir_ / "page.html") << kPage;
    host_ = PipedChild::start(WEBVIEW_HOST_PATH, {dir_ / "data", dir_ / "page.html"}, display_.env());
    ASSERT_TRUE(host_);
    ASSERT_EQ(next(), "ready");
  }

  // The host's next line other than a window state.
  std::string next(std::chrono::milliseconds timeout = 15s) {
    for (;;) {
      auto line = host_->readLine(timeout);
      if (!line) return "(nothing)";
      if (!line->starts_with("state ")) return *line;
    }
  }

  // Waits for the page's first report, and answers where its parts are.
  void loaded() {
    ASSERT_EQ(next(), kLoaded);
    std::string places = next();
    ASSERT_TRUE(places.starts_with("report [\"places\"")) << places;
    auto p = nlohmann::json::parse(places.substr(7));
    for (int i = 0; i < 4; ++i) places_[i] = {p[i + 1][0].get<int>(), p[i + 1][1].get<int>()};
    auto ids = display_.waitForWindows(kTitle, 1);
    ASSERT_EQ(ids.size(), 1u);
    window_ = ids[0];
  }

  // Clicks at a point of the window, in its own pixels.
  void click(std::pair<int, int> at) {
    Geometry g = display_.geometry(window_);
    display_.xdotool({"mousemove", std::to_string(g.x + at.first), std::to_string(g.y + at.second), "click", "1"});
  }

  // The page's processes that WebKitGTK started for the host.
  std::set<int> webProcesses() const {
    std::set<int> out;
    DIR* proc = opendir("/proc");
    while (dirent* e = proc != nullptr ? readdir(proc) : nullptr) {
      int pid = atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      if (line.find("(WebKitWebProces") == std::string::npos) continue;
      // Its parent chain leads to the host.
      for (int p = pid; p > 1;) {
        std::ifstream s("/proc/" + std::to_string(p) + "/stat");
        std::string l;
        std::getline(s, l);
        auto close = l.rfind(')');
        if (close == std::string::npos) break;
        int ppid = 0;
        char state = 0;
        std::sscanf(l.c_str() + close + 1, " %c %d", &state, &ppid);
        if (ppid == host_->pid()) {
          out.insert(pid);
          break;
        }
        p = ppid;
      }
    }
    if (proc != nullptr) closedir(proc);
    return out;
  }

  TempDir dir_;
  std::unique_ptr<PipedChild> host_;
  std::uint64_t window_ = 0;
  std::pair<int, int> places_[4];  // the grip, the link, the new-window link, the close button
};

TEST_F(WebViewTest, PageGivenAsTextCallsBoundFunctionsAndAllItsPromisesSettle) {
  loaded();
  // Frameless: the page's own bar reaches the window's top edge.
  Image shot = screenshotWhen(window_, [](const Image& i) { return i.at(5, 2) == Rgb{0x2f, 0x6f, 0xb3}; });
  EXPECT_EQ(shot.at(5, 2), (Rgb{0x2f, 0x6f, 0xb3}));
  EXPECT_EQ(shot.at(5, 40), (Rgb{0x1d, 0x24, 0x30}));
  keepShot(window_, "web-view-test-page");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "data")) << "the web view keeps its data in the folder it was given";
}

TEST_F(WebViewTest, PageFromAWebAddressGetsNoAnswer) {
  loaded();
  httplib::Server server;
  std::atomic<bool> called = false, settled = false;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!doctype html><script>report('from the web').then(() => fetch('/settled'));"
        "fetch('/called');</script>",
        "text/html");
  });
  server.Get("/called", [&](const httplib::Request&, httplib::Response&) { called = true; });
  server.Get("/settled", [&](const httplib::Request&, httplib::Response&) { settled = true; });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  host_->send("navigate\t" + address);
  EXPECT_EQ(next(), "ok");
  for (int i = 0; i < 100 && !called; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(called) << "the page from the web address ran";
  EXPECT_EQ(next(1500ms), "(nothing)") << "the host answered the web page";
  EXPECT_FALSE(settled);
  // The launcher's own page, loaded again, still gets its answers.
  host_->send("reload");
  EXPECT_EQ(next(), "ok");
  server.stop();
  serving.join();
  host_->send("html\t" + (dir_ / "page.html"));
  EXPECT_EQ(next(), "ok");
  EXPECT_EQ(next(), kLoaded);
}

// The window's page comes the first time with its first state written in: that
// text is loaded once, and a reload (after the page's process ended) loads the
// page kept, which asks for its state; a first text past the page's limit
// loads the kept page at once rather than nothing.
TEST_F(WebViewTest, AFirstTextLoadsOnceAndAReloadLoadsTheKeptPage) {
  loaded();
  std::ofstream(dir_ / "first.html") << "<!doctype html><script>report('first')</script>";
  host_->send("html\t" + (dir_ / "page.html") + "\t" + (dir_ / "first.html"));
  EXPECT_EQ(next(), "ok");
  EXPECT_EQ(next(), R"(report ["first"])");
  host_->send("reload");
  EXPECT_EQ(next(), "ok");
  EXPECT_EQ(next(), kLoaded);
  EXPECT_TRUE(next().starts_with("report [\"places\""));
  std::ofstream(dir_ / "huge.html") << "<!doctype html><script>report('first')</script><!--" << std::string(1200 * 1024, 'x') << "-->";
  host_->send("html\t" + (dir_ / "page.html") + "\t" + (dir_ / "huge.html"));
  EXPECT_EQ(next(), "ok");
  EXPECT_EQ(next(), kLoaded) << "the kept page, not the one past the limit";
}

TEST_F(WebViewTest, RefusedNavigationsReachTheLauncherAndThePageStays) {
  loaded();
  host_->send("eval\twindow.go = 'https://script.example/'");
  EXPECT_EQ(next(), "ok");
  EXPECT_EQ(next(), "refused navigation https://script.example/");
  click(places_[1]);
  EXPECT_EQ(next(), "refused click https://click.example/");
  click(places_[2]);
  EXPECT_EQ(next(), "refused new-window https://new.example/");
  host_->send("eval\twindow.go = 'reload'");
  EXPECT_EQ(next(), "ok");
  EXPECT_EQ(next(), "refused navigation tessaron-launcher://page/");
  // Still the same page: it answers where its parts are again.
  host_->send("eval\treport('still here')");
  EXPECT_EQ(next(), "ok");
  EXPECT_EQ(next(), R"(report ["still here"])");
  EXPECT_EQ(display_.windows(kTitle).size(), 1u) << "no second window opened";
}

// With a frame host listed, the top document still can't leave the page: a
// navigation there whose connection fails leaves no error page in the page's
// place, a refused address counts as a frame's, never as a click to open, and
// a popup or a blank top document is reported.
TEST_F(WebViewTest, WithFramesListedTheTopDocumentStaysThePage) {
  loaded();
  host_->send("frames\t127.0.0.1");  // nothing listens on its https port
  EXPECT_EQ(next(), "ok");
  host_->send("eval\twindow.go = 'https://127.0.0.1/pay'");
  EXPECT_EQ(next(), "ok");
  EXPECT_EQ(next(), "refused navigation https://127.0.0.1/pay");
  click(places_[1]);
  EXPECT_EQ(next(), "refused frame https://click.example/");
  host_->send("eval\treport('still here')");
  EXPECT_EQ(next(), "ok");
  EXPECT_EQ(next(), R"(report ["still here"])");
  // A popup a script opens is a new window the launcher hears of, and none opens.
  host_->send("eval\twindow.open('https://popup.example/pay')");
  EXPECT_EQ(next(), "ok");
  EXPECT_EQ(next(), "refused new-window https://popup.example/pay");
  EXPECT_EQ(display_.windows(kTitle).size(), 1u) << "no second window opened";
  // A blank top document passes as a frame's would; as it takes the page's
  // place, the host hears of it as refused and as the page's end, and its
  // reload brings the page back. Each report reaches the launcher on a
  // background task of its own, so nothing orders the two: both must come.
  host_->send("eval\twindow.go = 'about:blank'");
  EXPECT_EQ(next(), "ok");
  std::multiset<std::string> told{next(), next()};
  EXPECT_EQ(told, (std::multiset<std::string>{"refused navigation about:blank", "ended another document took its place"}));
  host_->send("reload");
  EXPECT_EQ(next(), "ok");
  EXPECT_EQ(next(), kLoaded);
}

TEST_F(WebViewTest, EndedPageProcessIsReportedEachTimeAndAReloadRecovers) {
  loaded();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto pids = webProcesses();
    ASSERT_FALSE(pids.empty()) << "no web process found";
    for (int pid : pids) kill(pid, SIGKILL);
    EXPECT_EQ(next(), "ended it crashed");
    host_->send("reload");
    EXPECT_EQ(next(), "ok");
    EXPECT_EQ(next(), kLoaded);
    EXPECT_TRUE(next().starts_with("report [\"places\""));
  }
}

// What a page can send can't take the host down: a flood of calls gets the
// extra ones refused at once, and a message past the limit or nested too
// deep is not read, yet answered, so no promise waits for ever.
TEST_F(WebViewTest, AFloodOfCallsOrAHugeOneIsRefusedAndTheHostCarriesOn) {
  loaded();
  // Past the workers' bound calls are refused at once with the busy words;
  // every call let in is answered, each with its own value.
  host_->send(
      "eval\t(async () => { let refused = 0, busy = 0, answered = 0, wrong = 0; const calls = [];"
      " for (let i = 0; i < 5000; i++) calls.push(wait(50, i).then(v => { answered++; if (v !== i) wrong++; },"
      " e => { refused++; if (e === 'The launcher is busy. Try again in a moment.') busy++; }));"
      " await Promise.all(calls); report('flood', refused > 0, answered > 0, refused === busy, wrong); })()");
  EXPECT_EQ(next(), "ok");
  EXPECT_EQ(next(60s), R"(report ["flood",true,true,true,0])");
  // The page's own script lets a call just under the limit through and
  // refuses one past it, counted in bytes.
  host_->send("eval\techo('x'.repeat(1048576 - 100)).then(v => report('under', v[0].length), e => report('under refused', String(e)))");
  EXPECT_EQ(next(), "ok");
  EXPECT_EQ(next(), R"(report ["under",1048476])");
  for (const std::string call : {"'x'.repeat(1048576)", "'\u00e9'.repeat(600 * 1024)"}) {
    host_->send("eval\techo(" + call + ").then(() => report('answered'), e => report('refused', e.message))");
    EXPECT_EQ(next(), "ok");
    EXPECT_EQ(next(), R"(report ["refused","The call is larger than the launcher reads (1 MiB)."])") << call;
  }
  // Posted past the script, too large or too deep, the host answers within a second.
  struct Case {
    std::string name, params;
  };
  for (const auto& c :
       std::vector<Case>{{"too large", "'[\"' + 'x'.repeat(2 * 1024 * 1024) + '\"]'"}, {"too deep", "'['.repeat(200) + ']'.repeat(200)"}}) {
    SCOPED_TRACE(c.name);
    host_->send(
        "eval\t(() => { const reply = window.__webview__.onReply; window.__webview__.onReply = (id, status, result) => {"
        " if (id !== 'ab12') return reply(id, status, result); window.__webview__.onReply = reply;"
        " report('answered', status, JSON.parse(result).startsWith(\"The launcher can't read that call\")); };"
        " document.dispatchEvent(new CustomEvent('__webview__', { detail: '{\"id\":\"ab12\",\"method\":\"echo\",\"params\":' + " +
        c.params + " + '}' })); })();");
    EXPECT_EQ(next(), "ok");
    EXPECT_EQ(next(1s), R"(report ["answered",1,true])");
  }
}

// A page stuck in a loop can't close its own window: its process is ended
// as a crashed one's would be, and a reload brings the page back.
TEST_F(WebViewTest, APageThatStopsAnsweringIsEndedAndComesBack) {
  loaded();
  host_->send("eval\tsetTimeout(() => { for (;;) {} }, 10)");
  EXPECT_EQ(next(), "ok");
  EXPECT_EQ(next(40s), "ended it stopped") << "a page that hangs stopped; nobody ended it on purpose";
  host_->send("reload");
  EXPECT_EQ(next(), "ok");
  EXPECT_EQ(next(), kLoaded);
}

// The folder chooser is the system's (here, with no portal on the display,
// GTK's own dialog) in the dark variant of the theme, beside a dark page; it
// answers each question once: the folder chosen, nothing when closed, and a
// second question while one is open gets nothing at once.
TEST_F(WebViewTest, TheFolderChooserIsDarkAndAnswersEachQuestionOnce) {
  loaded();
  std::filesystem::create_directories(dir_ / "my games");
  const std::string title = "Choose a folder for games";
  host_->send("choose\t" + title);
  EXPECT_EQ(next(), "ok");
  auto ids = display_.waitForWindows(title, 1);
  ASSERT_EQ(ids.size(), 1u) << "the chooser's window";
  // Its background, away from the edges, is dark grey rather than light.
  Image shot = screenshotWhen(ids[0], [](const Image& i) {
    Rgb mid = i.at(i.width / 2, i.height - 20);
    return mid.r < 0x70 && mid.g < 0x70 && mid.b < 0x70;
  });
  Rgb mid = shot.at(shot.width / 2, shot.height - 20);
  EXPECT_LT(mid.r + mid.g + mid.b, 3 * 0x70) << "the chooser is drawn dark: " << mid.r << "," << mid.g << "," << mid.b;
  keepShot(ids[0], "folder-chooser");

  // A second question while it is open: nothing, at once.
  host_->send("choose\t" + title);
  std::multiset<std::string> told{next(), next()};
  EXPECT_EQ(told, (std::multiset<std::string>{"ok", "chosen (nothing)"}));

  // The folder typed in its location field and chosen.
  display_.keys(ids[0], "ctrl+l");
  display_.xdotool({"type", "--delay", "5", dir_ / "my games/"});
  display_.keys(ids[0], "Return");
  EXPECT_EQ(next(), "chosen " + (dir_ / "my games"));
  EXPECT_TRUE(display_.waitForWindows(title, 0).empty()) << "the chooser closed";

  // Closed without a folder: nothing, once.
  host_->send("choose\t" + title);
  EXPECT_EQ(next(), "ok");
  ids = display_.waitForWindows(title, 1);
  ASSERT_EQ(ids.size(), 1u);
  display_.keys(ids[0], "Escape");
  EXPECT_EQ(next(), "chosen (nothing)");
  EXPECT_EQ(next(1500ms), "(nothing)") << "one answer only";
}

TEST_F(WebViewTest, TitleBarMovesTheWindowAndItsEdgesResizeIt) {
  loaded();
  Geometry before = display_.geometry(window_);
  auto [gx, gy] = places_[0];
  int x = before.x + gx - 200, y = before.y + gy;
  display_.xdotool({"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"});
  std::this_thread::sleep_for(300ms);  // the page asks the host to move the window
  for (int step = 1; step <= 10; ++step) {
    display_.xdotool({"mousemove", std::to_string(x + 12 * step), std::to_string(y + 3 * step)});
    std::this_thread::sleep_for(20ms);
  }
  display_.xdotool({"mouseup", "1"});
  std::this_thread::sleep_for(300ms);
  Geometry moved = display_.geometry(window_);
  EXPECT_NEAR(moved.x - before.x, 120, 4);
  EXPECT_NEAR(moved.y - before.y, 30, 4);  // the corner stays on the 800-pixel screen
  EXPECT_EQ(moved.width, before.width);

  // The bottom-right corner is the window's own resize border.
  int cx = moved.x + moved.width - 2, cy = moved.y + moved.height - 2;
  display_.xdotool({"mousemove", std::to_string(cx), std::to_string(cy), "mousedown", "1"});
  for (int step = 1; step <= 10; ++step) {
    display_.xdotool({"mousemove", std::to_string(cx - 10 * step), std::to_string(cy - 5 * step)});
    std::this_thread::sleep_for(20ms);
  }
  display_.xdotool({"mouseup", "1"});
  std::this_thread::sleep_for(300ms);
  Geometry resized = display_.geometry(window_);
  EXPECT_NEAR(resized.width, moved.width - 100, 4);
  EXPECT_NEAR(resized.height, moved.height - 50, 4);
  EXPECT_EQ(resized.x, moved.x);

  // The close button keeps its place from the right edge.
  click({resized.width - (before.width - places_[3].first), places_[3].second});
  EXPECT_EQ(next(), "closed");
  EXPECT_EQ(host_->finish(), 0);
}

}  // namespace
}  // namespace tessaron::testing
