#include "gui/windows/progress_window.h"

#include <libintl.h>

#include <system_error>

#include "gui/windows/dpi.h"
#include "gui/windows/wide_text.h"

namespace tessaron::gui {
namespace {

constexpr const wchar_t* kTitle = L"Tessaron Launcher";
#ifndef N_
#define N_(sentence) sentence
#endif
constexpr const char* kQuestion =
    N_("Stop and close Tessaron Launcher?\n\n"
       "Morvale won't start this time. What has downloaded so far is kept, and the next start carries on from there.");

// A caption with a system menu and a minimise box: no resizing, no maximising.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

constexpr UINT kShowMessage = WM_APP + 1;
constexpr UINT kCloseMessage = WM_APP + 2;

HICON programIcon(int sizeMetric) {
  int size = GetSystemMetrics(sizeMetric);
  // Shared: the system keeps it for the life of the program, so a class
  // registered twice leaks nothing. A program without the icon gets the default one.
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_SHARED));
}

}  // namespace

ProgressWindow::ProgressWindow(ProgressLine first, TessaronStopFn stop, void* context)
    : stop_(stop), context_(context), line_(std::move(first)) {}

ProgressWindow::~ProgressWindow() {
  // Only reached on the window's own thread, or after close() joined it.
  if (thread_.joinable()) thread_.detach();
}

std::shared_ptr<ProgressWindow> ProgressWindow::open(ProgressLine first, TessaronStopFn stop, void* context, std::string& why) {
  // Neither make_shared nor a promise: with C++23, mingw-w64's GCC 12 then emits
  // std::type_info::operator== here, and an unoptimised build clashes with
  // libstdc++'s own copy when linking.
  std::shared_ptr<ProgressWindow> window(new ProgressWindow(std::move(first), stop, context));
  Opening opened;
  // Held until the wait, so the thread's report (made under the same lock)
  // comes after thread_ is set: the thread reads it when it is closed from the
  // stop function.
  std::unique_lock g(opened.mu);
  try {
    window->thread_ = std::thread(&ProgressWindow::loop, window.get(), window, &opened);
  } catch (const std::system_error& e) {
    why = std::string("the progress window's thread could not start (") + e.what() + ")";
    return nullptr;
  }
  opened.cv.wait(g, [&] { return opened.done; });
  why = opened.failure;
  g.unlock();
  if (!why.empty()) {
    window->thread_.join();
    return nullptr;
  }
  return window;
}

void ProgressWindow::loop(std::shared_ptr<ProgressWindow> self, Opening* opened) {
  becomeDpiAware();
  std::string failure = make();
  {
    // `opened` belongs to open(), which may return as soon as the lock is let go.
    std::lock_guard g(opened->mu);
    opened->failure = failure;
    opened->done = true;
    opened->cv.notify_one();
  }
  if (!failure.empty()) return;

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  fonts_.reset();
  // The thread's reference goes last: close() may have dropped the others.
  self.reset();
}

std::string ProgressWindow::make() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = procedure;
  wc.hInstance = instance;
  wc.hIcon = programIcon(SM_CXICON);
  wc.hIconSm = programIcon(SM_CXSMICON);
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the standard arrow
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  wc.lpszClassName = kProgressClass;
  // A second window in the same process finds the class already there.
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return "the progress window's class could not be registered (" + systemMessage(GetLastError()) + ")";
  }

  HWND hwnd = CreateWindowExW(0, kProgressClass, kTitle, kStyle, CW_USEDEFAULT, CW_USEDEFAULT, kProgressWidth, kProgressHeight, nullptr,
                              nullptr, instance, this);
  if (hwnd == nullptr) return "the progress window could not be made (" + systemMessage(GetLastError()) + ")";
  {
    std::lock_guard g(mu_);
    hwnd_ = hwnd;
  }
  dpi_ = windowDpi(hwnd);
  fonts_ = std::make_unique<ProgressFonts>(dpi_);
  place(nullptr);
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
  SetForegroundWindow(hwnd);
  return {};
}

// With `suggested` (the system's rectangle after a DPI change) the window goes
// to its corner; otherwise to the middle of the primary monitor's work area.
void ProgressWindow::place(const RECT* suggested) {
  SIZE client{scaled(kProgressWidth, dpi_), scaled(kProgressHeight, dpi_)};
  SIZE size = windowSizeFor(client, kStyle, 0, dpi_);
  POINT at;
  if (suggested != nullptr) {
    at = POINT{suggested->left, suggested->top};
  } else {
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    at = POINT{work.left + (work.right - work.left - size.cx) / 2, work.top + (work.bottom - work.top - size.cy) / 2};
  }
  HWND hwnd;
  {
    std::lock_guard g(mu_);
    hwnd = hwnd_;
  }
  SetWindowPos(hwnd, nullptr, at.x, at.y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void ProgressWindow::show(ProgressLine line) {
  HWND hwnd;
  {
    std::lock_guard g(mu_);
    line_ = asked_ ? stoppingLine() : std::move(line);
    // One message on its way is enough: it draws whatever line is newest
    // when it arrives, so a fast stream of lines cannot flood the queue.
    if (showPending_ || hwnd_ == nullptr) return;
    showPending_ = true;
    hwnd = hwnd_;
  }
  if (!PostMessageW(hwnd, kShowMessage, 0, 0)) {
    std::lock_guard g(mu_);
    showPending_ = false;
  }
}

bool ProgressWindow::present() {
  HWND hwnd;
  {
    std::lock_guard g(mu_);
    hwnd = hwnd_;
  }
  if (hwnd == nullptr) return false;
  ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(hwnd);
  return true;
}

void ProgressWindow::close() {
  HWND hwnd;
  {
    std::lock_guard g(mu_);
    hwnd = hwnd_;
  }
  if (hwnd != nullptr) PostMessageW(hwnd, kCloseMessage, 0, 0);
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Called from the stop function, on the window's thread: the loop ends
    // once the message is handled, and the thread's own reference keeps
    // this object until then.
    thread_.detach();
    return;
  }
  thread_.join();
}

LRESULT CALLBACK ProgressWindow::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Each window carries its own object from its first message on, so two
  // windows in one process never answer for each other.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(hwnd, message, wparam, lparam);
}

LRESULT ProgressWindow::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:  // the title bar's close button, Alt+F4: ask, never close here
      if (settled()) {
        ShowWindow(hwnd, SW_HIDE);  // the game runs: closing just closes
        return 0;
      }
      askStop();
      return 0;
    case WM_DESTROY:
      destroyed_ = true;
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: {
      std::lock_guard g(mu_);
      hwnd_ = nullptr;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
    }
    case WM_ERASEBKGND:  // painting covers the whole area
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      paint(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:  // a copy of the window's picture, for whoever asks (tests, tools)
      paint(hwnd, reinterpret_cast<HDC>(wparam));
      return 0;
    case WM_DPICHANGED:
      dpi_ = HIWORD(wparam);
      fonts_ = std::make_unique<ProgressFonts>(dpi_);
      place(reinterpret_cast<const RECT*>(lparam));
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case kShowMessage: {
      std::lock_guard g(mu_);
      showPending_ = false;
      if (asked_) line_ = stoppingLine();
    }
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case kCloseMessage:
      DestroyWindow(hwnd);
      return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void ProgressWindow::paint(HWND hwnd, HDC dc) {
  if (fonts_ == nullptr) return;  // not yet placed and shown
  RECT client;
  GetClientRect(hwnd, &client);
  ProgressLine line;
  {
    std::lock_guard g(mu_);
    line = line_;
  }
  paintProgressBuffered(dc, SIZE{client.right - client.left, client.bottom - client.top}, line, *fonts_, dpi_);
}

void ProgressWindow::askStop() {
  if (asking_) return;  // a close request while the question is up
  HWND hwnd;
  {
    std::lock_guard g(mu_);
    if (asked_) return;
    hwnd = hwnd_;
  }
  asking_ = true;
  std::wstring question = wide(dgettext("tessaron-launcher", kQuestion));
  int answer = MessageBoxW(hwnd, question.c_str(), kTitle, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  asking_ = false;
  // The run may have ended and closed the window while the question was up:
  // then there is nothing left to stop.
  if (answer != IDYES || destroyed_) return;
  if (settled()) {
    ShowWindow(hwnd, SW_HIDE);
    return;
  }
  {
    std::lock_guard g(mu_);
    asked_ = true;
    line_ = stoppingLine();
  }
  InvalidateRect(hwnd, nullptr, FALSE);
  std::call_once(once_, [this] {
    if (stop_ != nullptr) stop_(context_);
  });
}

}  // namespace tessaron::gui
