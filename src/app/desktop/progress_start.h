// The windowless run's progress: one launcher per data folder gets a game
// ready at a time, its window shows the engine's events in plain words, lets
// the player stop, and closes once the game is running.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/desktop/progress_words.h"
#include "common/error.h"
#include "common/scope.h"
#include "common/writer.h"
#include "launcher/engine/launcher.h"
#include "platform/run_claim.h"

namespace tessaron::app {

class progressWindow {
 public:
  virtual ~progressWindow() = default;
  virtual void Show(const progressLine& line) = 0;
  virtual void Close() = 0;
  // Brings the window to the front; false when it is not there.
  virtual bool Present() = 0;
};

// What the progress needs of the system; a build without it shows no window.
struct progressSystem {
  // Claims the data folder; `forward` answers another launcher's request.
  std::function<platform::ClaimAnswer(const std::string& root, std::function<bool()> forward)> claim;
  // Asks the claim's holder to bring its window forward.
  std::function<bool(const std::string& root, Duration wait)> bringForward;
  std::function<Result<std::unique_ptr<progressWindow>>(const progressLine& first, std::function<void()> stop)> open;
};

struct StartedProgress {
  Scope scope;                    // the run's cancellation from now on
  std::function<bool()> stopped;  // did the player choose to stop?
  std::function<void()> end;      // run on every way out
  bool already = false;           // another launcher is getting the game ready: end with 0
};

StartedProgress startProgress(const progressSystem* system, const Scope& scope, launcher::Launcher& l, std::function<std::string()> name,
                              std::shared_ptr<Writer> err, Duration closeAfter = std::chrono::seconds(3));

// The claim's name for a data folder: "TessaronLauncherRun-" and 16 hex digits.
std::string progressClaimName(const std::string& root);

// The system's progress: the claim and bringing forward of this platform, and
// the graphical module's window.
const progressSystem* nativeProgress();

}  // namespace tessaron::app
