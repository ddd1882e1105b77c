/*
 * Converts text passed to and from WebView2, refusing what cannot be carried over exactly, and
 * words failed calls.
 */
#include "gui/windows/webview2_text.h"

#include "gui/windows/wide_text.h"

#include <objbase.h>

#include <cstdio>

namespace tessaron::gui {

std::optional<std::wstring> exactWide(std::string_view text) {
  if (text.empty()) return std::wstring();
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (text.size() > 0x7fffffff) return std::nullopt;
  // The first call only counts: the two bytes of "é" give n = 1. The second must write that same
  // count.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n) != n)
    return std::nullopt;
  return out;
}

std::string takeText(LPWSTR text) {
  if (text == nullptr) return std::string();
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

std::string hresultText(std::string_view step, HRESULT hr) {
  char code[16];
  // The cast keeps the 32 bits of a negative code, so E_FAIL prints as 0x80004005.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(static_cast<unsigned int>(hr)));
  return "WebView2 " + std::string(step) + ": HRESULT " + code;
}

}  // namespace tessaron::gui
