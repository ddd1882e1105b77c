// The page's calls and the view's callbacks (a refused navigation, the
// page's end, the window's state) that are under way. Each runs on a task of
// the web view's, which may still hold it when the bridge closes: the gate
// outlives the bridge, lets nothing in once closed, and the close waits for
// those already in, so nothing ever reaches a bridge that is gone.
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
  // Inside the gate for its life, when it was let in.
  class Inside {
   public:
    explicit Inside(CallGate& gate) : gate_(gate.enter() ? &gate : nullptr) {}
    ~Inside() {
      if (gate_ != nullptr) gate_->leave();
    }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    CallGate* gate_;
  };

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
