/*
 * Drives the launcher's window through a table of functions: calls go out with the window's
 * handle, and events come back to static functions that get the Impl as their context. State
 * shared with the window's thread sits in Impl under one mutex, which is let go before the module
 * is called, since its events take the same mutex. Pages go through load, which arms the
 * navigation guard first. A page's message passes from onMessage to a worker, and the answer
 * returns as a script. Destroy marks the view closed; the handle is freed once the last holder of
 * the Impl lets go.
 */
#include "webview/web_view.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "common/text.h"
#include "platform/files.h"
#include "webview/call_workers.h"
#include "webview/page_script.h"

namespace tessaron::webview {
namespace {

const Error& closedError() {
  static const Error e = Error::make("the window is closed");
  return e;
}

// Launcher code never runs on the window's thread: each callback gets a task.
template <class F>
void inBackground(F f) {
  // Detached, so nothing waits for the task or learns that it ended: `f` must own all it uses,
  // which is why callers capture copies of the callback and its data.
  std::thread(std::move(f)).detach();
}

Status makeFolder(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(platform::fsPath(dir), ec);
  if (ec) return failure(Error::make("the web view's folder: " + ec.message()));
#ifndef _WIN32
  // Runs for a folder that was there before as well, so one with wider permissions is narrowed to
  // its owner. Parent folders made on the way keep the default mode.
  if (::chmod(dir.c_str(), 0700) != 0) return failure(Error::make(std::string("the web view's folder: ") + std::strerror(errno)));
#endif
  return {};
}

}  // namespace

Status checkPage(std::string_view html) {
  // Its size as UTF-16: characters outside the basic plane take two units;
  // a byte that is not UTF-8 becomes one replacement character.
  std::size_t units = 0;
  bool zero = false;
  for (std::size_t i = 0; i < html.size();) {
    auto [r, n] = decodeRune(html, i);
    // A zero is refused because load hands the text over as a C string, which would end at it.
    if (r == 0) zero = true;
    units += r >= 0x10000 ? 2 : 1;
    i += n;
  }
  // One more unit for the terminating zero. A page of one ASCII letter and one emoji has 1 + 2
  // units, so (3 + 1) * 2 = 8 bytes; the longest page accepted has 1048575 units, exactly 2097152
  // bytes.
  std::size_t bytes = (units + 1) * 2;
  if (zero || bytes > kPageLimit)
    return failure(Error::make(fmt::format("the page can't be given to WebView2 ({} bytes; its limit is {})", bytes, kPageLimit)));
  return {};
}

// Held by shared_ptr because queued calls take a share through shared_from_this: the handle can
// outlive the WebView until the last of them has finished.
struct WebView::Impl : std::enable_shared_from_this<WebView::Impl> {
  struct Page {
    bool html = true;
    std::string text;  // the page, or its address
  };

  const TessaronWebViewApi* api = nullptr;
  void* handle = nullptr;
  std::string runtime;

  // Guards the fields below it. `api`, `handle` and `runtime` are set in New before the view is
  // handed out and only read afterwards, so they are used without it.
  mutable std::mutex mu;
  bool closed = false;
  std::function<void(const Navigation&)> left;
  std::function<void(EndReason)> ended;
  std::optional<Page> page;
  std::map<std::string, Function> bindings;
  std::vector<std::string> frames;
  PolicyGuard guard;
  webview::WindowState state;
  bool stateSaid = false;
  std::function<void(const webview::WindowState&)> stateFn;

  ~Impl() {
    // Null when webviewOpen failed: New then drops the Impl with nothing to free.
    if (handle != nullptr) api->webviewFree(handle);
  }

  bool isClosed() const {
    std::lock_guard g(mu);
    return closed;
  }

  Status load(const Page& p) {
    {
      std::lock_guard g(mu);
      if (closed) return failure(closedError());
      // Armed before the load starts, because onNavigation may be asked about it on the window's
      // thread before the load call has returned. The guard expects kPageAddress for a page given
      // as text, the address itself otherwise.
      guard.arm(p.html ? kPageAddress : p.text);
    }
    int answer = p.html ? api->webviewLoadHtml(handle, p.text.c_str(), kPageAddress) : api->webviewLoadUri(handle, p.text.c_str());
    if (answer != 0) {
      std::lock_guard g(mu);
      guard.top.armed = false;
      return failure(Error::make("the web view is closed"));
    }
    return {};
  }

  void report(const std::string& uri, Kind kind) {
    std::lock_guard g(mu);
    if (!left || closed) return;
    inBackground([fn = left, nav = Navigation{uri, kind}] { fn(nav); });
  }

  // --- events from the window's thread

  static Impl* of(void* context) { return static_cast<Impl*>(context); }

  static void onMessage(void* context, const char* source, const char* text) {
    Impl* self = of(context);
    if (!messageFromPage(source)) return;
    // No call of the page's comes near the limit; a larger message (counted
    // here once it has crossed whole into the launcher) is not read, and
    // neither is one nested too deep: either is answered with an error, so
    // the page's promise settles.
    std::string_view message = text;
    auto call = message.size() > kMessageLimit ? Result<bridgeCall>(failure(Error::make("the call is larger than 1 MiB")))
                                               : parseBridgeCall(message);
    if (!call) {
      // Without a readable id there is no promise to address, so such a message is dropped.
      if (auto id = leadingCallID(message))
        self->api->webviewEval(self->handle,
                               bridgeReply(*id, 1, jsonEscape("The launcher can't read that call: " + call.error().text())).c_str());
      return;
    }
    Function f;
    {
      std::lock_guard g(self->mu);
      auto it = self->bindings.find(call->method);
      if (it == self->bindings.end() || self->closed) return;
      // Copied so that the host function runs without `mu`; it may then call back into the view,
      // which takes the same mutex.
      f = it->second;
    }
    // Kept apart because the task below moves `call` away, while the busy reply still needs its
    // id.
    std::string id = call->id;
    // The view may be destroyed while the call waits or runs. The captured share keeps the Impl
    // and its handle, and the closed check afterwards drops an answer that no page is left to
    // take.
    bool queued = CallWorkers::shared().push([self = self->shared_from_this(), f = std::move(f), call = std::move(*call)] {
      Answer a = answerCall(f, call.params);
      if (!self->isClosed()) self->api->webviewEval(self->handle, bridgeReply(call.id, a.status, a.result).c_str());
    });
    if (!queued) self->api->webviewEval(self->handle, bridgeReply(id, 1, "\"The launcher is busy. Try again in a moment.\"").c_str());
  }

  static int onNavigation(void* context, const char* uri, int kind) {
    Impl* self = of(context);
    std::string address = uri;
    Decision d;
    {
      std::lock_guard g(self->mu);
      d = self->guard.decide(self->frames, address, static_cast<PolicyEvent>(kind));
    }
    // Only refused navigations are reported, and as a background task: the window's thread gets
    // its 1 or 0 without waiting for the callback.
    if (!d.allow) self->report(address, d.kind);
    return d.allow ? 1 : 0;
  }

  static void onEnded(void* context, int reason) {
    Impl* self = of(context);
    std::lock_guard g(self->mu);
    if (!self->ended || self->closed) return;
    inBackground([fn = self->ended, r = static_cast<EndReason>(reason)] { fn(r); });
  }

  static void onState(void* context, int maximized, int fullscreen, int active) {
    Impl* self = of(context);
    webview::WindowState now{maximized != 0, fullscreen != 0, active != 0};
    std::lock_guard g(self->mu);
    bool changed = stateChanged(self->state, self->stateSaid, now);
    self->state = webview::WindowState{now.Maximized, false, now.Active};
    self->stateSaid = true;
    if (!changed || !self->stateFn || self->closed) return;
    inBackground([fn = self->stateFn, now = self->state] { fn(now); });
  }
};

Result<std::unique_ptr<WebView>> WebView::New(const TessaronWebViewApi* api, const Options& options) {
  if (auto made = makeFolder(options.dataDir); !made) return failure(made.error());
  auto impl = std::make_shared<Impl>();
  impl->api = api;
  // The context is a bare pointer that holds no share, so events may come only while something
  // else keeps the Impl alive.
  TessaronWebViewEvents events{impl.get(), Impl::onMessage, Impl::onNavigation, Impl::onEnded, Impl::onState};
  TessaronWebViewOptions o{options.dataDir.c_str(), options.debug ? 1 : 0, options.automation ? 1 : 0, options.gpu ? 1 : 0};
  char why[512] = "";
  impl->handle = api->webviewOpen(&o, &events, why, sizeof why);
  if (impl->handle == nullptr) return failure(Error::make(std::string("making the window: ") + (why[0] ? why : "no reason given")));
  if (const char* runtime = api->webviewRuntime(impl->handle)) impl->runtime = runtime;
  std::unique_ptr<WebView> view(new WebView(impl));
  if (api->webviewAddScript(impl->handle, std::string(pageScript()).c_str()) != 0) {
    view->Destroy();
    return failure(Error::make("adding a script: the window is closed"));
  }
  return view;
}

WebView::~WebView() { Destroy(); }

const std::string& WebView::Runtime() const { return impl_->runtime; }

Status WebView::SetTitle(const std::string& title) {
  if (impl_->isClosed() || impl_->api->webviewSetTitle(impl_->handle, title.c_str()) != 0) return failure(closedError());
  return {};
}

Status WebView::SetSize(int width, int height, Hint hint) {
  if (impl_->isClosed() || impl_->api->webviewSetSize(impl_->handle, width, height, static_cast<int>(hint)) != 0)
    return failure(closedError());
  return {};
}

Status WebView::SetHTML(const std::string& html, const std::optional<std::string>& first) {
  if (auto ok = checkPage(html); !ok) return ok;
  Impl::Page p{true, html};
  {
    std::lock_guard g(impl_->mu);
    impl_->page = p;
  }
  // A first load past the limit loads the page itself, which asks for what it lacks.
  if (first && checkPage(*first)) return impl_->load(Impl::Page{true, *first});
  return impl_->load(p);
}

Status WebView::Navigate(const std::string& url) {
  Impl::Page p{false, url};
  {
    std::lock_guard g(impl_->mu);
    impl_->page = p;
  }
  return impl_->load(p);
}

Status WebView::Reload() {
  std::optional<Impl::Page> p;
  {
    std::lock_guard g(impl_->mu);
    if (impl_->closed) return {};
    // Copied out, because load takes `mu` itself and one thread can't lock a std::mutex twice.
    p = impl_->page;
  }
  if (p) (void)impl_->load(*p);
  return {};
}

Status WebView::Show(const std::string& html) {
  if (auto ok = checkPage(html); !ok) return ok;
  return impl_->load(Impl::Page{true, html});
}

Status WebView::Bind(const std::string& name, Function function) {
  {
    std::lock_guard g(impl_->mu);
    if (impl_->bindings.contains(name)) return failure(Error::make(quote(name) + " is bound already"));
    // Stored before the page gets its script, so the first call made through the new name already
    // finds its function in onMessage.
    impl_->bindings.emplace(name, std::move(function));
    if (impl_->closed) return failure(closedError());
  }
  if (impl_->api->webviewAddScript(impl_->handle, bridgeBindScript({name}).c_str()) != 0) return failure(closedError());
  impl_->api->webviewEval(impl_->handle, bindNowScript(name).c_str());
  return {};
}

void WebView::Eval(const std::string& script) {
  if (!impl_->isClosed()) impl_->api->webviewEval(impl_->handle, script.c_str());
}

bool WebView::Dispatch(std::function<void()> f) {
  if (impl_->isClosed()) return false;
  // The module takes a plain function and a pointer, so the callable moves to the heap. Either
  // `run` frees it after running it, or the lines below do when the module refuses it, never both.
  auto* task = new std::function<void()>(std::move(f));
  auto run = [](void* arg) {
    std::unique_ptr<std::function<void()>> t(static_cast<std::function<void()>*>(arg));
    (*t)();
  };
  if (impl_->api->webviewDispatch(impl_->handle, run, task) != 0) {
    delete task;
    return false;
  }
  return true;
}

void WebView::Guard(std::function<void(const Navigation&)> callback) {
  std::lock_guard g(impl_->mu);
  impl_->left = std::move(callback);
}

void WebView::Ended(std::function<void(EndReason)> callback) {
  std::lock_guard g(impl_->mu);
  impl_->ended = std::move(callback);
}

Status WebView::Frames(std::vector<std::string> hosts) {
  std::lock_guard g(impl_->mu);
  impl_->frames = std::move(hosts);
  return {};
}

Status WebView::ChooseFolder(const std::string& title, std::function<void(std::optional<std::string>)> chosen) {
  if (impl_->isClosed()) return failure(Error::make("the web view is closed"));
  using Chosen = std::function<void(std::optional<std::string>)>;
  auto* held = new Chosen(std::move(chosen));
  auto answer = [](void* arg, const char* folder) {
    std::unique_ptr<Chosen> fn(static_cast<Chosen*>(arg));
    // A null folder means nothing was chosen. The text is copied before the task starts, so the
    // task doesn't rely on the module's pointer lasting.
    std::optional<std::string> got = folder != nullptr ? std::optional<std::string>(folder) : std::nullopt;
    inBackground([fn = std::move(*fn), got = std::move(got)] { fn(got); });
  };
  if (impl_->api->webviewChooseFolder(impl_->handle, title.c_str(), answer, held) != 0) {
    delete held;
    return failure(Error::make("the web view is closed"));
  }
  return {};
}

std::string WebView::Frame() const {
  const char* frame = impl_->api->webviewFrame(impl_->handle);
  return frame != nullptr ? frame : "";
}

Status WebView::WindowAction(std::string_view action) {
  if (Frame().empty()) return failure(Error::make("the window has the system's title bar"));
  auto a = windowAction(action);
  if (!a) return failure(a.error());
  if (!impl_->isClosed()) impl_->api->webviewAction(impl_->handle, static_cast<int>(*a));
  return {};
}

bool WebView::Present() {
  if (impl_->isClosed()) return false;
  return impl_->api->webviewAction(impl_->handle, TESSARON_PRESENT) == 0;
}

void WebView::TitleRegions(double bar, const std::vector<Rect>& holes) {
  std::vector<double> flat;
  flat.reserve(holes.size() * 4);
  // Four numbers a rectangle, but the count passed on is of rectangles: two holes give 8 numbers
  // and a count of 2.
  for (const auto& r : holes) flat.insert(flat.end(), {r.X, r.Y, r.W, r.H});
  if (!impl_->isClosed()) impl_->api->webviewRegions(impl_->handle, bar, flat.data(), holes.size());
}

void WebView::WindowState(std::function<void(const webview::WindowState&)> callback) {
  {
    std::lock_guard g(impl_->mu);
    impl_->stateFn = std::move(callback);
    // Forgets that a state was told, so the report asked for below reaches the new callback even
    // when nothing has changed.
    impl_->stateSaid = false;
    if (impl_->closed) return;
  }
  // Called after `mu` is let go, since onState takes it to deliver the report.
  impl_->api->webviewReportState(impl_->handle);
}

webview::WindowState WebView::CurrentWindowState() const {
  std::lock_guard g(impl_->mu);
  return impl_->state;
}

Status WebView::Run() {
  if (impl_->isClosed()) return failure(closedError());
  int answer = impl_->api->webviewRun(impl_->handle);
  // 2 stands for a browser process that ended, which a caller can tell from an ordinary close; any
  // other answer but 0 is given as a closed window.
  if (answer == 2) return failure(ErrBrowserEnded);
  if (answer != 0) return failure(closedError());
  return {};
}

void WebView::Terminate() { impl_->api->webviewDestroy(impl_->handle); }

void WebView::Destroy() {
  {
    std::lock_guard g(impl_->mu);
    if (impl_->closed) return;
    // Set before the window goes, so events raised by its end find the view closed and start no
    // callback. The handle is freed only with the Impl, so a call that passed its closed check
    // just before still has a handle to use.
    impl_->closed = true;
  }
  impl_->api->webviewDestroy(impl_->handle);
}

}  // namespace tessaron::webview
