// Opens the progress window as a windowless run does and keeps it up for a
// moment; with TESSARON_GUI_TRACE set, the loader and the module print when
// each step ended, which bench/progress turns into times.
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/desktop/gui_module.h"

int main() {
  auto gui = tessaron::app::loadGui();
  if (!gui) {
    std::fprintf(stderr, "%s\n", gui.error().text().c_str());
    return 1;
  }
  TessaronProgressLine first{"Checking for updates…", "", -1, "", 0};
  char why[256] = "";
  void* window = (*gui)->progressOpen(&first, nullptr, nullptr, why, sizeof why);
  if (window == nullptr) {
    std::fprintf(stderr, "%s\n", why);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  (*gui)->progressClose(window);
  return 0;
}
