// The workers the page's calls run on: a quick call never waits behind a
// slow one while a worker could still be started.
#include "webview/call_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace tessaron::webview {
namespace {

using namespace std::chrono_literals;

TEST(CallWorkers, AQuickCallPushedAfterASlowOneStartsAtOnce) {
  CallWorkers workers;
  // One worker, idle.
  std::promise<void> first;
  ASSERT_TRUE(workers.push([&] { first.set_value(); }));
  first.get_future().wait();
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(workers.started(), 1u);

  // Two calls back to back: a slow one, then a quick one.
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> quick;
  auto quickStarted = quick.get_future();
  ASSERT_TRUE(workers.push([released] { released.wait(); }));
  ASSERT_TRUE(workers.push([&] { quick.set_value(); }));
  EXPECT_EQ(quickStarted.wait_for(2s), std::future_status::ready) << "the quick call waited behind the slow one";
  EXPECT_EQ(workers.started(), 2u);
  release.set_value();
}

TEST(CallWorkers, AFullQueueRefusesAtOnce) {
  CallWorkers workers;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> ran{0};
  int refused = 0;
  for (std::size_t i = 0; i < CallWorkers::kWorkers + CallWorkers::kWaiting + 10; ++i)
    if (!workers.push([&, released] {
          released.wait();
          ++ran;
        }))
      ++refused;
  EXPECT_EQ(workers.started(), CallWorkers::kWorkers);
  EXPECT_GT(refused, 0);
  release.set_value();
}

}  // namespace
}  // namespace tessaron::webview
