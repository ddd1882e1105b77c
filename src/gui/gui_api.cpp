// The module's one exported symbol: the table of functions the program calls.
// Each entry copies what it is given and hands the work to the GTK thread.
#include "gui/gui_api.h"

#include <stdio.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "gui/gui_thread.h"
#include "gui/message_box.h"
#include "gui/progress_window.h"
#include "gui/web_window.h"

namespace tessaron::gui {
namespace {

void say(char* why, size_t whyLen, const std::string& text) {
  if (why != nullptr && whyLen > 0) snprintf(why, whyLen, "%s", text.c_str());
}

int start(char* why, size_t whyLen) {
  std::string reason;
  if (startGtk(reason)) return 0;
  say(why, whyLen, reason);
  return 1;
}

void showMessageBox(const char* title, const char* text) { messageBox(title != nullptr ? title : "", text != nullptr ? text : ""); }

// A handle shares the window with tasks still queued for the GTK thread, so a
// late task finds a closed window rather than freed memory.
struct Handle {
  std::shared_ptr<ProgressWindow> window;
};

void* progressOpen(const TessaronProgressLine* first, TessaronStopFn stop, void* context, char* why, size_t whyLen) {
  if (!gtkRunning()) {
    say(why, whyLen, "GTK did not start");
    return nullptr;
  }
  auto window = std::make_shared<ProgressWindow>(copyLine(first), stop, context);
  bool opened = false;
  runOnGtk([&] { opened = window->open(); });
  if (!opened) {
    say(why, whyLen, "GTK could not make the progress window");
    runOnGtk([&] { window.reset(); });
    return nullptr;
  }
  return new Handle{std::move(window)};
}

void progressShow(void* handle, const TessaronProgressLine* line) {
  if (handle == nullptr) return;
  const auto& window = static_cast<Handle*>(handle)->window;
  if (window->offer(copyLine(line))) postToGtk([window] { window->showOffered(); });
}

int progressPresent(void* handle) {
  if (handle == nullptr) return 0;
  bool there = false;
  runOnGtk([&] { there = static_cast<Handle*>(handle)->window->present(); });
  return there ? 1 : 0;
}

void progressClose(void* handle) {
  if (handle == nullptr) return;
  auto* h = static_cast<Handle*>(handle);
  // The last reference may be dropped only on the GTK thread: the window's
  // destructor touches GTK.
  runOnGtk([&] {
    h->window->close();
    h->window.reset();
  });
  delete h;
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
  if (!gtkRunning()) {
    say(why, whyLen, "GTK did not start");
    return nullptr;
  }
  if (options == nullptr || events == nullptr || options->dataDir == nullptr) {
    say(why, whyLen, "the web view was given no options");
    return nullptr;
  }
  auto window = std::make_shared<WebWindow>(*events, options->dataDir, options->debug != 0);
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

const TessaronGuiApi table = {
    TESSARON_GUI_API_VERSION,
    start,
    showMessageBox,
    progressOpen,
    progressShow,
    progressPresent,
    progressClose,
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
};

}  // namespace
}  // namespace tessaron::gui

extern "C" __attribute__((visibility("default"))) const TessaronGuiApi* tessaron_gui_api(void) { return &tessaron::gui::table; }
