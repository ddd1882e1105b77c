// The window through its table of functions, under Wine: without a runtime it
// fails with the no-runtime error; with a runtime that cannot start it fails
// at the step that broke and leaves nothing behind; with the stand-in runtime
// (fake_webview2_runtime.dll beside the test) a real window is made and the
// runtime's events reach the program as the table says.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gui/webview_api.h"
#include "gui/windows/webview2_handler.h"
#include "gui/windows/webview2_runtime.h"

namespace tessaron::gui {
namespace {

// Built from the running program's own path, so the result does not depend on the current
// directory.
std::string besideTest(const char* name) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (std::filesystem::path(self).parent_path() / name).string();
}

const TessaronWebViewApi* api() { return tessaron_webview_api(nullptr); }

// Records what the program is told, for the tests to compare afterwards. The table made from it
// carries its address, so an Events must stay where it is and outlive the window opened with it.
struct Events {
  struct Nav {
    std::string uri;
    int kind;
    bool operator==(const Nav&) const = default;
  };
  std::vector<Nav> navigations;
  // Refuses every navigation unless a test puts its own rule here.
  std::function<bool(const std::string&, int)> allow = [](const std::string&, int) { return false; };
  std::vector<std::pair<std::string, std::string>> messages;
  std::vector<int> ended;
  std::vector<std::pair<int, int>> states;  // maximized, active

  // The lambdas capture nothing, so they convert to plain C function pointers; the object comes
  // back to them as the first argument.
  TessaronWebViewEvents table() {
    return TessaronWebViewEvents{
        this,
        [](void* c, const char* source, const char* text) { static_cast<Events*>(c)->messages.emplace_back(source, text); },
        [](void* c, const char* uri, int kind) {
          auto* e = static_cast<Events*>(c);
          // Recorded before the rule is asked, so refused navigations are listed too.
          e->navigations.push_back({uri, kind});
          return e->allow(uri, kind) ? 1 : 0;
        },
        [](void* c, int reason) { static_cast<Events*>(c)->ended.push_back(reason); },
        [](void* c, int maximized, int, int active) { static_cast<Events*>(c)->states.emplace_back(maximized, active); },
    };
  }
};

// Skips the registry search and does not check the file, so that a bad library gets as far as the
// loading step. The lambda holds its own copy of the path, and the fixed version is the one the
// expected texts below contain.
void useRuntime(const std::string& dll) {
  setRuntimeFinder([dll]() -> Result<webview::webview2Runtime> { return webview::webview2Runtime{dll, "130.0.2849.1", false}; });
}

std::string dataDir() {
  auto d = std::filesystem::temp_directory_path() / "tessaron-webview2-test" / "data";
  std::filesystem::create_directories(d);
  return d.string();
}

// A null result means failure, with the reason in why. The options, the folder text and the table
// are locals that end with this call; only e lives on.
void* open(Events& e, std::string& why) {
  TessaronWebViewOptions o{nullptr, 0, 0, 0};
  std::string dir = dataDir();
  o.dataDir = dir.c_str();
  TessaronWebViewEvents t = e.table();
  char buf[512] = "";
  void* h = api()->webviewOpen(&o, &t, buf, sizeof buf);
  why = buf;
  return h;
}

// Looks the window up by its class, so the tests can inspect it without a handle from the table.
// Null means that no such window exists, which is how they check that nothing was left behind.
HWND ourWindow() { return FindWindowW(L"TessaronLauncherWindow", nullptr); }

class Window : public ::testing::Test {
 protected:
  // The finder and the environment variable belong to the whole process; without this reset a
  // failing mode would carry over into the next test.
  void TearDown() override {
    setRuntimeFinder(nullptr);
    SetEnvironmentVariableW(L"TESSARON_FAKE_WEBVIEW2", nullptr);
  }
};

TEST_F(Window, WithoutARuntimeFailsWithTheNoRuntimeError) {
  setRuntimeFinder(nullptr);
  Events e;
  std::string why;
  EXPECT_EQ(open(e, why), nullptr);
  EXPECT_TRUE(why.starts_with("the WebView2 runtime was not found: ")) << why;
  EXPECT_EQ(ourWindow(), nullptr);
}

TEST_F(Window, ARuntimeThatCannotStartFailsAtItsStepAndLeavesNothing) {
  std::string notLibrary = (std::filesystem::temp_directory_path() / "tessaron-webview2-test" / "not-a-library.dll").string();
  std::filesystem::create_directories(std::filesystem::path(notLibrary).parent_path());
  std::ofstream(notLibrary) << "plain text";
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  std::string kernel = (std::filesystem::path(system) / "kernel32.dll").string();
  struct Case {
    std::string dll;
    const wchar_t* mode;
    std::string why;
  };
  // Each row gets one step further than the last: a text file that cannot be loaded, a real system
  // library without the needed export, a start that fails at once with E_FAIL, and an environment
  // that fails with E_ACCESSDENIED. The first two texts are only beginnings, because the system's
  // own reason follows the colon.
  const Case cases[] = {
      {notLibrary, nullptr, "loading WebView2 130.0.2849.1 (" + notLibrary + "): "},
      {kernel, nullptr, "WebView2 130.0.2849.1 has no CreateWebViewEnvironmentWithOptionsInternal: "},
      {besideTest("fake_webview2_runtime.dll"), L"fail-start", "WebView2 starting: HRESULT 0x80004005"},
      {besideTest("fake_webview2_runtime.dll"), L"fail-environment", "WebView2 making the environment: HRESULT 0x80070005"},
  };
  // Counted once before the loop: a handler leaked by any row keeps the count too high from that
  // row on.
  std::size_t handlers = liveHandlers();
  for (const auto& c : cases) {
    useRuntime(c.dll);
    // Set before open, since the failure has to happen inside it. A null mode removes the
    // variable.
    SetEnvironmentVariableW(L"TESSARON_FAKE_WEBVIEW2", c.mode);
    Events e;
    std::string why;
    EXPECT_EQ(open(e, why), nullptr);
    EXPECT_TRUE(why.starts_with(c.why)) << why;
    EXPECT_EQ(ourWindow(), nullptr) << c.why;
    EXPECT_EQ(liveHandlers(), handlers) << c.why;
  }
}

// The stand-in runtime's exports.
struct Fake {
  // Windows loads a library once per process for a given path, so this is the same instance the
  // window uses, and what it recorded can be read here. It is not unloaded, which keeps the
  // numbers readable after the window has closed.
  HMODULE m = LoadLibraryW(std::filesystem::path(besideTest("fake_webview2_runtime.dll")).wstring().c_str());
  template <class F>
  F get(const char* name) {
    // The cast through void* avoids the warning g++ gives for casts between unlike function types.
    // Nothing checks F against the export, so each signature used below must match the library's.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
  }
  // True means the navigation was cancelled: the navigation test gets false for the load it allows
  // and true for the addresses it refuses.
  bool navigate(const wchar_t* uri, bool user, bool frame) {
    return get<BOOL (*)(LPCWSTR, BOOL, BOOL)>("fake_navigate")(uri, user, frame) != 0;
  }
  bool newWindow(const wchar_t* uri) { return get<BOOL (*)(LPCWSTR)>("fake_new_window")(uri) != 0; }
  void processFailed(int kind) { get<void (*)(int)>("fake_process_failed")(kind); }
  void message(const wchar_t* source, const wchar_t* text, bool isString) {
    get<void (*)(LPCWSTR, LPCWSTR, BOOL)>("fake_message")(source, text, isString);
  }
  int number(const char* what) { return get<int (*)(const char*)>("fake_number")(what); }
  std::wstring text(const char* what, int index = 0) {
    wchar_t buf[4096];
    get<void (*)(const char*, int, wchar_t*, int)>("fake_text")(what, index, buf, 4096);
    return buf;
  }
};

class Embedded : public Window {
 protected:
  void SetUp() override {
    useRuntime(besideTest("fake_webview2_runtime.dll"));
    std::string why;
    handle = open(events, why);
    ASSERT_NE(handle, nullptr) << why;
  }
  void TearDown() override {
    // When the ASSERT in SetUp fails, the test body is skipped but this still runs, hence the null
    // check. The window is freed here while events, which it reports to, still exists.
    if (handle != nullptr) api()->webviewFree(handle);
    Window::TearDown();
  }
  Events events;
  void* handle = nullptr;
  Fake fake;
};

TEST_F(Embedded, SetsTheWebViewUpForThePage) {
  EXPECT_EQ(fake.number("devtools"), FALSE);
  EXPECT_EQ(fake.number("menus"), FALSE);
  EXPECT_EQ(fake.number("statusBar"), FALSE);
  EXPECT_EQ(fake.number("hostObjects"), FALSE);
  EXPECT_EQ(fake.number("nonClient"), TRUE);
  EXPECT_STREQ(api()->webviewFrame(handle), "windows");
  EXPECT_STREQ(api()->webviewRuntime(handle), "WebView2 130.0.2849.1");
  EXPECT_EQ(fake.number("visible"), TRUE);
  // One for each event the window listens to: navigation, frame navigation, new window, message
  // and process failure. The same number has to be removed when it closes.
  EXPECT_EQ(fake.number("added"), 5);
  RECT client;
  GetClientRect(ourWindow(), &client);
  // A client rectangle starts at 0,0, so its right and bottom are the width and height the web
  // view must fill.
  EXPECT_EQ(fake.number("boundsWidth"), client.right);
  EXPECT_EQ(fake.number("boundsHeight"), client.bottom);

  EXPECT_EQ(api()->webviewAddScript(handle, "window.x = 'é';"), 0);
  EXPECT_EQ(fake.text("script"), L"window.x = 'é';");
  EXPECT_EQ(api()->webviewSetTitle(handle, "Tessaron — Launcher"), 0);
  wchar_t title[64];
  GetWindowTextW(ourWindow(), title, 64);
  EXPECT_EQ(std::wstring(title), L"Tessaron — Launcher");
}

TEST_F(Embedded, TellsTheProgramEveryNavigationAndCancelsWhatItRefuses) {
  events.allow = [](const std::string& uri, int) { return uri == "tessaron-launcher://page/" || uri == "about:blank"; };
  ASSERT_EQ(api()->webviewLoadHtml(handle, "<p>Crème</p>", "tessaron-launcher://page/"), 0);
  EXPECT_EQ(fake.text("page"), L"<p>Crème</p>");

  // The page given as text starts as a data: address and is told by the address it was given with.
  EXPECT_FALSE(fake.navigate(L"data:text/html;charset=utf-8;base64,PHA+", false, false));
  EXPECT_TRUE(fake.navigate(L"https://www.example.com/", true, false));
  // A later data: address is no load of the host's.
  EXPECT_TRUE(fake.navigate(L"data:text/html,<p>x</p>", false, false));
  EXPECT_TRUE(fake.navigate(L"https://checkout.example/pay", false, true));
  EXPECT_TRUE(fake.newWindow(L"https://www.example.com/news"));
  using Nav = Events::Nav;
  // Comparing the whole list fixes order, kinds and count at once. The page's address, which the
  // rule allows, appears twice, the second time as TOP_ANSWER; each refused address appears once.
  const std::vector<Nav> want = {
      {"tessaron-launcher://page/", TESSARON_NAVIGATION_SCRIPT},   {"tessaron-launcher://page/", TESSARON_NAVIGATION_TOP_ANSWER},
      {"https://www.example.com/", TESSARON_NAVIGATION_USER},      {"data:text/html,<p>x</p>", TESSARON_NAVIGATION_SCRIPT},
      {"https://checkout.example/pay", TESSARON_NAVIGATION_FRAME}, {"https://www.example.com/news", TESSARON_NAVIGATION_NEW_WINDOW},
  };
  EXPECT_EQ(events.navigations, want);
}

TEST_F(Embedded, PassesThePagesStringMessagesOnly) {
  fake.message(L"about:blank", L"{\"id\":\"1\",\"method\":\"morvaleState\"}", true);
  // Not a string message: the single entry expected below shows that it is dropped, not passed on
  // as empty text.
  fake.message(L"about:blank", L"", false);
  ASSERT_EQ(events.messages.size(), 1u);
  EXPECT_EQ(events.messages[0].first, "about:blank");
  EXPECT_EQ(events.messages[0].second, "{\"id\":\"1\",\"method\":\"morvaleState\"}");
}

TEST_F(Embedded, ReportsThePagesProcessAndEndsWithTheBrowsers) {
  fake.processFailed(1);  // the page's process exited
  fake.processFailed(2);  // it stopped answering
  fake.processFailed(6);  // the GPU process: nothing for the program
  EXPECT_EQ(events.ended, (std::vector<int>{TESSARON_ENDED_CRASHED, TESSARON_ENDED_STOPPED}));
  // This happens before the loop starts, so webviewRun must notice that the end has already come
  // and return 2 instead of waiting. Afterwards the handle still answers, but running it again or
  // evaluating a script gives 1.
  fake.processFailed(0);  // the browser process exited
  EXPECT_EQ(api()->webviewRun(handle), 2);
  EXPECT_EQ(ourWindow(), nullptr);
  EXPECT_EQ(fake.number("closed"), 1);
  EXPECT_EQ(fake.number("removed"), 5);
  EXPECT_EQ(api()->webviewRun(handle), 1);
  EXPECT_EQ(api()->webviewEval(handle, "late()"), 1);
}

TEST_F(Embedded, OtherThreadsWorkThroughTheWindowsQueueInOrder) {
  // The window belongs to the main thread, which runs its loop below, while this thread makes the
  // calls. A waiting call here needs that loop, so the same steps made before webviewRun with a
  // join in between would hang.
  std::thread other([&] {
    EXPECT_EQ(api()->webviewEval(handle, "first()"), 0);
    EXPECT_EQ(api()->webviewEval(handle, "second()"), 0);
    EXPECT_EQ(api()->webviewSetSize(handle, 960, 600, 3), 0);  // waits for the window's thread
    int ran = 0;
    EXPECT_EQ(api()->webviewDispatch(
                  handle, [](void* n) { ++*static_cast<int*>(n); }, &ran),
              0);
    api()->webviewDestroy(handle);
    // Once destroy was asked for, new work is refused with 1; the count of two evals below
    // confirms that this script never reached the runtime.
    EXPECT_EQ(api()->webviewEval(handle, "too late()"), 1);
  });
  // 0 is the ending the program asked for, unlike the 2 given when the browser process is gone.
  EXPECT_EQ(api()->webviewRun(handle), 0);
  other.join();
  EXPECT_EQ(fake.number("evals"), 2);
  EXPECT_EQ(fake.text("eval", 0), L"first()");
  EXPECT_EQ(fake.text("eval", 1), L"second()");
  EXPECT_EQ(ourWindow(), nullptr);
}

// The title bar's actions and the state the page is told, with the window's
// loop running. A waiting call, made twice, lets the system commands an
// action posted be handled before the next step.
bool displayMaximizes() {
  // Tries a plain system window first, so that a display unable to maximize anything skips the
  // test instead of failing it.
  HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(probe, SW_MAXIMIZE);
  bool zoomed = IsZoomed(probe) != 0;
  DestroyWindow(probe);
  return zoomed;
}

TEST_F(Embedded, MaximizeTwiceMaximizesThenRestoresAndTheStateFollows) {
  if (!displayMaximizes()) GTEST_SKIP() << "this display does not maximize windows";
  HWND w = ourWindow();
  // Written by the other thread and read only after the join, so they need no lock. zoomedTwice
  // starts at the value that fails.
  bool zoomedOnce = false, zoomedTwice = true;
  std::thread other([&] {
    auto settle = [&] {
      api()->webviewSetTitle(handle, "a");
      api()->webviewSetTitle(handle, "b");
    };
    // Wine on a bare X display carries a maximize or restore out a moment
    // after the call: each state is waited for, up to three seconds.
    auto within = [&](bool zoomed) {
      for (int i = 0; i < 60 && (IsZoomed(w) != 0) != zoomed; ++i) {
        settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      // Gives the state now, not whether the wait succeeded: within(false) has worked when it
      // returns false.
      return IsZoomed(w) != 0;
    };
    // Asked for before the first maximize, so that the list of states begins with one that is not
    // maximized.
    api()->webviewReportState(handle);
    EXPECT_EQ(api()->webviewAction(handle, TESSARON_MAXIMIZE), 0);
    settle();
    zoomedOnce = within(true);
    EXPECT_EQ(api()->webviewAction(handle, TESSARON_MAXIMIZE), 0);
    settle();
    zoomedTwice = within(false);
    settle();
    // On a maximized window a resize from the top does nothing; here it only must not fail.
    EXPECT_EQ(api()->webviewAction(handle, TESSARON_RESIZE_TOP), 0);
    api()->webviewDestroy(handle);
    EXPECT_EQ(api()->webviewSetTitle(handle, "closed"), 1);
  });
  EXPECT_EQ(api()->webviewRun(handle), 0);
  other.join();
  // Without a window manager Wine may take a maximize back a moment later;
  // where it stayed, the second press restored it.
  if (zoomedOnce) {
    EXPECT_FALSE(zoomedTwice);
  }
  ASSERT_FALSE(events.states.empty());
  EXPECT_EQ(events.states.front().first, 0);
  bool sawMaximized = false;
  for (const auto& s : events.states) sawMaximized = sawMaximized || s.first == 1;
  // Expected even where zoomedOnce is false: a maximize that was taken back again must still have
  // been reported.
  EXPECT_TRUE(sawMaximized);
  EXPECT_EQ(events.states.back().first, 0);
}

TEST_F(Embedded, AFixedSizeTakesAwayTheResizableBorderAndMaximizeButton) {
  HWND w = ourWindow();
  // The last argument 3 fixes the size and 0 makes it resizable again; the test goes through both,
  // since the styles must come back as well as go.
  ASSERT_EQ(api()->webviewSetSize(handle, 960, 600, 3), 0);
  LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);
  ASSERT_EQ(api()->webviewSetSize(handle, 960, 600, 0), 0);
  style = GetWindowLongPtrW(w, GWL_STYLE);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), WS_THICKFRAME | WS_MAXIMIZEBOX);
  RECT client;
  GetClientRect(w, &client);
  // The size asked for is that of the client area, so the borders, which change with the style,
  // are not part of it.
  EXPECT_EQ(client.right, 960);
  EXPECT_EQ(client.bottom, 600);
}

TEST_F(Embedded, TheFramelessClientAreaReachesTheTopEdge) {
  HWND w = ourWindow();
  RECT outer;
  GetWindowRect(w, &outer);
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  // The client area's first row is the window's first row, so no system title bar is left above
  // the page.
  EXPECT_EQ(origin.y, outer.top);
  EXPECT_GT(origin.x, outer.left);  // the side borders stay
}

}  // namespace
}  // namespace tessaron::gui
