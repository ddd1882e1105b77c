// What the release engine tells the usage reporter. The reporter itself comes
// with usage data; until then a Launcher has none and nothing is reported.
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

class UsageReporter {
 public:
  virtual ~UsageReporter() = default;
  virtual void Stage(const std::string& name) = 0;
  virtual void opEnded(const OperationEnd& end) = 0;
  virtual void session(const PlaySession& play) = 0;
};

}  // namespace tessaron::launcher
