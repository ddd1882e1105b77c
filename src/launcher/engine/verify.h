// Checking a game's installed versions against their install records and
// changing nothing: what is damaged or missing, what else lies in the
// version folders, and how much a repair would fetch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "launcher/engine/state.h"

namespace tessaron::launcher {

class Launcher;

struct FileProblem {
  std::string path;
  std::string kind;    // "damaged" or "missing"
  std::string detail;  // "its contents changed", "not a regular file", ...
};

struct VersionCheck {
  std::string role;  // "current" or "previous"
  Install version;
  std::vector<FileProblem> problems;
  // Files and folders in the version's folder its record doesn't name
  // (asked for): the game's own saves and settings, left alone.
  std::vector<std::string> extra;
};

struct VerifyReport {
  std::vector<VersionCheck> versions;
  bool placeGone = false;
  // What a repair would fetch for the current version's problems: its
  // chunks' stored sizes when their index is kept here, else the package's
  // size; nothing when it can't be told.
  std::optional<std::int64_t> repairBytes;
  bool intact() const;
};

// Reads the game's record and checks each installed version; `extra` also
// lists what its folders hold beyond the record.
Result<VerifyReport> verifyGame(const Launcher& l, bool extra);

}  // namespace tessaron::launcher
