// What the Windows program reads of its start: the command line as Windows
// keeps it (UTF-16), turned into UTF-8 words, and the console it was started from.
#pragma once

#include <string>
#include <vector>

namespace tessaron::app {

// The arguments after the program's name.
std::vector<std::string> windowsArguments();
std::string windowsProgramName();

// The program is a windowed one, so a player's start from the desktop opens
// no console. Started from a console (a support person's command prompt) with
// no outputs of its own, it writes to and reads from that console instead.
// Outputs it was given (a file, a pipe) are kept.
void attachParentConsole();

}  // namespace tessaron::app
