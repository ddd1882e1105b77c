// The page's files built into the program: index.html, launcher.css,
// launcher.js, morvale-logo.svg and the two fonts under fonts/.
#pragma once

#include <optional>
#include <string_view>

namespace tessaron::window {

std::optional<std::string_view> pageFile(std::string_view name);

}  // namespace tessaron::window
