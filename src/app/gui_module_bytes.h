// The graphical module's bytes, built into the program.
#pragma once

#include <string_view>

namespace tessaron::app {

std::string_view guiModuleBytes();

}  // namespace tessaron::app
