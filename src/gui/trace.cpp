/*
 * Stamps and prints each line only if an environment switch, read once per process, is on.
 */
#include "gui/trace.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

namespace tessaron::gui {

bool tracing() {
  // Set but empty still counts as on.
  static const bool on = getenv("TESSARON_GUI_TRACE") != nullptr;
  return on;
}

void trace(const char* what) {
  if (!tracing()) return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Zero-padded microseconds: 5000000 ns prints as .005000, not .5000.
  fprintf(stderr, "tessaron-gui: %s at %lld.%06ld\n", what, static_cast<long long>(ts.tv_sec), ts.tv_nsec / 1000);
}

}  // namespace tessaron::gui
