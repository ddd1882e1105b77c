#include "launcher/transfer/speed_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tessaron::launcher {
namespace {

using namespace std::chrono;

// Two downloads drawing on one limit go in turn: together they pass at the
// limit, and neither gets far ahead of the other.
TEST(SpeedBudget, DownloadsAtOnceShareTheLimitInTurn) {
  constexpr std::int64_t kRate = 2 << 20, kEach = 1 << 20, kPiece = 32 << 10;
  SpeedBudget budget(kRate);
  Scope scope;
  std::atomic<std::int64_t> done[2] = {0, 0};
  std::int64_t otherWhenFirstEnded = -1;
  std::mutex mu;
  auto start = steady_clock::now();
  auto pull = [&](int me) {
    for (std::int64_t n = 0; n < kEach; n += kPiece) {
      ASSERT_TRUE(budget.take(scope, kPiece));
      done[me] += kPiece;
    }
    std::lock_guard g(mu);
    if (otherWhenFirstEnded < 0) otherWhenFirstEnded = done[1 - me];
  };
  std::thread a(pull, 0), b(pull, 1);
  a.join();
  b.join();
  double seconds = duration<double>(steady_clock::now() - start).count();
  // 2 MiB at 2 MiB/s.
  EXPECT_GE(seconds, 0.9);
  EXPECT_LE(seconds, 1.5);
  EXPECT_GE(otherWhenFirstEnded, kEach - 2 * kPiece) << "the other download was held back";
}

TEST(SpeedBudget, ACancelEndsAWaitAndNoLimitLetsEverythingThrough) {
  SpeedBudget budget(1024);
  Scope scope;
  std::thread stop([&] {
    std::this_thread::sleep_for(milliseconds(50));
    scope.cancel();
  });
  auto start = steady_clock::now();
  EXPECT_FALSE(budget.take(scope, 1 << 20)) << "a thousand seconds of bytes";
  stop.join();
  EXPECT_LT(steady_clock::now() - start, seconds(2));

  // The player lifts the limit: the next bytes pass at once.
  Scope fresh;
  budget.setRate(0);
  start = steady_clock::now();
  EXPECT_TRUE(budget.take(fresh, 1 << 30));
  EXPECT_LT(steady_clock::now() - start, milliseconds(100));
}

}  // namespace
}  // namespace tessaron::launcher
