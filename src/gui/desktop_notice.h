// Desktop notices through the session's notification service
// (org.freedesktop.Notifications on D-Bus), with GIO's GDBus. They need no
// display and no GTK: a run the system's scheduler started notifies too.
#pragma once

#include <string>

namespace tessaron::gui {

// Shows a notice; a click on it hands `game` to the click handler. False,
// with the reason, when no notification service answers.
bool showNotice(const std::string& title, const std::string& body, const std::string& game, std::string& why);

// The click handler: called on the notices' own thread.
void onNoticeClicked(void (*fn)(void* arg, const char* game), void* arg);

}  // namespace tessaron::gui
