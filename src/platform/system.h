// What the program asks of the system about itself and its user.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/scope.h"

namespace tessaron::platform {

// This build's system and package name: "linux" and "linux-amd64" here.
std::string_view systemName();
std::string_view platformName();

// The running program's path as the system knows it, or empty.
std::string executablePath();

// Resolves symbolic links; nothing when the path does not resolve.
std::optional<std::string> realPath(const std::string& path);

std::optional<std::string> getEnv(const std::string& name);

// The user's home folder.
Result<std::string> homeDir();

// Cancels `scope` when the process gets an interrupt, a termination request
// or a hang-up (what a session sends at logout), until the returned value is
// destroyed (which restores the usual handling).
class SignalWatch {
 public:
  explicit SignalWatch(Scope scope);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  struct Impl;
  Impl* impl_;
};

// What tells this start of the computer from the ones before and after it:
// times on the system's steady clock compare only within one start.
std::string bootId();

// Whether the process was asked to stop by the system or the session (a
// termination request, a hang-up, the console closed) rather than ending on
// its own: such an end is no failure to tell the player about.
bool stoppedBySession();

}  // namespace tessaron::platform
