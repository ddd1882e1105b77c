// What the launcher needs of the system to replace its own program: replacing
// the process with another program, waiting for a process to end, telling
// whether two paths name one file, and dropping handshake variables.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "common/text.h"

namespace tessaron::platform {

// Windows can neither replace a process in place nor rename over a running
// program file: there a hand-over starts the new program as a new process
// and ends this one, and the new program takes the old one's place once it
// has ended.
#ifdef _WIN32
inline constexpr bool kHandoverByStart = true;
#else
inline constexpr bool kHandoverByStart = false;
#endif

// Replaces this process with `path`, given the arguments `argv` (the first
// being the program's name) and exactly the environment `env`. Returns only
// when the replacement failed, with that error.
Status execReplace(const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>& env);

// Waits up to `timeout` for the process `pid` to end; a process that can't
// be found counts as ended.
Status waitProcess(int pid, Duration timeout);

int processID();

// Removes a variable from this process's environment.
void unsetEnv(const std::string& name);

// Both paths can be examined and name the same file.
bool sameFile(const std::string& a, const std::string& b);

// The permission bits of a file (links followed).
Result<unsigned> fileMode(const std::string& path);

// Copies `src` to `dst`, which must not exist, created with exactly `mode`,
// and flushes it to disk; a failed copy removes what it made.
Status copyNewFile(const std::string& src, const std::string& dst, unsigned mode);

// A folder, not followed through a link.
bool isFolder(const std::string& path);

}  // namespace tessaron::platform
