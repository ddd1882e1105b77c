// The engine's side of the launcher's own update: the value the self-update
// works with, built from this launcher's fields, and the seams it fills.
#include "launcher/engine/launcher.h"
#include "launcher/selfupdate/self_update.h"
#include "launcher/selfupdate/settlement.h"

namespace tessaron::launcher {

SelfHost Launcher::selfHost() {
  SelfHost h;
  h.Root = Root;
  h.Self = Self;
  h.Build = Build;
  h.SelfArgs = SelfArgs;
  h.Platform = platform();
  h.ManifestURL = ManifestURL;
  h.fetcher = fetcher();
  h.Log = [this](const Words& line) { logf(line); };
  h.Stage = [this](const std::string& s, const Words& message, std::int64_t total) {
    Event e;
    e.Stage = s;
    e.Message = message;
    e.Total = total;
    emit(std::move(e));
  };
  h.Usage = Usage;
  h.BeforeHandOver = BeforeHandOver;
  h.Begin = [this](const std::string& op) -> SelfEnd { return begin(op); };
  std::string lock = lockPath();
  h.Lock = [lock](const Scope& scope) -> Result<SelfLock> { return acquireFile(scope, lock); };
  h.TrialLock = [lock](const Scope& scope) -> Result<SelfLock> { return acquireFile(scope, lock, std::chrono::minutes(30)); };
  return h;
}

void enableSelfUpdate(Launcher& l) {
  l.selfUpdate = [](Launcher& self, const Scope& scope, const HeldLock& lock, const Manifest& m) {
    return launcher::selfUpdate(self.selfHost(), scope, lock, m);
  };
  l.confirmSelfLocked = [](Launcher& self, const Scope&, const HeldLock&) { launcher::confirmSelfLocked(self.selfHost()); };
  l.confirmSelf = [](Launcher& self, const Scope& scope) {
    // A lock kept from a take-over is let go before anything else.
    releaseFile(self.held);
    self.held.reset();
    launcher::confirmSelf(self.selfHost(), scope);
  };
}

}  // namespace tessaron::launcher
