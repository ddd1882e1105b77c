// A version folder already in place for a release, left by an install that
// was stopped after the folder went into place and before the game's record
// switched to it. Taking it spares fetching and making the version again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/scope.h"
#include "launcher/engine/state.h"

namespace tessaron::launcher {

// The name of a folder in `versions` called `base` (or `base`.N) that the
// record names neither as current nor as previous, whose install record is
// the release `sequence`'s package `packageSHA256`, and whose files all
// check out against it; nothing when there is none.
std::optional<std::string> readyVersion(const Scope& scope, const std::string& versions, std::string_view base, const State& record,
                                        std::uint64_t sequence, const std::string& packageSHA256);

}  // namespace tessaron::launcher
