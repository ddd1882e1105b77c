// Opening the launcher's window for a start with no command word, or handing
// back to the windowless run when it can't open.
#pragma once

#include <memory>

#include "common/scope.h"
#include "common/writer.h"
#include "launcher/engine/launcher.h"

namespace tessaron::app {

struct WindowAnswer {
  int code = 0;
  bool handled = false;  // false: the entry goes on as a windowless run
};

WindowAnswer runWindow(const Scope& scope, launcher::Launcher& l, std::shared_ptr<Writer> out, std::shared_ptr<Writer> err);

}  // namespace tessaron::app
