// Finding the web view the launcher's window needs, and opening it: the
// graphical module and the web view module must load, a display must open
// and WebKitGTK must be new enough. Each failure is one error that matches
// webview::ErrNoRuntime.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "gui/webview_api.h"
#include "webview/web_view.h"

namespace tessaron::app {

Result<const TessaronWebViewApi*> findWebView();

// A build that no WebDriver may drive lets nobody inspect its window either:
// the web views read variables that open a remote inspector (or pass the
// browser arguments that do) to any local user, who could then run code in
// the page and read what is typed there. Drops them from the environment;
// called first thing, while the process has one thread.
void closeInspector(bool automation);

// Opens the window (not yet shown), its web view keeping its data in
// `webview2` under `dataFolder`.
// `automation`: a WebDriver may drive the window (test builds only); `gpu`:
// the page is drawn with the GPU where the web view lets the launcher choose.
Result<std::unique_ptr<webview::WebView>> openWebView(const std::string& dataFolder, bool debug, bool automation = false, bool gpu = false);

}  // namespace tessaron::app
