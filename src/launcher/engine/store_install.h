// Whether an install makes its version from the chunk store rather than from
// the whole package.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "launcher/delta/assemble.h"
#include "launcher/release/manifest.h"

namespace tessaron::launcher {

// Whether the release offers a chunk store at all (loose chunks or packs).
bool offersStore(const Package& pkg);

// An update always builds on the installed versions. A first install, with
// nothing to build on, takes the store only when its chunks lie in packs: a
// few large objects by range, each a cache keeps, rather than one request
// per chunk; from a store of loose chunks it takes the package in one stream.
bool installsFromStore(bool versionsInstalled, bool packs);

// What an install from chunks reads beyond the installed versions (a copy
// of the game found elsewhere, read as a version that left no record), and
// the caller's say on the way.
struct ChunkExtras {
  std::vector<delta::Seed> seeds;
  // Called with the plan once its room is there; an error ends the install
  // before anything is fetched or moved.
  std::function<Status(const delta::Plan&)> planned;
  std::function<Status(const std::string& from, const std::string& to)> beforeMove;  // see AssembleJob
  std::function<void(std::int64_t bytes)> checked;
  std::function<void(const std::string& path, const std::string& why)> passedOver;  // see AssembleJob
  // The line said before the chunks are fetched says what the copy lacks,
  // in place of the install's own.
  bool fromCopy = false;
  std::optional<delta::Assembled> made;  // what the assembly did, once done
};

}  // namespace tessaron::launcher
