#include "gui/windows/message_box.h"

#include <windows.h>

#include "gui/windows/wide_text.h"

namespace tessaron::gui {

void messageBox(const std::string& title, const std::string& text) {
  // A text the system cannot take (a NUL inside) shows nothing rather than half a message.
  if (title.find('\0') != std::string::npos || text.find('\0') != std::string::npos) return;
  MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(), MB_OK | MB_ICONWARNING);
}

}  // namespace tessaron::gui
