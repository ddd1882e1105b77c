// Starting a program with a given environment and waiting for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/writer.h"

namespace tessaron::platform {

struct SpawnSpec {
  std::string program;
  std::vector<std::string> args;  // without the program itself
  std::string dir;                // working folder
  std::vector<std::string> env;   // NAME=value entries
  std::shared_ptr<Writer> out;    // none: discarded
  std::shared_ptr<Writer> err;
  bool noInput = false;  // the standard input reads nothing (else it is this process's own)
};

struct ExitStatus {
  int code = -1;   // the exit status, or -1 when it ended by a signal
  int signal = 0;  // the signal that ended it, or 0
};

class Child {
 public:
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Waits for the program to end (and its outputs to be copied).
  ExitStatus wait();
  int pid() const;

 private:
  friend Result<std::unique_ptr<Child>> spawn(const SpawnSpec& cmd);
  Child() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

Result<std::unique_ptr<Child>> spawn(const SpawnSpec& cmd);

// The process's own environment, as NAME=value entries.
std::vector<std::string> environment();

// Whether a process of that id is running (a process of another user counts).
bool processAlive(int pid);

// The system's stamp of a process's start, which with its id tells it from a
// later process given the same id; nothing when it is not there or the
// system can't tell.
std::optional<std::uint64_t> processStartStamp(int pid);

// Whether the process runs the program file at `path`: as its program, or as
// the script its interpreter runs.
bool processRuns(int pid, const std::string& path);

// Ends a process at once, giving it no say, if `stillIt` (asked once the
// process is held, so its id can't pass to another meanwhile) says it is
// still the one meant. False: it was not, and nothing was done.
Result<bool> killProcess(int pid, const std::function<bool()>& stillIt);

// Whether `fd` is the writing end of a pipe or socket whose reader has gone.
bool readerGone(int fd);

// A regular file (not a folder, link, device or pipe) at the path.
bool isRegularFile(const std::string& path);

}  // namespace tessaron::platform
