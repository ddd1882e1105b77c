// Opening the launcher's window for a start with no command word, or handing
// back to the windowless run when it can't open.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/scope.h"
#include "common/writer.h"
#include "launcher/account/account.h"
#include "launcher/engine/launcher.h"

namespace tessaron::app {

struct WindowAnswer {
  int code = 0;
  bool handled = false;  // false: the entry goes on as a windowless run
};

struct WindowStart {
  std::shared_ptr<launcher::Account> account;  // none: the build has no account service
  std::uint64_t build = 0;
  bool tookOver = false;    // this start took over from the launcher's own update
  bool trial = true;        // the trial marker guards the window's first seconds
  bool automation = false;  // a WebDriver may drive the window (test builds only)
  bool minimized = false;   // the window starts minimised (a start with the computer)
  // How long the window waits to load its page again after a fourth end in that time.
  Duration pageReload = std::chrono::seconds(60);
};

// What a window's trial marker says: none, one left by a window that took
// its launcher down (a crash), one a live launcher holds (its window is on
// trial now), or one of another build's.
enum class TrialMarker { None, Crashed, Live, OtherBuild };
TrialMarker trialMarker(const std::string& path, std::string_view build);

WindowAnswer runWindow(const Scope& scope, launcher::Launcher& l, const WindowStart& w, std::shared_ptr<Writer> out,
                       std::shared_ptr<Writer> err);

}  // namespace tessaron::app
