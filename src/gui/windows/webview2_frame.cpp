/*
 * Integer arithmetic on the values passed in, with no window or system call.
 */
#include "gui/windows/webview2_frame.h"

namespace tessaron::gui {

SIZE scaledSize(int width, int height, UINT dpi) {
  // Widened to 64 bits before multiplying; 801 at 120 dpi gives 96120 / 96 = 1001.
  return SIZE{static_cast<LONG>(static_cast<long long>(width) * dpi / 96), static_cast<LONG>(static_cast<long long>(height) * dpi / 96)};
}

RECT maximizedClient(const RECT& work, const RECT& monitor, const Edges& hidden) {
  RECT r = work;
  if (hidden[0] && work.left == monitor.left) r.left += 2;
  if (hidden[1] && work.top == monitor.top) r.top += 2;
  if (hidden[2] && work.right == monitor.right) r.right -= 2;
  if (hidden[3] && work.bottom == monitor.bottom) r.bottom -= 2;
  return r;
}

}  // namespace tessaron::gui
