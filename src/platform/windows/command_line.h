// Windows passes a program one command line, which the program splits again:
// quoting each argument so that the split gives back exactly what was given.
#pragma once

#include <string>
#include <vector>

namespace tessaron::platform {

std::wstring quoteArgument(const std::wstring& arg);
std::wstring commandLine(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace tessaron::platform
