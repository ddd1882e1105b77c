// The plain message box of the crash notice: a warning, an OK button, no owner.
#pragma once

#include <string>

namespace tessaron::gui {

// Shows the box and waits until the player closes it. Any thread.
void messageBox(const std::string& title, const std::string& text);

}  // namespace tessaron::gui
