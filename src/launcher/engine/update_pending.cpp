// The update path is not part of this build yet: Update reports that plainly.
#include "launcher/engine/launcher.h"

namespace tessaron::launcher {

Launcher::UpdateResult Launcher::Update(const Scope&) {
  UpdateResult r;
  r.err = Error::make("this build of the launcher can't update games yet");
  return r;
}

}  // namespace tessaron::launcher
