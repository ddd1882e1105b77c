// The desktop's notices as the notifier sends them: through the graphical
// module's table, which on Linux speaks to the session's notification
// service over D-Bus with GIO. The program itself links neither GTK nor GLib,
// so the call lives in the module; it needs no display, so a run the
// system's scheduler started notifies too.
#pragma once

#include <functional>
#include <string>

#include "launcher/notify/notifier.h"

namespace tessaron::app {

launcher::Notifier::Send desktopNotices();

// Clicks on the launcher's notices, with the game each was about; the
// handler runs on a thread of the module's. One handler at a time.
void onNoticeClicked(std::function<void(const std::string& game)> fn);

}  // namespace tessaron::app
