// The per-monitor DPI calls, looked up at run time: they came with Windows 10
// (1607 and later) and older systems, or an older Wine, lack them. Without
// them the window is drawn at 96 DPI and the system stretches it.
#pragma once

#include <windows.h>

namespace tessaron::gui {

inline constexpr int kBaseDpi = 96;

// Asks for per-monitor DPI awareness (version 2) for the windows this thread
// makes; nothing when the system does not offer it.
void becomeDpiAware();

// The window's DPI, or 96 when the system cannot say.
int windowDpi(HWND window);

// The window size that gives `client` a client area of that size, for the
// style at `dpi` (without the DPI when the system lacks the call).
SIZE windowSizeFor(SIZE client, DWORD style, DWORD exStyle, int dpi);

}  // namespace tessaron::gui
