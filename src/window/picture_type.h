// The content type of a picture sniffed from its first bytes, as browsers do,
// for the four kinds the page may show.
#pragma once

#include <string>
#include <string_view>

namespace tessaron::window {

// "image/gif", "image/png", "image/jpeg", "image/webp", or empty for anything else.
std::string_view pictureType(std::string_view bytes);

// The picture as a data: address, or empty when it is none of the four kinds.
std::string pictureAddress(std::string_view bytes);

}  // namespace tessaron::window
