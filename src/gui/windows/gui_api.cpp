// The graphical table on Windows, linked into the program: plain Win32 and
// GDI, nothing loaded at run time. Each entry copies what it is given.
#include "gui/gui_api.h"

#include <stdio.h>

#include <memory>
#include <string>

#include "gui/progress_line.h"
#include "gui/windows/desktop_notice.h"
#include "gui/windows/message_box.h"
#include "gui/windows/progress_window.h"

namespace tessaron::gui {
namespace {

void say(char* why, size_t whyLen, const std::string& text) {
  if (why != nullptr && whyLen > 0) snprintf(why, whyLen, "%s", text.c_str());
}

// Windows always has a desktop to show windows on, and nothing needs starting.
int start(char*, size_t) { return 0; }

void showMessageBox(const char* title, const char* text) { messageBox(title != nullptr ? title : "", text != nullptr ? text : ""); }

struct Handle {
  std::shared_ptr<ProgressWindow> window;
};

void* progressOpen(const TessaronProgressLine* first, TessaronStopFn stop, void* context, char* why, size_t whyLen) {
  std::string reason;
  auto window = ProgressWindow::open(copyLine(first), stop, context, reason);
  if (window == nullptr) {
    say(why, whyLen, reason);
    return nullptr;
  }
  return new Handle{std::move(window)};
}

void progressShow(void* handle, const TessaronProgressLine* line) {
  if (handle != nullptr) static_cast<Handle*>(handle)->window->show(copyLine(line));
}

int progressPresent(void* handle) { return handle != nullptr && static_cast<Handle*>(handle)->window->present() ? 1 : 0; }

void progressClose(void* handle) {
  if (handle == nullptr) return;
  auto* h = static_cast<Handle*>(handle);
  h->window->close();
  delete h;
}

// Nothing on Windows hands work to a GUI thread (the web view runs on the
// program's own window thread), so fn simply runs here, at once, whether or
// not the caller waits.
void onGtk(void (*fn)(void*), void* arg, int) {
  if (fn != nullptr) fn(arg);
}

// A Windows session's end closes the window as any close does.
void onDisplayLost(void (*)(void*), void*) {}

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

extern "C" const TessaronGuiApi* tessaron_gui_api(void) { return &tessaron::gui::table; }
