// Where a paid game's download grants come from. The account service answers
// them; a launcher without one cannot install paid games.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/rfc3339.h"
#include "common/scope.h"

namespace tessaron::launcher {

// A download grant, kept only in memory.
struct GameGrant {
  std::string Token;  // the session token the grant was asked with
  std::string Grant;
  std::uint64_t Release = 0;
  SysTime ExpiresAt{};
};

class GrantSource {
 public:
  virtual ~GrantSource() = default;
  virtual Result<GameGrant> Grant(const Scope& scope, const std::string& game) = 0;
};

}  // namespace tessaron::launcher
