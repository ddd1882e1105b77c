// Desktop notices on Windows: a balloon from the launcher's icon in the
// shell's notification area (Windows 10 and 11 show it as a toast), on a
// thread of its own with a hidden window that hears the icon's messages.
#pragma once

#include <string>

namespace tessaron::gui {

bool showNotice(const std::string& title, const std::string& body, const std::string& game, std::string& why);
void onNoticeClicked(void (*fn)(void* arg, const char* game), void* arg);

}  // namespace tessaron::gui
