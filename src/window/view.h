// What the bridge needs of the window that shows the page: a view to bind
// calls, run scripts and guard navigations, and two optional abilities, a
// title bar of the window's own and frames for the checkout provider's pages.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace tessaron::window {

// A page call: its arguments as raw JSON texts, in order; its value as JSON
// text, or an error whose text the page receives as the failed call.
using BindFunc = std::function<Result<std::string>(const std::vector<std::string>& args)>;

struct Navigation {
  std::string URL;
  bool Open = false;   // the page asked to open it (the player's act, or a new window)
  bool Frame = false;  // a frame inside the page tried to load it
};

struct Rect {
  double X = 0, Y = 0, W = 0, H = 0;
};

struct WindowState {
  bool maximized = false;
  bool fullscreen = false;
  bool active = false;
};

class View {
 public:
  virtual ~View() = default;
  virtual Status Bind(const std::string& name, BindFunc fn) = 0;
  // What to do when the page's web process ends.
  virtual void Ended(std::function<void(const std::string& why)> fn) = 0;
  // Runs a script in the page on the window's thread, later.
  virtual void Eval(const std::string& script) = 0;
  virtual Status Guard(std::function<void(const Navigation&)> fn) = 0;
  virtual Status Reload() = 0;
  // Shows a page of the launcher's own in place of the page until the next
  // Reload; the page's calls stay bound.
  virtual Status Show(const std::string& html) = 0;
};

// Present when the window draws its own title bar.
class TitleBar {
 public:
  virtual ~TitleBar() = default;
  virtual window::WindowState CurrentWindowState() = 0;
  // "windows", "mac", "linux", or empty when the system's title bar stayed.
  virtual std::string Frame() = 0;
  virtual void TitleRegions(double barHeight, const std::vector<Rect>& regions) = 0;
  virtual Status WindowAction(const std::string& action) = 0;
  virtual void WindowState(std::function<void(const window::WindowState&)> fn) = 0;
};

// Present when the window can open the system's folder chooser.
class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  // Opens it over the window; `chosen` runs once, later, on a task of its
  // own, with the folder or nothing. False (and no call) when it can't open.
  virtual bool ChooseFolder(const std::string& title, std::function<void(std::optional<std::string>)> chosen) = 0;
};

// Present when the host can let pages of named hosts load in frames.
class Framer {
 public:
  virtual ~Framer() = default;
  // The hosts whose pages may load in a frame; an empty list allows none.
  virtual Status Frames(const std::vector<std::string>& hosts) = 0;
};

}  // namespace tessaron::window
