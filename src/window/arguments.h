// Reading a page call's raw JSON arguments as the types a binding takes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tessaron::window {

enum class Want { Text, Bool };
using Arg = std::variant<std::string, bool>;

// The arguments read one by one as `want` lists them; none when their number
// differs or one of them is not JSON of its type.
std::optional<std::vector<Arg>> readArgs(const std::vector<std::string>& raw, std::span<const Want> want);

}  // namespace tessaron::window
