// The workers the page's calls run on, with a bounded queue: a page that
// floods the host with calls gets the extra ones refused at once, where a
// task each would run the process out of threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaron::webview {

class CallWorkers {
 public:
  static constexpr std::size_t kWorkers = 8;
  static constexpr std::size_t kWaiting = 512;

  // The process's workers, which live as long as it does.
  static CallWorkers& shared();

  CallWorkers() = default;
  // Waits for the tasks under way; those still queued are dropped.
  ~CallWorkers();
  CallWorkers(const CallWorkers&) = delete;
  CallWorkers& operator=(const CallWorkers&) = delete;

  // False when the queue is full: the task is not run.
  bool push(std::function<void()> task);
  std::size_t started() const;

 private:
  void work();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tessaron::webview
