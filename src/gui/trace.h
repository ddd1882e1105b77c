// Timing lines on standard error when TESSARON_GUI_TRACE is set, for the
// start-up benchmark: "tessaron-gui: WHAT at SECONDS" on the system's
// wall clock, so a script can subtract its own start time.
#pragma once

namespace tessaron::gui {

bool tracing();
void trace(const char* what);

}  // namespace tessaron::gui
