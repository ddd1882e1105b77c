/*
 * Implements Scope on the standard stop tokens: copies share one State, and child() hooks a new
 * stop source to the parent's, so cancelling passes downwards only.
 */
#include "common/scope.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace tessaron {

struct Scope::State {
  std::stop_source source;
  // Links this scope to its parent; it lives as long as the child does.
  std::optional<std::stop_callback<std::function<void()>>> link;
};

Scope::Scope() : state_(std::make_shared<State>()) {}

Scope Scope::child() const {
  Scope c;
  std::stop_source src = c.state_->source;
  // If the parent is already cancelled this runs at once, and the child starts out cancelled.
  c.state_->link.emplace(state_->source.get_token(), std::function<void()>([src]() mutable { src.request_stop(); }));
  return c;
}

void Scope::cancel() const { state_->source.request_stop(); }

bool Scope::cancelled() const { return state_->source.stop_requested(); }

std::stop_token Scope::token() const { return state_->source.get_token(); }

bool Scope::waitFor(Duration d) const {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  std::stop_token tok = token();
  // The predicate is never true, so only the time limit or a stop ends the wait.
  cv.wait_for(lock, tok, d, [] { return false; });
  return !tok.stop_requested();
}

}  // namespace tessaron
