// Text between the table of functions (UTF-8) and Windows (UTF-16), and the
// words of a failed COM call.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace tessaron::gui {

// UTF-8 to UTF-16. Nothing for bytes that are not UTF-8, or for a zero
// character (Windows takes texts that end at the first one).
std::optional<std::wstring> exactWide(std::string_view text);
// UTF-16 to UTF-8 is wide_text.h's narrow.

// A text WebView2 gave (freed with CoTaskMemFree), as UTF-8; "" for none.
std::string takeText(LPWSTR text);

// "WebView2 <step>: HRESULT 0x<eight uppercase hex digits>".
std::string hresultText(std::string_view step, HRESULT hr);

}  // namespace tessaron::gui
