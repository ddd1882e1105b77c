// A virtual X display for the window tests, and what a tester does on it:
// find windows by title, look at them, press keys, ask them to close.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/piped_child.h"

namespace tessaron::testing {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// A screenshot, row by row.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  Rgb at(int x, int y) const;
  // True when some pixel of [x0, x1) × [y0, y1) differs clearly from `background`.
  bool inkIn(int x0, int y0, int x1, int y1, Rgb background) const;
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class XDisplay {
 public:
  // Starts Xvfb on a free display (1280×800, 24 bits, no TCP).
  XDisplay();
  ~XDisplay();
  // Empty when it runs; otherwise why not (the tests skip then).
  const std::string& unavailable() const { return why_; }
  const std::string& name() const { return name_; }
  // The environment a program on this display gets: X11 only, no session's other display.
  std::map<std::string, std::optional<std::string>> env() const;

  // The visible windows with this exact title.
  std::vector<std::uint64_t> windows(const std::string& title) const;
  // Waits until exactly `count` such windows are visible; answers them (fewer or more when time ran out).
  std::vector<std::uint64_t> waitForWindows(const std::string& title, std::size_t count,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  Geometry geometry(std::uint64_t window) const;
  Image screenshot(std::uint64_t window) const;
  // Saves the window as a PNG file.
  void save(std::uint64_t window, const std::string& path) const;
  // Focuses the window and presses keys (xdotool's names, such as Return or alt+y).
  void keys(std::uint64_t window, const std::string& keys) const;
  // Runs xdotool with these arguments on this display (pointer moves, clicks).
  void xdotool(const std::vector<std::string>& args) const;
  // The title bar's close button, as a window manager sends it.
  void askToClose(std::uint64_t window) const;
  // Ends the X server, as a session's end does; every client loses it.
  void end();

 private:
  std::unique_ptr<PipedChild> server_;
  std::string name_;
  std::string why_;
};

}  // namespace tessaron::testing
