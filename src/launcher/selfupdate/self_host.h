// What the self-update needs from its owner, held as one value: where the
// data folder and the running program are, this build and its arguments,
// where its words and stages go, how to take the update lock, and the system
// calls that move and start programs (replaced in tests).
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/scope.h"
#include "common/text.h"
#include "launcher/transfer/fetcher.h"
#include "launcher/usage/reporter.h"
#include "platform/lock.h"

namespace tessaron::launcher {

using SelfLock = std::shared_ptr<platform::LockFile>;

struct SelfSystem {
  // Whether a hand-over starts a new process (and renames of a running
  // program must wait for it to end), rather than replacing this process in
  // place with the held lock passed across.
  bool handoverByStart = false;
  Duration parentWait = std::chrono::seconds(30);
  Duration replaceWait = std::chrono::seconds(10);
  Duration replaceRetry = std::chrono::milliseconds(100);
  int pid = 0;
  std::function<Status(const std::string& from, const std::string& to)> rename;
  std::function<Status(int pid, Duration timeout)> waitForExit;
  // Starts `path` in this process's stead. The system's own start does not
  // return when it works; a replaced one that answers no error leaves the
  // caller to report the hand-over.
  std::function<Status(const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>& env)> start;
  std::function<void(Duration)> sleep;
  // A trial started in this process's stead: how long it has to take the
  // launcher's place before a later start ends it, and how that start tells
  // the trial's process (its start stamp, its program) and ends it.
  Duration trialWait = std::chrono::seconds(30);
  std::function<std::optional<std::uint64_t>(int pid)> startStamp;
  std::function<bool(int pid, const std::string& program)> runs;
  std::function<Result<bool>(int pid, const std::function<bool()>& stillIt)> kill;
  std::function<std::vector<std::string>()> environment;
  std::function<std::optional<std::string>(const std::string&)> getEnv;
  std::function<void(const std::string&)> unsetEnv;

  // This computer's calls.
  static SelfSystem native();
};

using SelfEnd = std::function<void(const std::optional<Error>&)>;

struct SelfHost {
  std::string Root;  // the data folder
  std::string Self;  // the running program file, links resolved
  std::uint64_t Build = 0;
  std::vector<std::string> SelfArgs;  // the command line after the program's name
  std::string Platform;               // the key of this launcher's package in a release
  std::string ManifestURL;            // the release file's address, for the package's
  Fetcher fetcher;
  std::function<void(const Words&)> Log;
  // An event with a stage, its message (may be empty) and a size (0: none).
  std::function<void(const std::string& stage, const Words& message, std::int64_t total)> Stage;
  // Opens an operation; the answer closes it with its error or none.
  std::function<SelfEnd(const std::string& op)> Begin;
  // Takes the update lock of the data folder, with the lock's own patience.
  std::function<Result<SelfLock>(const Scope&)> Lock;
  // The same for a trial, which waits longer: another launcher may hold the
  // lock for a whole download. Empty: Lock.
  std::function<Result<SelfLock>(const Scope&)> TrialLock;
  SelfSystem System = SelfSystem::native();
  std::shared_ptr<UsageReporter> Usage;  // none: nothing is reported
  // Called just before this process hands its work to another launcher
  // program: what only this process's clean-up would remove goes first.
  std::function<void()> BeforeHandOver;

  bool enabled() const { return Build != 0 && !Self.empty(); }
  // A line for the player: a sentence whose {} are filled in order.
  template <class... Args>
  void logf(const char* sentence, Args&&... args) const {
    if (Log) Log(sayf(sentence, std::forward<Args>(args)...));
  }
  void logf(const Words& words) const {
    if (Log) Log(words);
  }
  void usage(SelfUpdateEnd end) const {
    if (Usage) Usage->selfUpdate(end);
  }
  void stage(const std::string& s, const Words& message = {}, std::int64_t total = 0) const {
    if (Stage) Stage(s, message, total);
  }
};

}  // namespace tessaron::launcher
