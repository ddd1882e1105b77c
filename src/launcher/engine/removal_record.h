// An uninstall's note of the folder it is removing, kept from before the
// record says nothing is installed until the files are gone, so an
// uninstall stopped half way (a kill, a power cut) is finished by the next
// command rather than leaving the whole game on the disk for ever.
#pragma once

#include <optional>
#include <string>

#include "common/error.h"

namespace tessaron::launcher {

// Notes that the game folder `files` of the game whose records are in
// `gameRoot` is being removed.
Status noteRemoval(const std::string& gameRoot, const std::string& files);
// The folder a stopped removal was removing, if any.
std::optional<std::string> pendingRemoval(const std::string& gameRoot);
void removalDone(const std::string& gameRoot);

}  // namespace tessaron::launcher
