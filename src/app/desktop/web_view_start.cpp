#include "app/desktop/web_view_start.h"

#include "app/desktop/gui_module.h"
#include "common/text.h"
#include "platform/handover.h"
#include "platform/process.h"
#include "webview/runtime.h"
#ifdef _WIN32
#include "gui/windows/webview2_runtime.h"
#endif

namespace tessaron::app {

void closeInspector(bool automation) {
  if (automation) return;
  for (const auto& entry : platform::environment()) {
    std::string name = entry.substr(0, entry.find('='));
    // Windows' names match without regard to case.
    std::string upper = toUpperASCII(name);
    if (upper.starts_with("WEBKIT_INSPECTOR") || upper == "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS" ||
        upper == "WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER")
      platform::unsetEnv(name);
  }
}

#ifdef _WIN32
// Windows: the WebView2 runtime must be installed and new enough, as its
// updater recorded it in the registry.
Result<const TessaronWebViewApi*> findWebView() {
  auto api = loadWebViewModule();
  if (!api) return failure(Error::wrap(api.error().text(), {webview::ErrNoRuntime, api.error()}));
  if (auto runtime = gui::findRuntime(); !runtime) return failure(runtime.error());
  return *api;
}
#else
Result<const TessaronWebViewApi*> findWebView() {
  auto api = loadWebViewModule();
  if (!api) {
    // The module's own reason, without the words every window failure shares.
    std::string why = api.error().text();
    std::string shared = ErrNoWindow.text() + ": ";
    if (why.starts_with(shared)) why.erase(0, shared.size());
    Error err = Error::wrap(webview::noWebKit(why).text(), {webview::ErrNoRuntime, api.error()});
    // The common case in plain words; the technical reason goes to the details.
    if (why.starts_with("no display") || why.starts_with("cannot open the display"))
      return failure(Error::said("there is no display to show the window on", err));
    return failure(err);
  }
  webview::webkitVersion v;
  (*api)->webkitVersion(&v.major, &v.minor, &v.micro);
  if (auto old = webview::checkWebKit(v)) return failure(*old);
  return *api;
}
#endif

Result<std::unique_ptr<webview::WebView>> openWebView(const std::string& dataFolder, bool debug, bool automation, bool gpu) {
  auto api = findWebView();
  if (!api) return failure(api.error());
  return webview::WebView::New(*api, webview::Options{debug, dataFolder + "/webview2", automation, gpu});
}

}  // namespace tessaron::app
