// The launcher's record of its own builds, `self/self.json` in the data
// folder: the build at the launcher's place, a new build on its way there,
// the kept build before it, and the builds that did not start here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace tessaron::launcher {

struct SelfInstall {
  std::uint64_t Build = 0;
  std::string SHA256;
  std::string Target;
  std::string Program;
  bool Unconfirmed = false;
  template <class F>
  void fields(F&& f) {
    f("build", Build);
    f("sha256", SHA256);
    f("target", Target);
    f("program", Program);
    f("unconfirmed", Unconfirmed);
  }
  bool operator==(const SelfInstall&) const = default;
};

struct SelfPending {
  std::uint64_t Build = 0;
  std::string SHA256{};
  std::string Staged{};
  std::string Target{};
  std::string Program{};
  std::string OldProgram{};
  // The process that runs the staged build on trial, where the system keeps
  // a process's id across the hand-over: its id, the system's stamp of its
  // start (so a reused id is never taken for it) and when it was handed the
  // work. A later start gives such a trial a bounded time to take over.
  std::uint64_t TrialPID = 0;
  std::uint64_t TrialStart = 0;
  std::string TrialSince{};
  template <class F>
  void fields(F&& f) {
    f("build", Build);
    f("sha256", SHA256);
    f("staged", Staged);
    f("target", Target);
    f("program", Program);
    f("old_program", OldProgram);
    f("trial_pid", TrialPID);
    f("trial_start", TrialStart);
    f("trial_since", TrialSince);
  }
  bool operator==(const SelfPending&) const = default;
};

struct SelfKept {
  std::uint64_t Build = 0;
  std::string SHA256;
  std::string File;  // relative to the folder `self`, '/'-separated
  std::string Program;
  template <class F>
  void fields(F&& f) {
    f("build", Build);
    f("sha256", SHA256);
    f("file", File);
    f("program", Program);
  }
  bool operator==(const SelfKept&) const = default;
};

struct SelfState {
  std::optional<SelfInstall> Installed;
  std::optional<SelfPending> Pending;
  std::optional<SelfKept> Kept;
  std::vector<std::uint64_t> Bad;
  template <class F>
  void fields(F&& f) {
    f("installed", Installed);
    f("pending", Pending);
    f("kept", Kept);
    f("bad", Bad);
  }
  bool isBad(std::uint64_t build) const;
  // Adds a build to `bad` unless it is there already.
  void addBad(std::uint64_t build);
  bool operator==(const SelfState&) const = default;
};

// The folder `self` in the data folder and the record's path in it.
std::string selfDir(const std::string& root);
std::string selfRecordPath(const std::string& root);

// Reads the record. Missing: an empty state. Unreadable: an empty state and
// the error. Undecodable: moved to self.json.damaged, an empty state.
Result<SelfState> loadSelf(const std::string& root);

// Writes the record whole (through self.json.tmp); on failure the earlier
// record stays as it was.
Status saveSelf(const std::string& root, const SelfState& s);

// The record's text: keys in their fixed order, empty ones left out.
std::string encodeSelf(const SelfState& s);

}  // namespace tessaron::launcher
