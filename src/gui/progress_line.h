// What the progress window shows, owned by the module (the caller's texts
// are copied before the call returns).
#pragma once

#include <string>

#include "gui/gui_api.h"

namespace tessaron::gui {

struct ProgressLine {
  std::string heading;
  std::string detail;
  int percent = -1;  // below 0: no bar
  std::string note;
  bool settled = false;  // the game runs: closing asks nothing
};

inline ProgressLine copyLine(const TessaronProgressLine* in) {
  ProgressLine l;
  if (in == nullptr) return l;
  auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
  l.heading = text(in->heading);
  l.detail = text(in->detail);
  l.percent = in->percent;
  l.note = text(in->note);
  l.settled = in->settled != 0;
  return l;
}

// Shown from the moment the player confirms stopping.
inline ProgressLine stoppingLine() { return ProgressLine{"Stopping…", "", -1, "", false}; }

}  // namespace tessaron::gui
