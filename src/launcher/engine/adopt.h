// Taking a copy of a game (from another computer, a backup, a friend's disk)
// as its install: the release on offer is read against what the copy holds,
// only the chunks it lacks or holds damaged are fetched, and every file of
// the new version is checked as any install's is. On the copy's disk its
// matching files are moved into the game's place (noted first, so a stop
// puts them back), elsewhere, or when asked to keep them, copied. Nothing of
// the copy is ever removed: what the release doesn't hold stays there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/scope.h"
#include "common/words.h"

namespace tessaron::launcher {

class Launcher;

struct AdoptRequest {
  std::string from;   // the folder the player named
  bool keep = false;  // copy the copy's files, never move them
};

// A file of the copy the release doesn't hold, left where it is.
struct LeftFile {
  std::string path;  // as named from the folder given
  std::int64_t size = 0;
};

struct AdoptResult {
  std::string version;
  std::string from;        // the folder given, made absolute
  std::string shape;       // how the copy lay in it (see adopt_source.h)
  std::int64_t taken = 0;  // bytes of the new version taken from the copy
  std::int64_t fetched = 0;
  bool moved = false;  // the files taken were moved out of the copy
  std::vector<LeftFile> left;
  std::size_t moreLeft = 0;  // and this many more, not listed
  std::int64_t leftBytes = 0;
  // Files of the copy at the game's names not taken, each fetched instead, and why.
  std::vector<std::pair<std::string, std::string>> passed;
  std::optional<Error> err;
};

// The least share of the game's bytes a copy must hold to be taken.
inline constexpr int kAdoptLeastPercent = 10;

class Adoption {
 public:
  explicit Adoption(Launcher& game) : l_(game) {}
  AdoptResult run(const Scope& scope, const AdoptRequest& request);

 private:
  Launcher& l_;
};

// The closing words: "Morvale 3.0 is installed from /media/old/Morvale: 71.2
// GiB taken from it, 1.3 GiB fetched." and what was left in the copy.
std::vector<Words> adoptWords(const std::string& name, const AdoptResult& r);

}  // namespace tessaron::launcher
