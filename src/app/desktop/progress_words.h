// What the windowless run's progress window says for each event of the
// release engine: short plain sentences, a bar, and when the start is over.
#pragma once

#include <cstdint>
#include <string>

#include "launcher/engine/events.h"

namespace tessaron::app {

struct progressLine {
  std::string Heading;
  std::string Detail;
  int Percent = -1;  // the bar's filling, 0 to 100; -1 for no bar
  std::string Note;
  bool Settled = false;  // the game runs: closing the window asks nothing and stops nothing
  bool operator==(const progressLine&) const = default;
};

struct ProgressWords {
  progressLine line;
  bool show = false;  // replace the window's line with `line`
  bool end = false;   // the start is over: the window may close
};

ProgressWords progressWords(const std::string& name, const launcher::Event& e);

// "%s of %s downloaded (%d%%)" and its percentage; "Downloading…" and -1
// when the size is not known.
std::pair<std::string, int> downloaded(std::int64_t done, std::int64_t total);

// A byte count in MiB or GiB (1,048,576 bytes to the MiB).
std::string megabytes(std::int64_t n);

}  // namespace tessaron::app
