// What the Windows program reads of its start: the command line as Windows
// keeps it (UTF-16), turned into UTF-8 words.
#pragma once

#include <string>
#include <vector>

namespace tessaron::app {

// The arguments after the program's name.
std::vector<std::string> windowsArguments();
std::string windowsProgramName();

}  // namespace tessaron::app
