// Where a paid game's download grants come from. The account service answers
// them; a launcher without one cannot install paid games.
#pragma once

namespace tessaron::launcher {

class GrantSource {
 public:
  virtual ~GrantSource() = default;
};

}  // namespace tessaron::launcher
