// The Windows program's windows: GDI for the progress window and the message
// box, WebView2 for the launcher's window. Both are part of the program, so
// "loading" them only checks their tables once.
#include <mutex>
#include <string>

#include "app/desktop/gui_module.h"

namespace tessaron::app {

namespace {
Error noWindow(std::string why) { return withCause(ErrNoWindow, why); }

Result<const TessaronGuiApi*> load() {
  const TessaronGuiApi* api = tessaron_gui_api();
  if (api == nullptr || api->version != TESSARON_GUI_API_VERSION) return failure(noWindow("the window functions are of another version"));
  char why[256] = "";
  if (api->start(why, sizeof why) != 0) return failure(noWindow(why[0] != '\0' ? why : "no window can open on this desktop"));
  return api;
}
}  // namespace

Result<const TessaronGuiApi*> loadGuiModule() {
  const TessaronGuiApi* api = tessaron_gui_api();
  if (api == nullptr || api->version != TESSARON_GUI_API_VERSION) return failure(noWindow("the window functions are of another version"));
  return api;
}

Result<const TessaronGuiApi*> loadGui() {
  static std::once_flag once;
  static Result<const TessaronGuiApi*>* answer = nullptr;
  std::call_once(once, [] { answer = new Result<const TessaronGuiApi*>(load()); });
  return *answer;
}

Result<const TessaronWebViewApi*> loadWebViewModule() {
  auto gui = loadGui();
  if (!gui) return failure(gui.error());
  const TessaronWebViewApi* api = tessaron_webview_api(*gui);
  if (api == nullptr || api->version != TESSARON_WEBVIEW_API_VERSION)
    return failure(noWindow("the web view functions are of another version"));
  return api;
}

}  // namespace tessaron::app
