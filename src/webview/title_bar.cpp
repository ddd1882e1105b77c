/*
 * Turns window states into JSON for the page, turns the page's words into actions, and decides
 * when a state is worth reporting.
 */
#include "webview/title_bar.h"

#include <array>
#include <utility>

namespace tessaron::webview {

std::string stateJSON(const WindowState& s) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return std::string("{\"maximized\":") + b(s.Maximized) + ",\"fullscreen\":" + b(s.FullScreen) + ",\"active\":" + b(s.Active) + "}";
}

Result<Action> windowAction(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, Action>, 7> actions{{
      {"minimize", Action::Minimize},
      {"maximize", Action::Maximize},
      {"close", Action::Close},
      {"resize-top", Action::ResizeTop},
      {"resize-top-left", Action::ResizeTopLeft},
      {"resize-top-right", Action::ResizeTopRight},
      {"move", Action::Move},
  }};
  // Matching is exact, case included: "Close" is an error.
  for (const auto& [name, action] : actions)
    if (name == word) return action;
  return failure(Error::make("no such window action: " + std::string(word)));
}

bool stateChanged(const WindowState& last, bool reported, const WindowState& now) {
  // FullScreen is not compared with the last state: a full-screen state counts as changed each
  // time, even when it equals the last one.
  return !reported || last.Maximized != now.Maximized || last.Active != now.Active || now.FullScreen;
}

}  // namespace tessaron::webview
