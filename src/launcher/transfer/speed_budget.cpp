#include "launcher/transfer/speed_budget.h"

#include <algorithm>

namespace tessaron::launcher {

SpeedBudget::SpeedBudget(std::int64_t bytesPerSecond) : rate_(std::max<std::int64_t>(bytesPerSecond, 0)) {}

void SpeedBudget::setRate(std::int64_t bytesPerSecond) {
  std::lock_guard g(mu_);
  rate_ = std::max<std::int64_t>(bytesPerSecond, 0);
  due_ = Clock::now();  // promises made at the old rate don't hold the new one back
}

std::int64_t SpeedBudget::rate() const {
  std::lock_guard g(mu_);
  return rate_;
}

bool SpeedBudget::take(const Scope& scope, std::int64_t bytes) {
  Clock::time_point wait;
  {
    std::lock_guard g(mu_);
    if (rate_ <= 0 || bytes <= 0) return !scope.cancelled();
    auto now = Clock::now();
    auto seconds = [this](std::int64_t n) {
      return std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(static_cast<double>(n) / static_cast<double>(rate_)));
    };
    // Each piece waits until the bytes before it and itself have passed at
    // the rate: none runs ahead, so the speed a player reads is the limit
    // from the first second on.
    due_ = std::max(due_, now) + seconds(bytes);
    wait = due_;
  }
  auto now = Clock::now();
  if (wait <= now) return !scope.cancelled();
  return scope.waitFor(std::chrono::duration_cast<Duration>(wait - now));
}

}  // namespace tessaron::launcher
