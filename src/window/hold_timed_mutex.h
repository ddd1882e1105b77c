// A mutex that remembers the longest time it was held, so that the rule "never
// held across a network call or a push" can be measured, not only read.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

namespace tessaron::window {

class HoldTimedMutex {
 public:
  void lock() {
    m_.lock();
    since_ = std::chrono::steady_clock::now();
  }
  void unlock() {
    auto held = (std::chrono::steady_clock::now() - since_).count();
    m_.unlock();
    auto prev = longest_.load(std::memory_order_relaxed);
    while (held > prev && !longest_.compare_exchange_weak(prev, held, std::memory_order_relaxed)) {
    }
  }
  std::chrono::nanoseconds longest() const { return std::chrono::nanoseconds(longest_.load(std::memory_order_relaxed)); }
  void resetLongest() { longest_.store(0, std::memory_order_relaxed); }

 private:
  std::mutex m_;
  std::chrono::steady_clock::time_point since_;
  std::atomic<std::int64_t> longest_{0};
};

}  // namespace tessaron::window
