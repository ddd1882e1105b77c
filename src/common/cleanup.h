// Runs a clean-up when it goes out of scope, on every way out.
#pragma once

namespace tessaron {

template <class F>
struct Cleanup {
  F fn;
  ~Cleanup() { fn(); }
};
template <class F>
Cleanup(F) -> Cleanup<F>;

}  // namespace tessaron
