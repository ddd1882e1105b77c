// The page's calls that are under way. A call runs on a task of the web
// view's, which may still hold it when the bridge closes: the gate outlives
// the bridge, lets no call in once closed, and the close waits for those
// already in, so no call ever reaches a bridge that is gone.
#pragma once

#include <condition_variable>
#include <mutex>

namespace tessaron::window {

class CallGate {
 public:
  // False once closed: the call must not touch the bridge.
  bool enter() {
    std::lock_guard g(mu_);
    if (closed_) return false;
    ++inside_;
    return true;
  }
  void leave() {
    std::lock_guard g(mu_);
    --inside_;
    cv_.notify_all();
  }
  void closeAndWait() {
    std::unique_lock g(mu_);
    closed_ = true;
    cv_.wait(g, [this] { return inside_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int inside_ = 0;
  bool closed_ = false;
};

}  // namespace tessaron::window
