/*
 * Runs an Xvfb server of its own and drives the windows on it through command-line tools. The
 * constructor checks for the tools, starts the server and learns its display number; on failure it
 * leaves the reason in why_ and no server running. Later calls run one tool each to its end, with
 * env() pointing it at this display, and parse its output where an answer is needed.
 */
#include "support/x_display.h"

#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/run_program.h"

namespace tessaron::testing {
namespace {

bool installed(const std::string& program) { return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

Rgb Image::at(int x, int y) const {
  // Pixels lie row by row, three bytes each: with width 10, the point (2, 1) starts at (1 * 10 +
  // 2) * 3 = 36.
  std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
  if (x < 0 || y < 0 || x >= width || y >= height || i + 2 >= rgb.size()) return Rgb{-1, -1, -1};
  return Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
}

// x1 and y1 are exclusive. Keep the rectangle inside the picture: a point outside reads as -1 in
// each channel and counts as ink against a light background.
bool Image::inkIn(int x0, int y0, int x1, int y1, Rgb background) const {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      Rgb p = at(x, y);
      // The channel differences are summed: on white (255 each), a pixel of 235, 235, 234 gives 61
      // and is ink, while 235 three times gives 60 and is not.
      if (std::abs(p.r - background.r) + std::abs(p.g - background.g) + std::abs(p.b - background.b) > 60) return true;
    }
  return false;
}

XDisplay::XDisplay() {
  for (const char* tool : {"Xvfb", "xdotool", "import"})
    if (!installed(tool)) {
      why_ = std::string(tool) + " is not installed (scripts/deps installs it)";
      return;
    }
  // -displayfd: the server picks a free display itself and writes its number.
  server_ = PipedChild::start("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
  auto number = server_ ? server_->readLine(std::chrono::seconds(10)) : std::nullopt;
  if (!number || number->empty()) {
    why_ = "Xvfb did not start";
    server_.reset();
    return;
  }
  name_ = ":" + *number;
}

XDisplay::~XDisplay() { end(); }

// A second call finds server_ empty and does nothing, so the destructor may follow an earlier
// end().
void XDisplay::end() {
  if (server_) {
    server_->terminate();
    server_->finish();
    server_.reset();
  }
}

std::map<std::string, std::optional<std::string>> XDisplay::env() const {
  // The nullopt entries make runProgram drop those variables, so programs do not follow the
  // desktop session the tests run in.
  return {{"DISPLAY", name_}, {"WAYLAND_DISPLAY", std::nullopt}, {"GDK_BACKEND", "x11"}, {"XAUTHORITY", std::nullopt}};
}

std::vector<std::uint64_t> XDisplay::windows(const std::string& title) const {
  // The anchors demand the whole title, but xdotool reads it as a regular expression, so special
  // characters in it count as such.
  auto r = runProgram("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}, env());
  std::vector<std::uint64_t> ids;
  std::istringstream in(r.out);
  for (std::uint64_t id; in >> id;) ids.push_back(id);
  return ids;
}

std::vector<std::uint64_t> XDisplay::waitForWindows(const std::string& title, std::size_t count, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto ids = windows(title);
    // The count must match exactly, so 0 waits for windows to vanish. After the timeout the last
    // list found is returned, and the caller must check its size.
    if (ids.size() == count || std::chrono::steady_clock::now() > deadline) return ids;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Geometry XDisplay::geometry(std::uint64_t window) const {
  auto r = runProgram("/usr/bin/xdotool", {"getwindowgeometry", "--shell", std::to_string(window)}, env());
  Geometry g;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

Image XDisplay::screenshot(std::uint64_t window) const {
  auto r = runProgram("/usr/bin/import", {"-window", std::to_string(window), "-depth", "8", "ppm:-"}, env());
  Image img;
  // P6, width, height, maximum value, one white space, then the pixels.
  std::istringstream in(r.out);
  std::string magic;
  int maxValue = 0;
  in >> magic >> img.width >> img.height >> maxValue;
  // A failed import prints no picture, so magic stays empty and the caller gets an empty Image.
  if (magic != "P6" || maxValue != 255) return Image{};
  // Takes exactly one character: skipping more white space could swallow pixel bytes that happen
  // to look like it.
  in.get();
  std::size_t n = static_cast<std::size_t>(img.width) * img.height * 3;
  img.rgb.resize(n);
  in.read(reinterpret_cast<char*>(img.rgb.data()), static_cast<std::streamsize>(n));
  return img;
}

void XDisplay::save(std::uint64_t window, const std::string& path) const {
  runProgram("/usr/bin/import", {"-window", std::to_string(window), path}, env());
}

void XDisplay::keys(std::uint64_t window, const std::string& keys) const {
  // The key command names no window, so the keys go to whichever has the focus; hence windowfocus
  // first.
  runProgram("/usr/bin/xdotool", {"windowfocus", std::to_string(window), "key", "--clearmodifiers", keys}, env());
}

void XDisplay::xdotool(const std::vector<std::string>& args) const { runProgram("/usr/bin/xdotool", args, env()); }

void XDisplay::askToClose(std::uint64_t window) const { runProgram(X_CLOSE_PATH, {std::to_string(window)}, env()); }

}  // namespace tessaron::testing
