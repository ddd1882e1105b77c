#include "app/window_start.h"

#include <fmt/format.h>

namespace tessaron::app {

namespace {

WindowAnswer fallBack(Writer& err, const std::string& reason) {
  err.line(fmt::format(
      "The launcher's window could not open ({}). It will update and start the game without it, and a sign-in or a checkout opens "
      "in the browser.",
      reason));
  return {0, false};
}

}  // namespace

WindowAnswer runWindow(const Scope&, launcher::Launcher&, std::shared_ptr<Writer>, std::shared_ptr<Writer> err) {
  // The web page's window comes with the web view host; until then every
  // start with no command word takes the windowless road.
  return fallBack(*err, "this build of the launcher has no window yet");
}

}  // namespace tessaron::app
