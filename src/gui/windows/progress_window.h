// The progress window on Windows: a small GDI window showing one progress
// line, on a thread of its own with its own message loop (window messages
// belong to the thread that made the window). Closing it asks before the
// run is stopped.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gui/gui_api.h"
#include "gui/progress_line.h"
#include "gui/windows/progress_paint.h"

namespace tessaron::gui {

// The class other launchers look for to bring this window forward.
inline constexpr const wchar_t* kProgressClass = L"TessaronLauncherProgress";

class ProgressWindow {
 public:
  // Starts the window's thread and waits until the window is up; nullptr with
  // the reason in `why` when it could not be made.
  static std::shared_ptr<ProgressWindow> open(ProgressLine first, TessaronStopFn stop, void* context, std::string& why);

  ProgressWindow(ProgressLine first, TessaronStopFn stop, void* context);
  ~ProgressWindow();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // Any thread: keeps the line and asks the window's thread to draw it.
  void show(ProgressLine line);
  // Any thread: restores (when minimised) or shows the window and puts it in
  // front; false when the window is gone.
  bool present();
  // Any thread: destroys the window and waits until its thread has ended
  // (from the window's own thread it cannot wait, and the thread ends on its own).
  void close();

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  // What the window's thread tells open() once the window is up or failed.
  struct Opening {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::string failure;  // empty: the window is up
  };
  void loop(std::shared_ptr<ProgressWindow> self, Opening* opened);
  std::string make();
  void place(const RECT* suggested);
  void paint(HWND hwnd, HDC dc);
  void askStop();
  // The game runs: closing the window asks nothing.
  bool settled() {
    std::lock_guard g(mu_);
    return line_.settled;
  }

  TessaronStopFn stop_;
  void* context_;
  std::once_flag once_;  // stop_ runs at most once
  std::thread thread_;

  std::mutex mu_;  // guards the four below
  ProgressLine line_;
  bool asked_ = false;        // the player confirmed stopping
  bool showPending_ = false;  // a "show" message is on its way
  HWND hwnd_ = nullptr;

  // The window's thread only.
  int dpi_ = 96;
  std::unique_ptr<ProgressFonts> fonts_;
  bool asking_ = false;     // the stop question is up
  bool destroyed_ = false;  // the window is being or has been destroyed
};

}  // namespace tessaron::gui
