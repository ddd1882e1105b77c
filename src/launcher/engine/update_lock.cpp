/*
 * Takes an exclusive file lock by trying it again and again until it is free, the patience runs
 * out or the scope ends. Callers get it as a bare handle, which they must release themselves, or
 * inside a guard that releases it when destroyed.
 */
#include "launcher/engine/update_lock.h"

#include "launcher/errors/errors.h"

namespace tessaron::launcher {

Result<HeldLock> acquireFile(const Scope& scope, const std::string& path, Duration patience, const std::function<void()>& waiting) {
  auto file = platform::LockFile::open(path);
  if (!file) return failure(file.error());
  auto lock = std::make_shared<platform::LockFile>(std::move(*file));
  auto deadline = std::chrono::steady_clock::now() + patience;
  for (bool told = false;; told = true) {
    auto taken = lock->tryLock();
    if (!taken) return failure(taken.error());
    if (*taken) return lock;
    if (!told && waiting) waiting();
    // Checked only after a failed try, so even a patience of zero gets one attempt.
    if (std::chrono::steady_clock::now() > deadline) {
      return failure(Error::said("Another Tessaron Launcher has been updating for two minutes. Wait for it to finish, or close it.",
                                 Error::make("another Tessaron Launcher has been updating for two minutes")));
    }
    if (!scope.waitFor(kLockRetry)) return failure(scope.err());
  }
}

// The handle is shared, so this unlocks and closes the file for every copy of it. A null handle is
// ignored.
void releaseFile(const HeldLock& lock) {
  if (!lock) return;
  lock->unlock();
  lock->close();
}

Result<std::unique_ptr<LockGuard>> acquire(const Scope& scope, const std::string& path, Duration patience,
                                           const std::function<void()>& waiting) {
  auto l = acquireFile(scope, path, patience, waiting);
  if (!l) return failure(l.error());
  return std::make_unique<LockGuard>(std::move(*l));
}

}  // namespace tessaron::launcher
