// The size arithmetic of the launcher's window, kept apart from the window so
// it can be tried with made-up numbers.
#pragma once

#include <windows.h>

#include <array>

namespace tessaron::gui {

// A size in device-independent pixels at `dpi`, in device pixels (the
// remainder dropped).
SIZE scaledSize(int width, int height, UINT dpi);

// Auto-hidden taskbars by edge: left, top, right, bottom.
using Edges = std::array<bool, 4>;

// The client area of a maximized frameless window: the monitor's work area,
// moved 2 pixels in from each edge where an auto-hidden taskbar sits and the
// work area reaches the monitor's edge, so the taskbar can still be revealed.
RECT maximizedClient(const RECT& work, const RECT& monitor, const Edges& hidden);

}  // namespace tessaron::gui
