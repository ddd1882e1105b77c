/*
 * Shows one desktop notice at a time through a single notification icon and reports clicks on it.
 * The first call to showNotice starts a detached thread that makes a message-only window and runs
 * its loop; later calls reuse that window. Each notice travels to the window procedure as a heap
 * object inside a sent message, and the procedure's return value says whether the shell took it.
 * The callers and the window's thread share one mutex-guarded state, which also holds the click
 * callback.
 */
#include "gui/windows/desktop_notice.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "gui/windows/wide_text.h"

namespace tessaron::gui {
namespace {

constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kShowMessage = WM_APP + 2;
constexpr UINT kIconId = 1;

struct Pending {
  std::wstring title, body;
  std::string game;
};

struct Notices {
  std::mutex mu;
  std::condition_variable ready;
  bool started = false;
  HWND window = nullptr;
  std::string error;
  bool iconShown = false;
  std::string game;  // the game of the notice shown last: what a click opens
  void (*clicked)(void*, const char*) = nullptr;
  void* clickedArg = nullptr;
};

// Allocated once and never freed, so the detached thread can still use the mutex and fields while
// the program's static objects are being destroyed.
Notices& notices() {
  static Notices* n = new Notices();
  return *n;
}

// Copies as much of the text as the field holds, always ended.
template <std::size_t N>
void copyInto(wchar_t (&field)[N], std::wstring_view text) {
  // One place is kept for the terminator: a field of 64 takes at most 63 characters of a longer
  // text.
  std::size_t n = std::min(text.size(), N - 1);
  std::copy_n(text.data(), n, field);
  field[n] = L'\0';
}

// The shell knows the icon by window and id together, so adding, changing and deleting must all
// start from these same values.
NOTIFYICONDATAW iconData(HWND window) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = window;
  d.uID = kIconId;
  return d;
}

LRESULT CALLBACK noticeProc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  Notices& n = notices();
  if (msg == kShowMessage) {
    // Takes ownership of what showNotice allocated, so it is freed on every way out of this
    // branch.
    std::unique_ptr<Pending> p(reinterpret_cast<Pending*>(lp));
    NOTIFYICONDATAW d = iconData(window);
    d.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_INFO;
    d.uCallbackMessage = kIconMessage;
    d.hIcon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_SHARED));
    if (d.hIcon == nullptr) d.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    copyInto(d.szTip, L"Tessaron Launcher");
    copyInto(d.szInfoTitle, p->title);
    copyInto(d.szInfo, p->body);
    d.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
    bool shown;
    {
      std::lock_guard g(n.mu);
      shown = n.iconShown;
      n.game = p->game;
    }
    BOOL ok = Shell_NotifyIconW(shown ? NIM_MODIFY : NIM_ADD, &d);
    std::lock_guard g(n.mu);
    // A failed change leaves the flag true and a failed add leaves it false, so the next notice
    // picks NIM_MODIFY or NIM_ADD to match.
    n.iconShown = n.iconShown || ok;
    return ok ? 1 : 0;
  }
  if (msg == kIconMessage) {
    UINT what = LOWORD(lp);
    if (what == NIN_BALLOONUSERCLICK) {
      void (*fn)(void*, const char*) = nullptr;
      void* arg = nullptr;
      std::string game;
      {
        std::lock_guard g(n.mu);
        fn = n.clicked;
        arg = n.clickedArg;
        game = n.game;
      }
      // Called on the window's thread with the mutex released, so the callback may itself call
      // onNoticeClicked. The string is a local copy, good only during the call.
      if (fn != nullptr && !game.empty()) fn(arg, game.c_str());
    }
    if (what == NIN_BALLOONUSERCLICK || what == NIN_BALLOONTIMEOUT || what == NIN_BALLOONHIDE) {
      // The icon is there only while a notice is.
      NOTIFYICONDATAW d = iconData(window);
      Shell_NotifyIconW(NIM_DELETE, &d);
      std::lock_guard g(n.mu);
      n.iconShown = false;
    }
    return 0;
  }
  return DefWindowProcW(window, msg, wp, lp);
}

void startNotices() {
  Notices& n = notices();
  std::unique_lock lk(n.mu);
  if (n.started) return;
  n.started = true;
  std::thread([] {
    Notices& n = notices();
    WNDCLASSW wc{};
    wc.lpfnWndProc = noticeProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TessaronLauncherNotices";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    {
      std::lock_guard g(n.mu);
      n.window = window;
      if (window == nullptr) n.error = systemMessage(GetLastError());
    }
    n.ready.notify_all();
    if (window == nullptr) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }).detach();
  // Waiting releases the mutex, which the new thread needs to store its window or error.
  n.ready.wait(lk, [&] { return n.window != nullptr || !n.error.empty(); });
}

}  // namespace

bool showNotice(const std::string& title, const std::string& body, const std::string& game, std::string& why) {
  startNotices();
  Notices& n = notices();
  HWND window;
  {
    std::lock_guard g(n.mu);
    window = n.window;
    if (window == nullptr) {
      why = "the notices' window could not be made: " + n.error;
      return false;
    }
  }
  auto* p = new Pending{wide(title), wide(body), game};
  DWORD_PTR shown = 0;
  // After a timeout the object is not deleted here: the window may still handle the message later,
  // and it frees the object then.
  if (SendMessageTimeoutW(window, kShowMessage, 0, reinterpret_cast<LPARAM>(p), SMTO_NORMAL, 3000, &shown) == 0) {
    why = "the notices' window didn't answer";
    return false;
  }
  if (shown == 0) {
    why = "the shell's notification area refused the notice";
    return false;
  }
  return true;
}

// Both values change under one lock, so a click never pairs a new function with an old argument. A
// null function turns click reports off.
void onNoticeClicked(void (*fn)(void* arg, const char* game), void* arg) {
  Notices& n = notices();
  std::lock_guard g(n.mu);
  n.clicked = fn;
  n.clickedArg = arg;
}

}  // namespace tessaron::gui
