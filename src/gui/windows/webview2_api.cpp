// The web view table on Windows: the launcher's window over WebView2, linked
// into the program. The window lives on the thread that opens it; each entry
// runs its work there, at once when called there, else through the window's
// queue, waiting for an answer where the table asks for one.
#include <cstdio>
#include <memory>
#include <string>

#include "gui/webview_api.h"
#include "gui/windows/webview2_runtime.h"
#include "gui/windows/webview2_window.h"

namespace tessaron::gui {
namespace {

void say(char* why, size_t whyLen, const std::string& text) {
  if (why != nullptr && whyLen > 0) std::snprintf(why, whyLen, "%s", text.c_str());
}

// The handle shares the window with the tasks queued for it, so a task that
// runs after the handle was freed still finds it.
struct WebHandle {
  std::shared_ptr<WebView2Window> window;
};

std::shared_ptr<WebView2Window> web(void* handle) { return handle != nullptr ? static_cast<WebHandle*>(handle)->window : nullptr; }

// The runtime's version as numbers: its first three parts.
void runtimeVersion(unsigned* major, unsigned* minor, unsigned* micro) {
  unsigned parts[3] = {0, 0, 0};
  if (auto r = findRuntime()) std::sscanf(r->Version.c_str(), "%u.%u.%u", &parts[0], &parts[1], &parts[2]);
  if (major != nullptr) *major = parts[0];
  if (minor != nullptr) *minor = parts[1];
  if (micro != nullptr) *micro = parts[2];
}

void* webviewOpen(const TessaronWebViewOptions* options, const TessaronWebViewEvents* events, char* why, size_t whyLen) {
  if (options == nullptr || events == nullptr || options->dataDir == nullptr) {
    say(why, whyLen, "the web view was given no options");
    return nullptr;
  }
  auto window = std::make_shared<WebView2Window>(*events, options->dataDir, options->debug != 0);
  std::string reason;
  if (!window->open(reason)) {
    window->silence();
    say(why, whyLen, reason);
    return nullptr;
  }
  return new WebHandle{std::move(window)};
}

// Runs `task` on the window's thread and waits: 0, or 1 when the window is
// gone or the task failed.
template <class F>
int waitFor(void* handle, F task) {
  auto w = web(handle);
  if (!w) return 1;
  bool ok = false;
  if (!w->onThread([&] { ok = task(*w); })) return 1;
  return ok ? 0 : 1;
}

template <class F>
int queue(void* handle, F task) {
  auto w = web(handle);
  if (!w) return 1;
  std::weak_ptr<WebView2Window> weak = w;
  return w->dispatch([weak, task = std::move(task)] {
    if (auto alive = weak.lock(); alive && !alive->goneNow()) task(*alive);
  })
             ? 0
             : 1;
}

int webviewAddScript(void* h, const char* script) {
  std::string s = script != nullptr ? script : "";
  return waitFor(h, [&](WebView2Window& w) { return w.addScript(s); });
}

int webviewLoadHtml(void* h, const char* html, const char* base) {
  std::string page = html != nullptr ? html : "", at = base != nullptr ? base : "";
  return waitFor(h, [&](WebView2Window& w) { return w.loadHtml(page, at); });
}

int webviewLoadUri(void* h, const char* uri) {
  std::string u = uri != nullptr ? uri : "";
  return waitFor(h, [&](WebView2Window& w) { return w.loadUri(u); });
}

int webviewEval(void* h, const char* script) {
  return queue(h, [s = std::string(script != nullptr ? script : "")](WebView2Window& w) { w.eval(s); });
}

int webviewDispatch(void* h, void (*fn)(void*), void* arg) {
  if (fn == nullptr) return 1;
  auto w = web(h);
  if (!w) return 1;
  // Once queued it runs, gone window or not: the caller's `arg` is freed by `fn`.
  return w->dispatch([fn, arg] { fn(arg); }, [fn, arg] { fn(arg); }) ? 0 : 1;
}

int webviewSetTitle(void* h, const char* title) {
  std::string t = title != nullptr ? title : "";
  return waitFor(h, [&](WebView2Window& w) { return w.setTitle(t); });
}

int webviewSetSize(void* h, int width, int height, int hint) {
  return waitFor(h, [&](WebView2Window& w) {
    w.setSize(width, height, hint);
    return true;
  });
}

int webviewAction(void* h, int action) {
  return queue(h, [action](WebView2Window& w) { w.act(action); });
}

int webviewChooseFolder(void* h, const char* title, void (*chosen)(void*, const char*), void* arg) {
  if (chosen == nullptr) return 1;
  auto w = web(h);
  if (!w) return 1;
  std::weak_ptr<WebView2Window> weak = w;
  // Once queued, `chosen` runs: with nothing when the window went meanwhile.
  return w->dispatch([weak, t = std::string(title != nullptr ? title : ""), chosen, arg] {
    auto alive = weak.lock();
    if (!alive || alive->goneNow()) return chosen(arg, nullptr);
    alive->chooseFolder(t, [chosen, arg](const char* folder) { chosen(arg, folder); });
  })
             ? 0
             : 1;
}

void webviewReportState(void* h) {
  queue(h, [](WebView2Window& w) { w.reportState(); });
}

int webviewRun(void* h) {
  auto w = web(h);
  return w ? w->run() : 1;
}

void webviewDestroy(void* h) {
  auto w = web(h);
  if (!w) return;
  w->silence();
  // Waits, so nothing of the window runs for the program afterwards; a gone
  // window (Run has returned) needs no wait.
  w->onThread([&] { w->destroy(); });
}

void webviewFree(void* h) {
  if (h == nullptr) return;
  webviewDestroy(h);
  delete static_cast<WebHandle*>(h);
}

// The page's drag region comes from its style sheet (the web view's
// non-client regions), so the regions the page reports are not needed.
int webviewRegions(void* h, double, const double*, size_t) {
  auto w = web(h);
  return !w || w->goneNow() ? 1 : 0;
}

const char* webviewFrame(void* h) {
  auto w = web(h);
  return w && w->frameless() ? "windows" : "";
}

const char* webviewRuntime(void* h) {
  auto w = web(h);
  return w ? w->runtimeText().c_str() : "WebView2";
}

const TessaronWebViewApi table = {
    TESSARON_WEBVIEW_API_VERSION,
    runtimeVersion,
    webviewOpen,
    webviewAddScript,
    webviewLoadHtml,
    webviewLoadUri,
    webviewEval,
    webviewDispatch,
    webviewSetTitle,
    webviewSetSize,
    webviewAction,
    webviewReportState,
    webviewRun,
    webviewDestroy,
    webviewFree,
    webviewRegions,
    webviewFrame,
    webviewRuntime,
    webviewChooseFolder,
};

}  // namespace
}  // namespace tessaron::gui

// The graphical module's table is not needed: the window has its own thread.
extern "C" const TessaronWebViewApi* tessaron_webview_api(const TessaronGuiApi*) { return &tessaron::gui::table; }
