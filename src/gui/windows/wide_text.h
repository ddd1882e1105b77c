// Text between our UTF-8 and the UTF-16 that Windows takes.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tessaron::gui {

// UTF-8 to UTF-16; a byte that is not UTF-8 becomes U+FFFD rather than
// losing the whole text.
std::wstring wide(std::string_view text);

// UTF-16 to UTF-8, the same way round.
std::string narrow(std::wstring_view text);

// The system's own words for an error code, on one line.
std::string systemMessage(DWORD code);

}  // namespace tessaron::gui
