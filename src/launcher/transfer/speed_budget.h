// One speed limit for every download the launcher runs at once: a token
// bucket that each transfer draws from before it takes a piece of its body.
// Two games downloading side by side share the limit rather than getting it
// each, and chunks fetched sixteen at a time share it with a package download.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "common/scope.h"

namespace tessaron::launcher {

class SpeedBudget {
 public:
  explicit SpeedBudget(std::int64_t bytesPerSecond = 0);
  SpeedBudget(const SpeedBudget&) = delete;
  SpeedBudget& operator=(const SpeedBudget&) = delete;

  // Bytes per second for all downloads together (0: none); a change holds
  // for the next bytes of downloads already under way too.
  void setRate(std::int64_t bytesPerSecond);
  std::int64_t rate() const;

  // Waits until `bytes` more may pass; false when the scope is cancelled
  // first. Each caller's share is reserved as it asks, so transfers that
  // ask in turn pass in turn, and none can take the whole limit.
  bool take(const Scope& scope, std::int64_t bytes);

 private:
  using Clock = std::chrono::steady_clock;
  mutable std::mutex mu_;
  std::int64_t rate_ = 0;
  // When the bytes promised so far have all passed at the rate.
  Clock::time_point due_{};
};

}  // namespace tessaron::launcher
