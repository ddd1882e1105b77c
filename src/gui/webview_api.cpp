// The web view module's one exported symbol: the table of functions the
// program calls. Each entry copies what it is given and hands the work to the
// graphical module's GTK thread.
#include "gui/webview_api.h"

#include <stdio.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/web_window.h"

namespace tessaron::gui {
namespace {

const TessaronGuiApi* gui = nullptr;

void say(char* why, size_t whyLen, const std::string& text) {
  if (why != nullptr && whyLen > 0) snprintf(why, whyLen, "%s", text.c_str());
}

void callTask(void* task) { (*static_cast<std::function<void()>*>(task))(); }

void runOnGtk(std::function<void()> task) { gui->onGtk(callTask, &task, 1); }

void postToGtk(std::function<void()> task) {
  gui->onGtk(
      [](void* t) {
        std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(t));
        (*owned)();
      },
      new std::function<void()>(std::move(task)), 0);
}

void webkitVersion(unsigned* major, unsigned* minor, unsigned* micro) {
  if (major != nullptr) *major = webkit_get_major_version();
  if (minor != nullptr) *minor = webkit_get_minor_version();
  if (micro != nullptr) *micro = webkit_get_micro_version();
}

// As with the progress window, tasks queued for the GTK thread share the web
// window, so a task that runs after its end finds a gone window.
struct WebHandle {
  std::shared_ptr<WebWindow> window;
};

std::shared_ptr<WebWindow> web(void* handle) { return handle != nullptr ? static_cast<WebHandle*>(handle)->window : nullptr; }

void* webviewOpen(const TessaronWebViewOptions* options, const TessaronWebViewEvents* events, char* why, size_t whyLen) {
  if (options == nullptr || events == nullptr || options->dataDir == nullptr) {
    say(why, whyLen, "the web view was given no options");
    return nullptr;
  }
  auto window = std::make_shared<WebWindow>(*events, options->dataDir, options->debug != 0, options->automation != 0, options->gpu != 0);
  std::string reason;
  bool opened = false;
  runOnGtk([&] { opened = window->open(reason); });
  if (!opened) {
    say(why, whyLen, reason);
    runOnGtk([&] { window.reset(); });
    return nullptr;
  }
  return new WebHandle{std::move(window)};
}

// Runs `task` with the window on the GTK thread and waits; 1 when it is gone.
int onWindow(void* handle, const std::function<void(WebWindow&)>& task) {
  auto w = web(handle);
  if (!w) return 1;
  int answer = 1;
  runOnGtk([&] {
    if (w->gone()) return;
    task(*w);
    answer = 0;
  });
  return answer;
}

// Queues `task` with the window to the GTK thread; 1 when it is gone.
int queueOnWindow(void* handle, std::function<void(WebWindow&)> task) {
  auto w = web(handle);
  if (!w) return 1;
  if (w->goneNow()) return 1;
  postToGtk([w, task = std::move(task)] {
    if (!w->gone()) task(*w);
  });
  return 0;
}

int webviewAddScript(void* h, const char* script) {
  std::string s = script != nullptr ? script : "";
  return onWindow(h, [&](WebWindow& w) { w.addScript(s); });
}

int webviewLoadHtml(void* h, const char* html, const char* base) {
  std::string page = html != nullptr ? html : "", at = base != nullptr ? base : "";
  return onWindow(h, [&](WebWindow& w) { w.loadHtml(page, at); });
}

int webviewLoadUri(void* h, const char* uri) {
  std::string u = uri != nullptr ? uri : "";
  return onWindow(h, [&](WebWindow& w) { w.loadUri(u); });
}

int webviewEval(void* h, const char* script) {
  return queueOnWindow(h, [s = std::string(script != nullptr ? script : "")](WebWindow& w) { w.eval(s); });
}

int webviewDispatch(void* h, void (*fn)(void*), void* arg) {
  if (fn == nullptr) return 1;
  auto w = web(h);
  if (!w) return 1;
  if (w->goneNow()) return 1;
  // Once queued it runs, gone window or not: the caller's `arg` is freed by `fn`.
  postToGtk([w, fn, arg] { fn(arg); });
  return 0;
}

int webviewSetTitle(void* h, const char* title) {
  std::string t = title != nullptr ? title : "";
  return onWindow(h, [&](WebWindow& w) { w.setTitle(t); });
}

int webviewSetSize(void* h, int width, int height, int hint) {
  return onWindow(h, [&](WebWindow& w) { w.setSize(width, height, hint); });
}

int webviewAction(void* h, int action) {
  return queueOnWindow(h, [action](WebWindow& w) { w.act(action); });
}

int webviewRegions(void* h, double bar, const double* holes, size_t count) {
  std::vector<double> copy(holes, holes + count * 4);
  return queueOnWindow(h, [bar, copy = std::move(copy)](WebWindow& w) { w.setRegions(bar, copy); });
}

int webviewChooseFolder(void* h, const char* title, void (*chosen)(void*, const char*), void* arg) {
  if (chosen == nullptr) return 1;
  auto w = web(h);
  if (!w || w->goneNow()) return 1;
  // Once queued, `chosen` runs: with nothing when the window went meanwhile.
  postToGtk([w, t = std::string(title != nullptr ? title : ""), chosen, arg] {
    if (w->gone()) return chosen(arg, nullptr);
    w->chooseFolder(t, [chosen, arg](const char* folder) { chosen(arg, folder); });
  });
  return 0;
}

void webviewReportState(void* h) {
  queueOnWindow(h, [](WebWindow& w) { w.reportState(); });
}

int webviewRun(void* h) {
  auto w = web(h);
  if (!w || w->goneNow()) return 1;
  runOnGtk([&] { w->show(); });
  w->waitGone();
  return 0;
}

void webviewDestroy(void* h) {
  auto w = web(h);
  if (w) runOnGtk([&] { w->destroy(); });
}

void webviewFree(void* h) {
  if (h == nullptr) return;
  auto* handle = static_cast<WebHandle*>(h);
  // The last reference may be dropped only on the GTK thread.
  runOnGtk([&] {
    handle->window->destroy();
    handle->window.reset();
  });
  delete handle;
}

const char* webviewFrame(void*) { return "linux"; }

const char* webviewRuntime(void*) {
  static const std::string text = "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                                  std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version());
  return text.c_str();
}

const TessaronWebViewApi table = {
    TESSARON_WEBVIEW_API_VERSION,
    webkitVersion,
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

extern "C" __attribute__((visibility("default"))) const TessaronWebViewApi* tessaron_webview_api(const TessaronGuiApi* gui) {
  if (gui == nullptr || gui->onGtk == nullptr) return nullptr;
  tessaron::gui::gui = gui;
  return &tessaron::gui::table;
}
