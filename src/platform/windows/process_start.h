// Starting a Windows process with exactly the given environment and standard
// handles, and no other handle of ours inherited.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "common/error.h"

namespace tessaron::platform {

struct StdHandles {
  HANDLE in, out, err;
};

struct Started {
  HANDLE process;  // the caller closes it
  DWORD pid;
};

// An environment block (UTF-16, sorted by name without regard to case, as
// Windows expects) from NAME=value entries.
std::wstring environmentBlock(const std::vector<std::string>& env);

Result<Started> startProcess(const std::wstring& program, std::wstring commandLine, const std::wstring& dir,
                             const std::vector<std::string>& env, StdHandles std);

}  // namespace tessaron::platform
