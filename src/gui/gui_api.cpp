// The module's one exported symbol: the table of functions the program calls.
// Each entry copies what it is given and hands the work to the GTK thread.
#include "gui/gui_api.h"

#include <stdio.h>

#include <functional>
#include <memory>
#include <string>

#include "gui/desktop_notice.h"
#include "gui/gui_thread.h"
#include "gui/message_box.h"
#include "gui/progress_window.h"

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

void onGtk(void (*fn)(void*), void* arg, int wait) {
  if (fn == nullptr) return;
  if (wait != 0) {
    runOnGtk([&] { fn(arg); });
  } else {
    postToGtk([fn, arg] { fn(arg); });
  }
}

void onDisplayLost(void (*fn)(void*), void* arg) { setDisplayLost(fn, arg); }

int notify(const char* title, const char* body, const char* game, char* why, size_t whyLen) {
  std::string reason;
  if (showNotice(title != nullptr ? title : "", body != nullptr ? body : "", game != nullptr ? game : "", reason)) return 0;
  say(why, whyLen, reason);
  return 1;
}

const TessaronGuiApi table = {
    TESSARON_GUI_API_VERSION, start,         showMessageBox, progressOpen,  progressShow,
    progressPresent,          progressClose, onGtk,          onDisplayLost, notify,
    onNoticeClicked,
};

}  // namespace
}  // namespace tessaron::gui

extern "C" __attribute__((visibility("default"))) const TessaronGuiApi* tessaron_gui_api(void) { return &tessaron::gui::table; }
