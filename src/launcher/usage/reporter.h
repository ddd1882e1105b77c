// What the release engine and the launcher's own update tell the usage
// reporter. A launcher without usage data has no reporter, and every call is
// then skipped by its caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"

namespace tessaron::launcher {

struct OperationEnd {
  std::string game;
  std::optional<Error> err;
  std::string op, stage, version;
  bool offline = false;
  bool installed = false;
  std::string from;
  std::int64_t dlBytes = 0;
  std::int64_t dlMs = 0;
};

struct PlaySession {
  std::string game, version;
  std::int64_t ranMs = 0;
  std::string outcome;  // "clean", "killed" or "crashed"
};

struct SelfUpdateEnd {
  std::uint64_t from = 0, to = 0;
  std::string result;  // "updated", "did_not_start", "went_back" or "failed"
  std::optional<Error> err;
};

class UsageReporter {
 public:
  virtual ~UsageReporter() = default;
  virtual void Stage(const std::string& name) = 0;
  virtual void opEnded(const OperationEnd& end) = 0;
  virtual void session(const PlaySession& play) = 0;
  virtual void selfUpdate(const SelfUpdateEnd& end) = 0;
  // Before this process starts another launcher in its stead: what is queued
  // is saved and this run's marker goes, so its end is not taken for a crash.
  virtual void HandOver() = 0;
  // After a hand-over whose start failed: this run's marker comes back.
  virtual void Resume() = 0;
};

}  // namespace tessaron::launcher
