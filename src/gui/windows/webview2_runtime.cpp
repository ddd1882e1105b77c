/*
 * Answers where the WebView2 runtime is installed, by giving the search in webview/runtime.h a
 * registry reader and a file test. Callers go through findRuntime, which runs whichever finder is
 * set at that moment. The finder is shared by the process and guarded by finderMu. Failures come
 * back as readable text rather than Windows codes.
 */
#include "gui/windows/webview2_runtime.h"

#include <windows.h>

#include <mutex>

#include "gui/windows/webview2_text.h"
#include "gui/windows/wide_text.h"

namespace tessaron::gui {
namespace {

// Windows ends its messages with a full stop and a line break, which are trimmed so the text fits
// inside a longer sentence. Code 5 gives "Access is denied"; a code without a message gives
// "registry error" and its number.
std::string systemMessage(LSTATUS code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring w = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'.')) w.pop_back();
  if (w.empty()) return "registry error " + std::to_string(code);
  return narrow(w);
}

std::mutex finderMu;
// Returns a reference, so the caller holds finderMu for as long as it uses it.
RuntimeFinder& finder() {
  static RuntimeFinder f = findWebView2Runtime;
  return f;
}

}  // namespace

Result<std::string> winRegistry::String(webview::registryRoot root, std::string_view key, std::string_view value) const {
  auto k = exactWide(key);
  auto v = exactWide(value);
  if (!k || !v) return failure(Error::make("the registry key or value name is not text"));
  HKEY base = root == webview::registryRoot::HKLM ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  HKEY opened = nullptr;
  LSTATUS s = RegOpenKeyExW(base, k->c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &opened);
  if (s != ERROR_SUCCESS) return failure(Error::make(systemMessage(s)));
  DWORD type = 0, size = 0;
  // The first query asks for type and size alone, the second for the data. "1.2" stored with its
  // zero is 8 bytes: room for 5 characters, cut to the 4 read, then to 3 without the zero.
  s = RegQueryValueExW(opened, v->c_str(), nullptr, &type, nullptr, &size);
  std::wstring text;
  if (s == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) {
    RegCloseKey(opened);
    return failure(Error::make("the registry value " + std::string(value) + " is not text"));
  }
  if (s == ERROR_SUCCESS && size > 0) {
    // Room for a terminating zero the stored value may lack.
    text.assign(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = size;
    s = RegQueryValueExW(opened, v->c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got);
    if (s == ERROR_SUCCESS) text.resize(got / sizeof(wchar_t));
  }
  RegCloseKey(opened);
  if (s != ERROR_SUCCESS) return failure(Error::make(systemMessage(s)));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return narrow(text);
}

bool fileExists(const std::string& path) {
  auto p = exactWide(path);
  if (!p) return false;
  DWORD a = GetFileAttributesW(p->c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

Result<webview::webview2Runtime> findWebView2Runtime() { return webview::findWebView2(winRegistry{}, fileExists, "amd64"); }

void setRuntimeFinder(RuntimeFinder f) {
  std::lock_guard g(finderMu);
  finder() = f ? std::move(f) : RuntimeFinder(findWebView2Runtime);
}

Result<webview::webview2Runtime> findRuntime() {
  RuntimeFinder f;
  {
    std::lock_guard g(finderMu);
    // Copied so that the search runs without the lock, and a finder may itself call
    // setRuntimeFinder.
    f = finder();
  }
  return f();
}

}  // namespace tessaron::gui
