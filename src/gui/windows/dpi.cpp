#include "gui/windows/dpi.h"

namespace tessaron::gui {
namespace {

using SetThreadDpiAwarenessContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

template <typename Fn>
Fn user32(const char* name) {
  HMODULE module = GetModuleHandleW(L"user32.dll");
  if (module == nullptr) return nullptr;
    // The cast between function pointer types is how GetProcAddress is meant to be used.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-function-type"
  return reinterpret_cast<Fn>(GetProcAddress(module, name));
#pragma GCC diagnostic pop
}

}  // namespace

void becomeDpiAware() {
  // The thread's own setting, not the process's: the progress window's thread
  // owns only this window, and the program's other windows keep theirs.
  static const auto set = user32<SetThreadDpiAwarenessContextFn>("SetThreadDpiAwarenessContext");
  if (set != nullptr) set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

int windowDpi(HWND window) {
  static const auto get = user32<GetDpiForWindowFn>("GetDpiForWindow");
  if (get == nullptr) return kBaseDpi;
  UINT dpi = get(window);
  return dpi != 0 ? static_cast<int>(dpi) : kBaseDpi;
}

SIZE windowSizeFor(SIZE client, DWORD style, DWORD exStyle, int dpi) {
  static const auto adjustForDpi = user32<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
  RECT r{0, 0, client.cx, client.cy};
  if (adjustForDpi != nullptr) {
    adjustForDpi(&r, style, FALSE, exStyle, static_cast<UINT>(dpi));
  } else {
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
  }
  return SIZE{r.right - r.left, r.bottom - r.top};
}

}  // namespace tessaron::gui
