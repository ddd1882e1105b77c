// Text between our UTF-8 and the UTF-16 that Windows takes.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/windows/wide.h"

namespace tessaron::gui {

// UTF-8 to UTF-16 and back, as the platform layer does it (a byte that is
// not UTF-8 becomes U+FFFD rather than losing the whole text).
using platform::narrow;
using platform::wide;

// The system's own words for an error code, on one line.
std::string systemMessage(DWORD code);

}  // namespace tessaron::gui
