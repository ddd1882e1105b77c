// Whether an install makes its version from the chunk store rather than from
// the whole package.
#pragma once

#include "launcher/release/manifest.h"

namespace tessaron::launcher {

// Whether the release offers a chunk store at all (loose chunks or packs).
bool offersStore(const Package& pkg);

// An update always builds on the installed versions. A first install, with
// nothing to build on, takes the store only when its chunks lie in packs: a
// few large objects by range, each a cache keeps, rather than one request
// per chunk; from a store of loose chunks it takes the package in one stream.
bool installsFromStore(bool versionsInstalled, bool packs);

}  // namespace tessaron::launcher
