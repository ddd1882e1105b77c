// The page's own title bar: the window actions it may ask for and the window
// state reported to it.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tessaron::webview {

struct WindowState {
  bool Maximized = false;
  bool FullScreen = false;  // never set by this host
  bool Active = false;
  bool operator==(const WindowState&) const = default;
};

// A rectangle of the page, in CSS pixels.
struct Rect {
  double X = 0, Y = 0, W = 0, H = 0;
};

// The JSON text the page gets: {"maximized":…,"fullscreen":…,"active":…}.
std::string stateJSON(const WindowState& s);

// For SetSize.
enum class Hint { HintNone = 0, HintMin = 1, HintMax = 2, HintFixed = 3 };

// The actions the page's title bar may ask for. "move" starts moving the
// window from where the pointer is; the page asks for it when the player
// presses its draggable bar (the web view here has no draggable regions of
// its own).
enum class Action { Minimize, Maximize, Close, ResizeTop, ResizeTopLeft, ResizeTopRight, Move };

// The action a word names, or "no such window action: WORD".
Result<Action> windowAction(std::string_view word);

// Whether a state must be reported: it differs from the last one, or none
// was reported since the callback was set.
bool stateChanged(const WindowState& last, bool reported, const WindowState& now);

}  // namespace tessaron::webview
