// Finding the installed WebView2 runtime for real: the Windows registry and
// file test behind the discovery in webview/runtime.h.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "webview/runtime.h"

namespace tessaron::gui {

// Reads text values in the registry's 32-bit view, where the runtime's
// updater records it.
class winRegistry final : public webview::runtimeRegistry {
 public:
  Result<std::string> String(webview::registryRoot root, std::string_view key, std::string_view value) const override;
};

// True when `path` (UTF-8) is a file, not a folder.
bool fileExists(const std::string& path);

// The runtime for this program's processor (amd64), or an error that matches
// ErrNoRuntime and says why none can be used.
Result<webview::webview2Runtime> findWebView2Runtime();

// What the window uses to find the runtime; findWebView2Runtime unless
// replaced (tests). Replace it before any window opens.
using RuntimeFinder = std::function<Result<webview::webview2Runtime>()>;
void setRuntimeFinder(RuntimeFinder finder);
Result<webview::webview2Runtime> findRuntime();

}  // namespace tessaron::gui
