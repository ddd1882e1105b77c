// Finding a web view the window can use. Every way of not finding one is one
// error that matches ErrNoRuntime and says why, so the caller can fall back
// to the windowless run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tessaron::webview {

inline const Error ErrNoRuntime = Error::make("the WebView2 runtime was not found");

// --- Windows: the WebView2 runtime as its updater recorded it in the registry.

struct webview2Runtime {
  std::string DLL;      // full path of EmbeddedBrowserWebView.dll for this processor
  std::string Version;  // such as 120.0.2210.91
  bool PerUser = false;
};

enum class registryRoot { HKLM = 0, HKCU = 1 };

// Reads a text value of a registry key; the Windows form reads the 32-bit view.
class runtimeRegistry {
 public:
  virtual ~runtimeRegistry() = default;
  virtual Result<std::string> String(registryRoot root, std::string_view key, std::string_view value) const = 0;
};

// The oldest usable runtime's build (the third part of its version).
inline constexpr std::uint32_t kOldestBuild = 1150;

// "386" → x86, "amd64" → x64, "arm64" → arm64.
Result<std::string> webview2Arch(std::string_view processor);
// The part after the last backslash, trailing backslashes taken off first.
std::string lastPathPart(std::string_view path);
// The third of exactly four dot-separated unsigned 32-bit numbers.
std::optional<std::uint32_t> runtimeBuild(std::string_view version);

Result<webview2Runtime> findWebView2(const runtimeRegistry& registry, const std::function<bool(const std::string&)>& exists,
                                     std::string_view processor);

// --- Linux: the graphical module, a display, and WebKitGTK.

struct webkitVersion {
  unsigned major = 0, minor = 0, micro = 0;
  std::string text() const;
};

// The oldest WebKitGTK the host is tested with.
inline constexpr webkitVersion kOldestWebKit{2, 40, 0};

// The error for a web view that can't be had on Linux, naming why.
Error noWebKit(std::string_view why);
// Nothing when `v` is new enough; otherwise the error that says so.
std::optional<Error> checkWebKit(const webkitVersion& v);

}  // namespace tessaron::webview
