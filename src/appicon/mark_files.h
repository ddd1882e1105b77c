// The mark pictures built into the program (made by scripts/make-marks).
#pragma once

#include <optional>
#include <string_view>

namespace tessaron::appicon {

// The bytes of "mark.png" (the full mark) or "mark-small.png" (the simplified
// mark for 32 pixels and below); nothing for any other name.
std::optional<std::string_view> markFile(std::string_view name);

}  // namespace tessaron::appicon
