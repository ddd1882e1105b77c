// One windowless launcher per data folder: a claim held as a lock on a file
// named for the folder, and a local socket beside it through which a second
// launcher asks the first to bring its window forward.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/text.h"

namespace tessaron::platform {

class RunClaim {
 public:
  virtual ~RunClaim() = default;  // releases the claim
};

struct ClaimAnswer {
  bool heldByOther = false;
  std::unique_ptr<RunClaim> claim;  // none when another holds it, or when claiming failed (the run goes on unguarded)
};

// Claims `name` (a file name without folder) in the user's runtime folder, or
// in `fallbackDir` when there is none. While the claim is held, a request to
// come forward runs `forward`, whose answer (was a window there to bring?)
// goes back to the asker. Only the same user's launchers may ask.
ClaimAnswer claimRun(const std::string& name, const std::string& fallbackDir, std::function<bool()> forward);

// Asks the holder of `name` to bring its window forward, trying every 100 ms
// until it answers that it did or `wait` has passed.
bool bringRunForward(const std::string& name, const std::string& fallbackDir, Duration wait);

}  // namespace tessaron::platform
