/*
 * Checks that cancelling a scope reaches its descendants but not its parent, and that it wakes a
 * wait in progress.
 */
#include "common/scope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tessaron {
namespace {

TEST(Scope, CancellationReachesChildrenAndEndsWaitsAtOnce) {
  Scope root;
  Scope child = root.child();
  Scope grandchild = child.child();
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    root.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  // The cancel comes after about 50 ms, so staying under 5 seconds proves that the wait of 30 was
  // cut short.
  EXPECT_FALSE(grandchild.waitFor(std::chrono::seconds(30)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  t.join();
  EXPECT_TRUE(child.cancelled());
  EXPECT_TRUE(is(grandchild.err(), ErrCancelled));
}

TEST(Scope, ChildCancelLeavesParentAlone) {
  Scope root;
  Scope child = root.child();
  child.cancel();
  EXPECT_TRUE(child.cancelled());
  EXPECT_FALSE(root.cancelled());
  // True means that the full time passed without a cancel.
  EXPECT_TRUE(root.waitFor(std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace tessaron
