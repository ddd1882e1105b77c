// The update lock: an exclusive system lock on the first byte of a game
// folder's `lock` file, so that installs, updates, repairs, roll-backs and
// confirmations never change one folder at once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/scope.h"
#include "common/text.h"
#include "platform/lock.h"

namespace tessaron::launcher {

using HeldLock = std::shared_ptr<platform::LockFile>;

inline constexpr Duration kLockPatience = std::chrono::minutes(2);
inline constexpr Duration kLockRetry = std::chrono::milliseconds(100);

// Takes the lock, trying every 100 ms until `patience` has passed; `waiting`
// is told once when another holder has it.
Result<HeldLock> acquireFile(const Scope& scope, const std::string& path, Duration patience = kLockPatience,
                             const std::function<void()>& waiting = nullptr);
void releaseFile(const HeldLock& lock);

// Holds the lock until destroyed.
class LockGuard {
 public:
  explicit LockGuard(HeldLock l) : lock_(std::move(l)) {}
  ~LockGuard() { releaseFile(lock_); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  const HeldLock& lock() const { return lock_; }

 private:
  HeldLock lock_;
};

Result<std::unique_ptr<LockGuard>> acquire(const Scope& scope, const std::string& path, Duration patience = kLockPatience,
                                           const std::function<void()>& waiting = nullptr);

}  // namespace tessaron::launcher
