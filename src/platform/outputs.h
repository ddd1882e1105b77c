// The process's standard outputs: whether they lead anywhere, and pointing
// them at a log file.
#pragma once

#include <string>

#include "common/error.h"

namespace tessaron::platform {

enum class OutputKind {
  Absent,      // closed, or its information can't be read
  Socket,      // a socket: a desktop session's journal, which keeps nothing the player can find
  NullDevice,  // the null device
  Other,       // a terminal, a file, a pipe
};

OutputKind outputKind(int fd);

// Opens `path` for appending, creating it with `mode` when missing.
Result<int> openAppend(const std::string& path, unsigned mode);
// The null device, open for writing.
Result<int> openNullDevice();
// Opens the null device on each of the standard descriptors 0, 1 and 2 that
// is closed, so that nothing the launcher opens later (its log, a pipe, a
// lock) takes a standard descriptor's number. Answers which were closed: bit
// n for descriptor n. Called first thing, while the process has one thread.
unsigned fillClosedStandardDescriptors();

// Makes `fd` the process's standard output and standard error (and closes
// `fd` unless it is one of them).
Status redirectOutputs(int fd);

}  // namespace tessaron::platform
