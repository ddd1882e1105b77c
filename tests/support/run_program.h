// Runs a program to its end and collects what it printed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaron::testing {

struct ProgramResult {
  int code = -1;
  int signal = 0;
  std::string out, err;
};

// `env` adds or replaces entries of this process's environment; a value of
// nullopt removes the entry.
// `dir`, when given, is the program's working folder.
ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& env = {}, const std::string& dir = "");

}  // namespace tessaron::testing
