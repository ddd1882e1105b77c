#include "webview/call_workers.h"

namespace tessaron::webview {

CallWorkers& CallWorkers::shared() {
  static auto* w = new CallWorkers;  // never destroyed: calls may run to the process's end
  return *w;
}

CallWorkers::~CallWorkers() {
  {
    std::lock_guard g(mu_);
    stopping_ = true;
    queue_.clear();
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

bool CallWorkers::push(std::function<void()> task) {
  std::lock_guard g(mu_);
  if (queue_.size() >= kWaiting) return false;
  queue_.push_back(std::move(task));
  // Idle workers count as taking a call only one each: a worker woken but
  // not yet running would otherwise take two calls pushed back to back, one
  // after the other, while the pool could have run both at once.
  if (queue_.size() > idle_ && threads_.size() < kWorkers) threads_.emplace_back([this] { work(); });
  cv_.notify_one();
  return true;
}

std::size_t CallWorkers::started() const {
  std::lock_guard g(mu_);
  return threads_.size();
}

void CallWorkers::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock g(mu_);
      ++idle_;
      cv_.wait(g, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace tessaron::webview
