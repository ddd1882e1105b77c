// The notices text: the licences of the software the program carries.
#pragma once

#include <string_view>

namespace tessaron::app {
std::string_view noticesText();
}
