// The bytes of the graphical module and the web view module, built into the program.
#pragma once

#include <string_view>

namespace tessaron::app {

std::string_view guiModuleBytes();
std::string_view webViewModuleBytes();

}  // namespace tessaron::app
