// Reading and writing a game folder's state record, and its folder skeleton.
#include <fmt/format.h>

#include "common/json.h"
#include "launcher/engine/launcher.h"
#include "launcher/engine/state.h"
#include "launcher/errors/errors.h"
#include "platform/files.h"

namespace tessaron::launcher {

// A missing file is a fresh folder and gives an empty State; any other read failure is returned,
// so it isn't mistaken for one. Text that doesn't parse gives the player's words, with the
// parser's reason inside.
Result<State> Launcher::loadState() const {
  auto data = platform::readFile(platform::joinPath(Root, "state.json"));
  if (!data) {
    if (is(data.error(), platform::ErrNotExist)) return State{};
    return failure(data.error());
  }
  State s;
  if (auto r = json::read(*data, s); !r) {
    Error inner = Error::make(fmt::format("state.json can't be read ({}); `repair` starts again", r.error().text()));
    return failure(Error::said("The launcher couldn't read its record of the install, so a repair starts over.", inner));
  }
  return s;
}

Status Launcher::saveState(const State& s) const {
  return platform::writeFileAtomic(platform::joinPath(Root, "state.json"), encodeState(s), 0644);
}

Status Launcher::prepare() const {
  // The empty name stands for Root itself, which comes first, before the folders inside it.
  for (const char* sub : {"", "versions", "downloads"}) {
    std::string dir = *sub ? platform::joinPath(Root, sub) : Root;
    if (auto r = platform::makeDirs(dir, 0755); !r) return r;
  }
  // What a killed write of the records left.
  platform::removeStaleTemps(Root);
  platform::removeStaleTemps(platform::joinPath(Root, "releases"));
  return {};
}

std::string Launcher::lockPath() const { return platform::joinPath(Root, "lock"); }

// The note holds a pointer to this launcher and asks for the name only when called, so it must not
// outlive the launcher.
std::function<void()> Launcher::lockWaitNote() {
  return [this] { logf("Another Tessaron Launcher is installing, updating or repairing {} now: waiting for it to finish.", name()); };
}

}  // namespace tessaron::launcher
