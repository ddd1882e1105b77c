// Cancellation: a Scope is what an operation checks to know it should stop.
#pragma once

#include <memory>
#include <stop_token>

#include "common/error.h"
#include "common/text.h"

namespace tessaron {

// The error every cancelled wait or transfer answers. Only the player's or the
// system's request to stop is this; a stalled transfer is not.
inline const Error ErrCancelled = Error::make("cancelled");

class Scope {
 public:
  // A scope that is cancelled only by calling cancel().
  Scope();
  // A scope cancelled with this one or by its own cancel().
  Scope child() const;

  void cancel() const;
  bool cancelled() const;
  // The cancellation error (whether or not the scope has been cancelled yet).
  Error err() const { return ErrCancelled; }
  std::stop_token token() const;

  // Waits for `d`; answers false at once when the scope is cancelled first.
  bool waitFor(Duration d) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tessaron
