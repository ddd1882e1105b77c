/*
 * Runs one native window with a WebView2 page inside it, and passes the page's events to the
 * program's callbacks. open loads the runtime, makes the window and pumps messages until the
 * asynchronous creation of the web view has answered; run then reads messages until the window is
 * destroyed. Other threads reach the window through dispatch, whose queue is guarded by mu_
 * together with the flag that says the window is gone. WM_DESTROY is the one way down: it closes
 * the web view, drops waiting tasks, releases the COM objects and ends run.
 */
#include "gui/windows/webview2_window.h"

#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <chrono>
#include <condition_variable>
#include <map>

#include "gui/windows/webview2_frame.h"
#include "gui/windows/webview2_runtime.h"
#include "gui/windows/webview2_text.h"
#include "gui/windows/wide_text.h"

namespace tessaron::gui {
namespace {

constexpr const wchar_t* kClassName = L"TessaronLauncherWindow";
constexpr const char* kEntryPoint = "CreateWebViewEnvironmentWithOptionsInternal";

// The windows made by this module and the view each belongs to, bound on the
// window's first message.
std::mutex windowsMu;
// Callers hold windowsMu while they use the returned map.
std::map<HWND, WebView2Window*>& windows() {
  static std::map<HWND, WebView2Window*> m;
  return m;
}

// Null for a window not bound yet or already destroyed; proc then leaves the message to Windows.
WebView2Window* viewOf(HWND hwnd) {
  std::lock_guard g(windowsMu);
  auto it = windows().find(hwnd);
  return it == windows().end() ? nullptr : it->second;
}

std::string lastError() { return systemMessage(GetLastError()); }

// A wait written like 1m0s or 10s.
std::string waitText(DWORD ms) {
  // Whole seconds, the rest cut off: 60000 gives 1m0s, 90500 gives 1m30s and 10000 gives 10s.
  DWORD s = ms / 1000;
  return s >= 60 ? std::to_string(s / 60) + "m" + std::to_string(s % 60) + "s" : std::to_string(s) + "s";
}

// Looks a function up by name, so that the program still starts on a Windows whose user32 lacks
// it. The result is null there, and each caller has its own fallback.
template <class F>
F user32(const char* name) {
  HMODULE m = GetModuleHandleW(L"user32.dll");
  return m != nullptr ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

// Which edges of `monitor` hold an auto-hidden taskbar, when the shell says.
Edges autoHiddenEdges(const RECT& monitor) {
  Edges e{};
  using AppBarFn = UINT_PTR(WINAPI*)(DWORD, APPBARDATA*);
  HMODULE shell = LoadLibraryW(L"shell32.dll");
  auto f = shell != nullptr ? reinterpret_cast<AppBarFn>(reinterpret_cast<void*>(GetProcAddress(shell, "SHAppBarMessage"))) : nullptr;
  // Without the function no edge counts as hidden.
  if (f == nullptr) return e;
  constexpr DWORD kGetAutoHideBarEx = 11;
  for (UINT edge = 0; edge < 4; ++edge) {  // ABE_LEFT, ABE_TOP, ABE_RIGHT, ABE_BOTTOM
    APPBARDATA d{};
    d.cbSize = sizeof d;
    d.uEdge = edge;
    d.rc = monitor;
    e[edge] = f(kGetAutoHideBarEx, &d) != 0;
  }
  return e;
}

}  // namespace

WebView2Window::WebView2Window(const TessaronWebViewEvents& events, std::string dataDir, bool debug)
    : events_(events), dataDir_(std::move(dataDir)), debug_(debug) {}

WebView2Window::~WebView2Window() {
  // releaseAll empties own_ after releasing, so a handler is not released twice when the window
  // was destroyed first.
  for (Handler* h : own_) handlerRelease(h);
}

// Keeps the reference makeHandler starts with until releaseAll or the destructor gives it up. The
// returned pointer is borrowed: a caller must not release it.
Handler* WebView2Window::own(const GUID* iid, HandlerFn fn) {
  Handler* h = makeHandler(iid, std::move(fn));
  own_.push_back(h);
  return h;
}

// Each step needs the one before it, and `why` is filled on every failure. The calling thread
// becomes the window's thread: its COM apartment, its window and its messages all belong together,
// so run must later be called on this same thread.
bool WebView2Window::open(std::string& why) {
  auto runtime = findRuntime();
  if (!runtime) {
    why = runtime.error().text();
    return false;
  }
  runtimeText_ = "WebView2 " + runtime->Version;
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) {
    why = hresultText("CoInitializeEx", hr);
    return false;
  }
  auto path = exactWide(runtime->DLL);
  // The altered search path makes Windows look for the DLL's own dependencies in the DLL's folder
  // instead of the program's. It needs a full path to work.
  dll_ = path ? LoadLibraryExW(path->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) : nullptr;
  if (dll_ == nullptr) {
    why = "loading WebView2 " + runtime->Version + " (" + runtime->DLL + "): " + lastError();
    return false;
  }
  create_ = reinterpret_cast<wv2::CreateEnvironmentFn>(reinterpret_cast<void*>(GetProcAddress(dll_, kEntryPoint)));
  if (create_ == nullptr) {
    why = "WebView2 " + runtime->Version + " has no " + kEntryPoint + ": " + lastError();
    return false;
  }
  thread_ = GetCurrentThreadId();
  if (!makeWindow(why)) return false;
  if (!embed(why)) {
    // The window already exists here, so it is destroyed rather than just forgotten; WM_DESTROY
    // then also cleans up whatever part of the web view was made.
    destroy();
    return false;
  }
  return true;
}

bool WebView2Window::makeWindow(std::string& why) {
  using DpiContextFn = BOOL(WINAPI*)(HANDLE);
  // Done before the window is made, because a window takes its DPI awareness at creation.
  if (auto f = user32<DpiContextFn>("SetProcessDpiAwarenessContext")) f(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = module;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  wc.hIconSm = wc.hIcon;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  wc.lpszClassName = kClassName;
  // A second window in the same process finds the class registered already, which is no failure.
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    why = "registering the window's class: " + lastError();
    return false;
  }
  // `this` travels as the creation parameter to proc, which sets hwnd_ during this call. The
  // messages Windows sends before the call returns therefore already find their view, and `made`
  // only tells success from failure. The window starts hidden; run shows it.
  HWND made = CreateWindowExW(0, kClassName, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                              nullptr, module, this);
  if (made == nullptr) {
    why = "making the window: " + lastError();
    return false;
  }
  return true;
}

// Makes the web view in two asynchronous steps: create_ answers environmentDone, which asks for
// the controller, which answers controllerDone. Both answers arrive as messages on this thread, so
// pump has to read messages while waiting. Only then are settings, events and size applied. On
// failure the caller destroys the window, which releases whatever was stored by then.
bool WebView2Window::embed(std::string& why) {
  // The handlers hold a weak pointer, so they neither keep the window alive nor touch it once it
  // is deleted. This needs the object to be owned by a shared_ptr.
  std::weak_ptr<WebView2Window> self = weak_from_this();
  // Shared with the handlers, which the runtime may still hold after a wait
  // here ran out.
  struct Progress {
    bool finished = false;
    std::string failed;
  };
  auto progress = std::make_shared<Progress>();
  Handler* controllerDone = own(&wv2::kIID_ControllerCompleted, [self, progress](void* first, void* second) {
    // Set first, so that every way out of this handler ends the wait.
    progress->finished = true;
    auto w = self.lock();
    if (!w) return;
    auto* controller = static_cast<wv2::ICoreWebView2Controller*>(second);
    HRESULT hr = resultOf(first);
    if (FAILED(hr) || controller == nullptr) {
      progress->failed = hresultText("making the controller", FAILED(hr) ? hr : E_POINTER);
      return;
    }
    // An answer that comes after the window closed has no owner left: closeController has already
    // run, so the new controller is closed right here.
    if (w->goneNow()) {
      controller->Close();
      return;
    }
    // The argument is only lent for the length of the call, so keeping it takes a reference of our
    // own, given back in releaseAll. The view got below comes with its reference already counted.
    controller->AddRef();
    w->controller_ = controller;
    hr = controller->get_CoreWebView2(&w->view_);
    if (FAILED(hr) || w->view_ == nullptr) progress->failed = hresultText("getting the web view", FAILED(hr) ? hr : E_POINTER);
  });
  Handler* environmentDone = own(&wv2::kIID_EnvironmentCompleted, [self, progress, controllerDone](void* first, void* second) {
    auto w = self.lock();
    if (!w) return;
    auto* env = static_cast<wv2::ICoreWebView2Environment*>(second);
    HRESULT hr = resultOf(first);
    if (FAILED(hr) || env == nullptr) {
      progress->failed = hresultText("making the environment", FAILED(hr) ? hr : E_POINTER);
      // Finished is set here only on failure. After success the wait goes on until controllerDone
      // answers.
      progress->finished = true;
      return;
    }
    // Nothing needs to be marked finished, since pump itself notices a closed window. The check
    // also guards controllerDone, a plain pointer that releaseAll may have released by then.
    if (w->goneNow()) return;
    env->AddRef();
    w->env_ = env;
    hr = env->CreateCoreWebView2Controller(w->hwnd_, asUnknown(controllerDone));
    if (FAILED(hr)) {
      progress->failed = hresultText("asking for the controller", hr);
      progress->finished = true;
    }
  });

  auto folder = exactWide(dataDir_);
  if (!folder) {
    why = "the web view's folder is not text";
    return false;
  }
  HRESULT hr = create_(1, 0, folder->c_str(), nullptr, asUnknown(environmentDone));
  if (FAILED(hr)) {
    why = hresultText("starting", hr);
    return false;
  }
  // The longest wait is one minute, reported as "no answer in 1m0s".
  if (auto err = pump([&] { return progress->finished; }, 60000)) {
    why = "WebView2 never made its web view: " + *err;
    return false;
  }
  if (!progress->failed.empty()) {
    why = progress->failed;
    return false;
  }

  wv2::ICoreWebView2Settings* settings = nullptr;
  hr = view_->get_Settings(&settings);
  if (FAILED(hr) || settings == nullptr) {
    why = hresultText("reading the settings", FAILED(hr) ? hr : E_POINTER);
    return false;
  }
  // Pairs each setter with the words for its error, so one loop applies them all and stops at the
  // first that fails. Developer tools and context menus follow debug_; the other two are always
  // off.
  struct Setting {
    const char* words;
    HRESULT (STDMETHODCALLTYPE wv2::ICoreWebView2Settings::*put)(BOOL);
    BOOL value;
  };
  const Setting wanted[] = {
      {"devtools", &wv2::ICoreWebView2Settings::put_AreDevToolsEnabled, debug_ ? TRUE : FALSE},
      {"context menus", &wv2::ICoreWebView2Settings::put_AreDefaultContextMenusEnabled, debug_ ? TRUE : FALSE},
      {"status bar", &wv2::ICoreWebView2Settings::put_IsStatusBarEnabled, FALSE},
      {"host objects", &wv2::ICoreWebView2Settings::put_AreHostObjectsAllowed, FALSE},
  };
  for (const auto& s : wanted) {
    hr = (settings->*s.put)(s.value);
    if (FAILED(hr)) {
      settings->Release();
      why = hresultText(std::string("setting the ") + s.words, hr);
      return false;
    }
  }
  // The page's own title bar needs the web view's non-client regions: where
  // the runtime lacks them, the window keeps the system's title bar.
  wv2::ICoreWebView2Settings9* settings9 = nullptr;
  if (SUCCEEDED(settings->QueryInterface(wv2::kIID_Settings9, reinterpret_cast<void**>(&settings9))) && settings9 != nullptr) {
    // Stays false when the interface is missing or refuses, and everything that depends on a
    // page-drawn title bar tests this flag.
    frameless_ = SUCCEEDED(settings9->put_IsNonClientRegionSupportEnabled(TRUE));
    settings9->Release();
  }
  settings->Release();

  if (!registerEvents(why)) return false;
  UINT32 pid = 0;
  // If this fails the id stays unset and waitForBrowser has nothing to wait for; the window works
  // all the same.
  if (SUCCEEDED(view_->get_BrowserProcessId(&pid))) browserPID_ = pid;
  // The frame was computed at creation, before frameless_ was known. SWP_FRAMECHANGED makes
  // Windows send WM_NCCALCSIZE again, and this time shapeClient answers it. Position, size and
  // order stay as they are.
  if (frameless_) SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Earlier WM_SIZE messages found no controller, so the web view gets its first bounds here,
  // before it is shown.
  resize();
  hr = controller_->put_IsVisible(TRUE);
  if (FAILED(hr)) {
    why = hresultText("showing the web view", hr);
    return false;
  }
  return true;
}

// Connects the page's events to the on... methods below. Each success leaves its removal in
// tokens_, so when a later one fails, closeController still takes back those already added.
bool WebView2Window::registerEvents(std::string& why) {
  std::weak_ptr<WebView2Window> self = weak_from_this();
  // Wraps a method as a handler function: it drops the sender, and does nothing once the window
  // object is gone.
  auto on = [self](auto method) {
    return [self, method](void*, void* args) {
      if (auto w = self.lock()) method(*w, args);
    };
  };
  struct Registration {
    const GUID* iid;
    HandlerFn fn;
    HRESULT (STDMETHODCALLTYPE wv2::ICoreWebView2::*add)(IUnknown*, wv2::EventToken*);
    HRESULT (STDMETHODCALLTYPE wv2::ICoreWebView2::*remove)(wv2::EventToken);
  };
  using wv2::ICoreWebView2;
  Registration all[] = {
      {&wv2::kIID_NavigationStarting, on([](WebView2Window& w, void* a) {
         // The same method and interface id serve the top document and frames; the last argument
         // tells them apart.
         w.onNavigationStarting(static_cast<wv2::ICoreWebView2NavigationStartingEventArgs*>(a), false);
       }),
       &ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting},
      {&wv2::kIID_NavigationStarting,
       on([](WebView2Window& w, void* a) { w.onNavigationStarting(static_cast<wv2::ICoreWebView2NavigationStartingEventArgs*>(a), true); }),
       &ICoreWebView2::add_FrameNavigationStarting, &ICoreWebView2::remove_FrameNavigationStarting},
      {&wv2::kIID_NewWindowRequested,
       on([](WebView2Window& w, void* a) { w.onNewWindow(static_cast<wv2::ICoreWebView2NewWindowRequestedEventArgs*>(a)); }),
       &ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested},
      {&wv2::kIID_ProcessFailed,
       on([](WebView2Window& w, void* a) { w.onProcessFailed(static_cast<wv2::ICoreWebView2ProcessFailedEventArgs*>(a)); }),
       &ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed},
      {&wv2::kIID_WebMessageReceived,
       on([](WebView2Window& w, void* a) { w.onMessage(static_cast<wv2::ICoreWebView2WebMessageReceivedEventArgs*>(a)); }),
       &ICoreWebView2::add_WebMessageReceived, &ICoreWebView2::remove_WebMessageReceived},
  };
  for (auto& r : all) {
    wv2::EventToken token{};
    HRESULT hr = (view_->*r.add)(asUnknown(own(r.iid, std::move(r.fn))), &token);
    if (FAILED(hr)) {
      why = hresultText("adding a handler", hr);
      return false;
    }
    // The token is known only after adding, so it is stored with its matching remove call. The
    // view is passed in at removal instead of being captured.
    tokens_.push_back([remove = r.remove, token](ICoreWebView2* v) { (v->*remove)(token); });
  }
  return true;
}

// Reads the thread's messages until `done` holds, and returns nothing on success or the reason it
// stopped. Since `done` is tested first, an answer that has arrived counts even if the time is up.
// Other messages are dispatched meanwhile, so tasks may run and the window may be destroyed inside
// this call: callers must not rely on view_ or hwnd_ being unchanged unless it succeeded.
std::optional<std::string> WebView2Window::pump(const std::function<bool()>& done, DWORD waitMs) {
  // The timer's messages wake the reading of messages to look at the clock.
  // It is the thread's, so it outlives a window destroyed meanwhile.
  UINT_PTR timer = SetTimer(nullptr, 0, 100, nullptr);
  // A steady clock, so a change of the system time neither shortens nor stretches the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  std::optional<std::string> failure;
  while (!done()) {
    if (goneNow()) {
      failure = "the window closed";
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      failure = "no answer in " + waitText(waitMs);
      break;
    }
    MSG msg;
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1) {
      failure = "reading the window's messages: " + lastError();
      break;
    }
    if (got == 0) {
      // The outer loop must see the quit message too.
      PostQuitMessage(static_cast<int>(msg.wParam));
      // GetMessageW has taken the quit message off the queue; once posted again it also ends run's
      // loop.
      failure = "the window closed";
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (timer != 0) KillTimer(nullptr, timer);
  return failure;
}

// True before the window is made as well as after it is destroyed.
bool WebView2Window::goneNow() const {
  std::lock_guard g(mu_);
  return gone_ || hwnd_ == nullptr;
}

// Queues a task from any thread and wakes the window with a message. False means that neither
// function will be called; after true, the task is run, or dropped when the window is destroyed
// first.
bool WebView2Window::dispatch(std::function<void()> run, std::function<void()> drop) {
  std::lock_guard g(mu_);
  if (gone_ || hwnd_ == nullptr) return false;
  queue_.push_back(Task{std::move(run), std::move(drop)});
  // Posted while mu_ is held, so runQueue cannot take the task in between and pop_back removes
  // exactly the one just added.
  if (!PostMessageW(hwnd_, kRunQueue, 0, 0)) {
    queue_.pop_back();
    return false;
  }
  return true;
}

// Runs `f` on the window's thread and returns once it has run, or false if the window went first.
// On the window's thread it is called directly, since waiting there would block the very loop that
// has to run it. A caller on another thread must not hold a lock that `f`, or a task queued before
// it, needs.
bool WebView2Window::onThread(const std::function<void()>& f) {
  if (onWindowThread()) {
    if (goneNow()) return false;
    f();
    return true;
  }
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false, ran = false;
  };
  auto wait = std::make_shared<Wait>();
  // Used by both endings of the task. Without the drop ending, a caller would wait forever on a
  // window destroyed before its turn.
  auto finish = [wait](bool ran) {
    std::lock_guard g(wait->mu);
    wait->done = true;
    wait->ran = ran;
    wait->cv.notify_all();
  };
  if (!dispatch(
          [f, finish] {
            f();
            finish(true);
          },
          [finish] { finish(false); }))
    return false;
  std::unique_lock g(wait->mu);
  // The condition is tested before sleeping, so a task that finished earlier is not missed.
  wait->cv.wait(g, [&] { return wait->done; });
  return wait->ran;
}

// One task at a time, so a task that pumps messages itself (adding a script)
// leaves the rest in order for the next reading.
void WebView2Window::runQueue() {
  for (;;) {
    Task t;
    {
      std::lock_guard g(mu_);
      if (queue_.empty()) return;
      t = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run without mu_, so a task may call dispatch or destroy the window. In the latter case
    // dropQueue has emptied the queue and the loop ends.
    if (t.run) t.run();
  }
}

void WebView2Window::dropQueue() {
  std::deque<Task> left;
  {
    std::lock_guard g(mu_);
    // Taken out under the lock but called outside it, so a drop function may use dispatch again;
    // gone_ is already set by then, so that gives false.
    left.swap(queue_);
  }
  for (auto& t : left)
    if (t.drop) t.drop();
}

// Waits for WebView2's answer, so that a page loaded afterwards is sure to have the script. Has to
// be called on the window's thread, because pump reads that thread's messages.
bool WebView2Window::addScript(const std::string& script) {
  if (view_ == nullptr || controllerClosed_) return false;
  auto text = exactWide(script);
  if (!text) return false;
  struct Answer {
    bool finished = false, ok = true;
  };
  // Shared with the handler: an answer that comes after the ten seconds writes here and not into a
  // stack frame that has ended.
  auto answer = std::make_shared<Answer>();
  Handler* h = makeHandler(&wv2::kIID_AddScriptCompleted, [answer](void* first, void*) {
    answer->ok = SUCCEEDED(resultOf(first));
    answer->finished = true;
  });
  HRESULT hr = view_->AddScriptToExecuteOnDocumentCreated(text->c_str(), asUnknown(h));
  // When the call itself fails no answer will come, so the wait is skipped. pump returns a reason
  // on failure, hence the negation. view_ is not used after this, as it may be released during the
  // wait.
  bool ok = SUCCEEDED(hr) && !pump([&] { return answer->finished; }, 10000) && answer->ok;
  handlerRelease(h);
  return ok;
}

bool WebView2Window::loadHtml(const std::string& html, const std::string& base) {
  if (view_ == nullptr || controllerClosed_) return false;
  auto text = exactWide(html);
  if (!text) return false;
  // Set before the call, so that onNavigationStarting finds the base address when the navigation
  // begins; undone if it never does.
  htmlPending_ = true;
  pendingBase_ = base;
  if (FAILED(view_->NavigateToString(text->c_str()))) {
    htmlPending_ = false;
    return false;
  }
  return true;
}

// True means that the navigation was accepted, not that the page loaded; onNavigationStarting can
// still cancel it.
bool WebView2Window::loadUri(const std::string& uri) {
  if (view_ == nullptr || controllerClosed_) return false;
  auto text = exactWide(uri);
  return text && SUCCEEDED(view_->Navigate(text->c_str()));
}

void WebView2Window::eval(const std::string& script) {
  if (view_ == nullptr || controllerClosed_) return;
  auto text = exactWide(script);
  if (!text) return;
  // An empty function: the script's result is not wanted.
  Handler* h = makeHandler(&wv2::kIID_ExecuteScriptCompleted, {});
  view_->ExecuteScript(text->c_str(), asUnknown(h));
  handlerRelease(h);  // the web view keeps its own reference while it needs one
}

bool WebView2Window::setTitle(const std::string& title) {
  auto text = exactWide(title);
  return hwnd_ != nullptr && text && SetWindowTextW(hwnd_, text->c_str());
}

UINT WebView2Window::dpi() const {
  using DpiFn = UINT(WINAPI*)(HWND);
  static const auto f = user32<DpiFn>("GetDpiForWindow");
  UINT d = f != nullptr && hwnd_ != nullptr ? f(hwnd_) : 0;
  // 96 is Windows' value for 100 percent scaling, used when the function is missing or there is no
  // window yet.
  return d != 0 ? d : 96;
}

// The size of the whole window for a given content size. The borders come from the window's
// current style, so a change of style has to be made first.
SIZE WebView2Window::outerSize(int width, int height) const {
  using AdjustFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = user32<AdjustFn>("AdjustWindowRectExForDpi");
  UINT d = dpi();
  SIZE inner = scaledSize(width, height, d);
  // The rectangle grows outwards from the content at 0,0, so left and top turn negative. With -8,
  // -31, 808 and 608 the result is 816 by 639, or 816 by 608 when the top is set to 0.
  RECT r{0, 0, inner.cx, inner.cy};
  auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
  if (adjustForDpi != nullptr) {
    adjustForDpi(&r, style, FALSE, 0, d);
  } else {
    AdjustWindowRectEx(&r, style, FALSE, 0);
  }
  // The page draws the title bar: only the side and bottom borders add.
  if (frameless_) r.top = 0;
  return SIZE{r.right - r.left, r.bottom - r.top};
}

void WebView2Window::setSize(int width, int height, int hint) {
  if (hwnd_ == nullptr) return;
  // Hints 1 and 2 only record the smallest and largest content size. They are kept unscaled and
  // converted at each WM_GETMINMAXINFO, so they follow the window to a monitor with another DPI.
  if (hint == 1 || hint == 2) {
    (hint == 1 ? minW_ : maxW_) = width;
    (hint == 1 ? minH_ : maxH_) = height;
    return;
  }
  auto style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
  // Hint 3 fixes the size by taking away the sizing border and the maximize box; any other hint
  // gives them back. The style is written before outerSize reads it.
  style = hint == 3 ? style & ~static_cast<LONG_PTR>(WS_THICKFRAME | WS_MAXIMIZEBOX) : style | WS_THICKFRAME | WS_MAXIMIZEBOX;
  SetWindowLongPtrW(hwnd_, GWL_STYLE, style);
  SIZE outer = outerSize(width, height);
  SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// Does what a title bar would do, for a page that draws its own. Commands are posted, not sent, so
// this returns to its caller before the window changes or closes.
void WebView2Window::act(int action) {
  if (hwnd_ == nullptr) return;
  bool maximized = IsZoomed(hwnd_) != 0;
  switch (action) {
    case TESSARON_MINIMIZE:
      PostMessageW(hwnd_, WM_SYSCOMMAND, SC_MINIMIZE, 0);
      return;
    case TESSARON_MAXIMIZE:
      PostMessageW(hwnd_, WM_SYSCOMMAND, maximized ? SC_RESTORE : SC_MAXIMIZE, 0);
      return;
    case TESSARON_CLOSE:
      PostMessageW(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);
      return;
    case TESSARON_PRESENT:
      if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
      SetForegroundWindow(hwnd_);
      return;
    default:
      break;
  }
  // Only the top edge and corners are needed: shapeClient gives the page the top border, while the
  // system keeps the other three sides.
  WPARAM hit = action == TESSARON_RESIZE_TOP         ? HTTOP
               : action == TESSARON_RESIZE_TOP_LEFT  ? HTTOPLEFT
               : action == TESSARON_RESIZE_TOP_RIGHT ? HTTOPRIGHT
               : action == TESSARON_MOVE             ? HTCAPTION
                                                     : HTNOWHERE;
  // A maximized window can be moved but not resized.
  if (hit == HTNOWHERE || (hit != HTCAPTION && maximized)) return;
  POINT p;
  if (!GetCursorPos(&p)) return;
  // The system's own sizing (or moving) starts as if the border was pressed.
  ReleaseCapture();
  // The shorts keep negative coordinates, found on a monitor left of or above the main one: x = -5
  // is packed as 0xFFFB and read back as -5.
  PostMessageW(hwnd_, WM_NCLBUTTONDOWN, hit, MAKELPARAM(static_cast<short>(p.x), static_cast<short>(p.y)));
}

// Calls `chosen` exactly once, with null when the dialog was cancelled or anything failed. The
// path is valid only during that call. Show returns when the dialog closes, and messages are
// handled meanwhile.
void WebView2Window::chooseFolder(const std::string& title, const std::function<void(const char*)>& chosen) {
  IFileOpenDialog* dialog = nullptr;
  std::string folder;
  if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)))) {
    DWORD options = 0;
    // The existing options are read first so that the new ones add to them.
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog->SetTitle(wide(title).c_str());
    IShellItem* item = nullptr;
    if (SUCCEEDED(dialog->Show(hwnd_)) && SUCCEEDED(dialog->GetResult(&item))) {
      PWSTR path = nullptr;
      if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
        folder = narrow(path);
        CoTaskMemFree(path);
      }
      item->Release();
    }
    dialog->Release();
  }
  chosen(folder.empty() ? nullptr : folder.c_str());
}

// Tells a page with its own title bar whether the window is maximized and active, so it can draw
// itself to match. With the system's title bar nothing is reported.
void WebView2Window::reportState() {
  if (!frameless_ || hwnd_ == nullptr || !live() || events_.state == nullptr) return;
  events_.state(events_.context, IsZoomed(hwnd_) ? 1 : 0, 0, active_ ? 1 : 0);
}

// Returns 0 after a normal end, 2 when the browser process had exited, and 1 when called on the
// wrong thread, without a window, or when reading messages failed.
int WebView2Window::run() {
  if (!onWindowThread() || goneNow()) return 1;
  // WM_DESTROY posts a quit message only while this is set. A window destroyed during a failed
  // open therefore leaves no stray quit message for a later loop.
  running_ = true;
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);
  MSG msg;
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  running_ = false;
  std::lock_guard g(mu_);
  return browser_ ? 2 : got == 0 ? 0 : 1;
}

void WebView2Window::destroy() {
  if (hwnd_ != nullptr && IsWindow(hwnd_)) DestroyWindow(hwnd_);  // WM_DESTROY does the rest
}

void WebView2Window::resize() {
  if (controller_ == nullptr || controllerClosed_ || hwnd_ == nullptr) return;
  RECT r;
  if (GetClientRect(hwnd_, &r)) controller_->put_Bounds(r);
}

// Runs its work once. The flag is set first, so that messages handled during Close find it and
// leave the controller alone.
void WebView2Window::closeController() {
  if (controllerClosed_) return;
  controllerClosed_ = true;
  // Handlers are removed while the view still works, before Close shuts it down.
  if (view_ != nullptr)
    for (auto& remove : tokens_) remove(view_);
  tokens_.clear();
  if (controller_ != nullptr) controller_->Close();
}

// Called after closeController. The pointers become null so that later calls such as eval stop at
// their checks. Releasing a handler gives up only this window's reference; WebView2 may still hold
// its own.
void WebView2Window::releaseAll() {
  if (view_ != nullptr) view_->Release();
  if (controller_ != nullptr) controller_->Release();
  if (env_ != nullptr) env_->Release();
  view_ = nullptr;
  controller_ = nullptr;
  env_ = nullptr;
  for (Handler* h : own_) handlerRelease(h);
  own_.clear();
}

// The browser process keeps the web view's folder open; the next start may
// want it, so the end waits a little for that process.
void WebView2Window::waitForBrowser() {
  if (browserPID_ == 0) return;
  // SYNCHRONIZE is the one right needed for waiting. Null usually means that the process has
  // already ended.
  HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, browserPID_);
  if (p == nullptr) return;
  // At most three seconds, so a browser process that hangs cannot keep the program open.
  WaitForSingleObject(p, 3000);
  CloseHandle(p);
}

// Answers WM_NCCALCSIZE for a window whose page draws the title bar. The first rectangle comes in
// as the window and goes out as its client area.
void WebView2Window::shapeClient(NCCALCSIZE_PARAMS* p) {
  // Saved because the default handling overwrites it. A window at 100,100 to 900,700 might become
  // 108,131 to 892,692; with the top put back, the page gets 108,100 to 892,692.
  LONG top = p->rgrc[0].top;
  DefWindowProcW(hwnd_, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(p));
  if (!IsZoomed(hwnd_)) {
    // The client area reaches the top edge; the other resize borders stay.
    p->rgrc[0].top = top;
    return;
  }
  // A maximized window reaches past the monitor by its borders, so restoring the top would push
  // the title bar off the screen. The client area is taken from the monitor instead; if that
  // cannot be read, the default result stands.
  HMONITOR m = MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (m == nullptr || !GetMonitorInfoW(m, &mi)) return;
  p->rgrc[0] = maximizedClient(mi.rcWork, mi.rcMonitor, autoHiddenEdges(mi.rcMonitor));
}

void WebView2Window::onNavigationStarting(wv2::ICoreWebView2NavigationStartingEventArgs* args, bool frame) {
  if (args == nullptr) return;
  LPWSTR raw = nullptr;
  std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? takeText(raw) : std::string();
  // Refusal is the default: without a live window or a callback the navigation is cancelled.
  bool allow = false;
  if (live() && events_.navigation != nullptr) {
    if (frame) {
      allow = events_.navigation(events_.context, uri.c_str(), TESSARON_NAVIGATION_FRAME) != 0;
    } else {
      // The page given as text arrives as a data: address; the program knows
      // it by the address it was given with.
      if (htmlPending_ && uri.starts_with("data:text/html")) {
        // Used up by the first match, so a later data: address is judged as what it is.
        htmlPending_ = false;
        uri = pendingBase_;
      }
      BOOL user = FALSE;
      args->get_IsUserInitiated(&user);
      // Asked as a navigation, then, being the top document's for certain, as its answer.
      allow = events_.navigation(events_.context, uri.c_str(), user ? TESSARON_NAVIGATION_USER : TESSARON_NAVIGATION_SCRIPT) != 0 &&
              events_.navigation(events_.context, uri.c_str(), TESSARON_NAVIGATION_TOP_ANSWER) != 0;
    }
  }
  if (!allow) args->put_Cancel(TRUE);
}

void WebView2Window::onNewWindow(wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
  if (args == nullptr) return;
  // Marked handled before anything can return; the callback's answer is ignored, it is only told
  // the address.
  args->put_Handled(TRUE);  // no window opens, whatever the program says
  LPWSTR raw = nullptr;
  std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? takeText(raw) : std::string();
  if (live() && events_.navigation != nullptr) events_.navigation(events_.context, uri.c_str(), TESSARON_NAVIGATION_NEW_WINDOW);
}

void WebView2Window::onProcessFailed(wv2::ICoreWebView2ProcessFailedEventArgs* args) {
  int kind = -1;
  if (args == nullptr || FAILED(args->get_ProcessFailedKind(&kind))) return;
  switch (kind) {
    case wv2::kBrowserProcessExited: {
      {
        std::lock_guard g(mu_);
        // Makes run return 2. Locked because run reads it under mu_.
        browser_ = true;
      }
      // Posted, so that the window is not destroyed, and the view released, while WebView2 is
      // still inside this handler.
      if (hwnd_ != nullptr) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
      return;
    }
    case wv2::kRenderProcessExited:
      // Only the page's process ended: the window stays open and the program decides what follows.
      if (live() && events_.ended != nullptr) events_.ended(events_.context, TESSARON_ENDED_CRASHED);
      return;
    case wv2::kRenderProcessUnresponsive:
      if (live() && events_.ended != nullptr) events_.ended(events_.context, TESSARON_ENDED_STOPPED);
      return;
    default:
      return;
  }
}

// Hands the page's string to the program with the address it came from, so the program can judge
// the sender. Both texts last only for the callback.
void WebView2Window::onMessage(wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (args == nullptr || !live() || events_.message == nullptr) return;
  LPWSTR rawSource = nullptr, rawText = nullptr;
  std::string source = SUCCEEDED(args->get_Source(&rawSource)) ? takeText(rawSource) : std::string();
  // A message that is not a string is none of the page's calls.
  if (FAILED(args->TryGetWebMessageAsString(&rawText)) || rawText == nullptr) return;
  std::string text = takeText(rawText);
  events_.message(events_.context, source.c_str(), text.c_str());
}

LRESULT CALLBACK WebView2Window::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The first message to carry the creation parameter. Those before it, such as WM_GETMINMAXINFO,
  // find no view and get the default handling.
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    auto* w = static_cast<WebView2Window*>(cs->lpCreateParams);
    if (w != nullptr) {
      w->hwnd_ = hwnd;
      std::lock_guard g(windowsMu);
      windows()[hwnd] = w;
    }
  }
  WebView2Window* w = viewOf(hwnd);
  if (w == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  return w->handle(msg, wp, lp);
}

LRESULT WebView2Window::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    // The order matters. The web view is closed while its window still exists; gone_ is set before
    // the queue is dropped, so no task can slip in afterwards and wait forever; the objects are
    // released last, and then the browser process can end and be waited for.
    case WM_DESTROY: {
      closeController();
      // Kept because hwnd_ is cleared before the map entry is erased. Messages after this one,
      // such as WM_NCDESTROY, find no view.
      HWND self = hwnd_;
      {
        std::lock_guard g(mu_);
        gone_ = true;
        hwnd_ = nullptr;
      }
      {
        std::lock_guard g(windowsMu);
        windows().erase(self);
      }
      dropQueue();
      releaseAll();
      waitForBrowser();
      if (running_) PostQuitMessage(0);
      return 0;
    }
    case WM_MOVE:
      // The web view places its own popups on the screen and cannot see its parent move.
      if (controller_ != nullptr && !controllerClosed_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_SIZE:
      resize();
      reportState();
      return 0;
    case WM_ACTIVATE:
      active_ = LOWORD(wp) != WA_INACTIVE;
      // Activation gives the keyboard to the outer window; this passes it on to the page.
      if (active_ && controller_ != nullptr && !controllerClosed_) controller_->MoveFocus(wv2::kFocusProgrammatic);
      reportState();
      break;
    case WM_CLOSE:
      DestroyWindow(hwnd_);
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      // A limit counts only when both its numbers are above zero; otherwise the values Windows
      // filled in remain.
      if (minW_ > 0 && minH_ > 0) {
        SIZE s = outerSize(minW_, minH_);
        info->ptMinTrackSize = POINT{s.cx, s.cy};
      }
      if (maxW_ > 0 && maxH_ > 0) {
        SIZE s = outerSize(maxW_, maxH_);
        info->ptMaxTrackSize = POINT{s.cx, s.cy};
        // Limits the maximized size too, not just dragging.
        info->ptMaxSize = POINT{s.cx, s.cy};
      }
      return 0;
    }
    case WM_TIMER:
      return 0;
    case WM_NCCALCSIZE:
      // Only with a non-zero wp does lp point to NCCALCSIZE_PARAMS; otherwise it is a plain
      // rectangle, left to the default handling.
      if (frameless_ && wp != 0) {
        shapeClient(reinterpret_cast<NCCALCSIZE_PARAMS*>(lp));
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      // Windows suggests a rectangle already scaled for the new DPI. The resulting WM_SIZE resizes
      // the web view.
      const auto* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case kRunQueue:
      // One message may run several tasks; the messages posted for the others then find the queue
      // empty.
      runQueue();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace tessaron::gui
