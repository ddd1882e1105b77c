// Shows the Windows progress window in each of its states, one after the
// other, so each can be looked at or photographed:
//
//   progress-demo-windows [--pause MS] [STATE...]
//
// STATE is one of: checking, bar0, bar42, bar100, note, ellipsis, question,
// stopping (the default is all of them in that order), or notice: the crash
// notice's message box instead of the window. Before each state the
// demo prints "showing STATE" and waits MS milliseconds (2500) after it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gui/gui_api.h"

namespace {

const char* const kStates[] = {"checking", "bar0", "bar42", "bar100", "note", "ellipsis", "question", "stopping"};

const char* const kDownloadNote = "If you close this window, the download stops. The next start carries on from where it left off.";
const char* const kLongNote =
    "Morvale is large. This first download takes a while on a slow connection, and what has arrived is kept if you stop, so the next "
    "start carries on from there instead of starting over. Nothing else on this computer changes while the launcher works.";

void stopped(void*) {
  std::printf("stop function called\n");
  std::fflush(stdout);
}

HWND progressWindow() { return FindWindowW(L"TessaronLauncherProgress", nullptr); }

// The stop question: a dialog owned by the progress window.
HWND question(HWND owner, int tries = 50) {
  for (int i = 0; i <= tries; ++i) {
    HWND found = nullptr;
    for (HWND w = FindWindowW(L"#32770", nullptr); w != nullptr; w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
      if (GetWindow(w, GW_OWNER) == owner) found = w;
    }
    if (found != nullptr || i == tries) return found;
    Sleep(100);
  }
  return nullptr;
}

TessaronProgressLine lineFor(const std::string& state) {
  if (state == "bar0") return {"Installing Morvale 1.4.2", "0.0 MB of 1.2 GB downloaded (0%)", 0, kDownloadNote, 0};
  if (state == "bar42") return {"Updating Morvale to 1.4.2", "516 MB of 1.2 GB downloaded (42%)", 42, kDownloadNote, 0};
  if (state == "bar100") return {"Installing Morvale 1.4.2", "Unpacking the files. This can take a minute.", 100, "", 0};
  if (state == "note") return {"Getting Morvale ready", "1.2 GB of 3.0 GB downloaded (40%)", 40, kLongNote, 0};
  if (state == "ellipsis") {
    return {"Updating Morvale to a version with a name far longer than this small window is wide",
            "A detail line that is just as long, and has to end the same way before it reaches the right-hand margin", -1, "", 0};
  }
  return {"Getting Morvale ready", "Checking for updates…", -1, "", 0};
}

int notice(const TessaronGuiApi* gui, int pause) {
  std::thread closer([pause] {
    Sleep(static_cast<DWORD>(pause / 2));
    std::printf("showing notice\n");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(pause));
    if (HWND box = FindWindowW(L"#32770", L"Tessaron Launcher")) PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  gui->messageBox("Tessaron Launcher",
                  "Something went wrong, and Tessaron Launcher had to stop.\n\n"
                  "Please start it again. If a new version of Morvale caused this, the launcher goes back to the version that worked.\n\n"
                  "If it keeps happening, email us at support@tessaron.example and attach this file, which records what went wrong:\n"
                  "C:\\Users\\player\\AppData\\Local\\Tessaron Launcher\\launcher.log");
  closer.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int pause = 2500;
  std::vector<std::string> states;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pause") == 0 && i + 1 < argc) {
      pause = std::atoi(argv[++i]);
    } else {
      states.emplace_back(argv[i]);
    }
  }
  if (states.empty()) states.assign(std::begin(kStates), std::end(kStates));

  const TessaronGuiApi* gui = tessaron_gui_api();
  if (states.size() == 1 && states[0] == "notice") return notice(gui, pause);
  char why[256] = "";
  if (gui->start(why, sizeof why) != 0) {
    std::fprintf(stderr, "no window: %s\n", why);
    return 1;
  }
  TessaronProgressLine first = lineFor("checking");
  void* window = gui->progressOpen(&first, stopped, nullptr, why, sizeof why);
  if (window == nullptr) {
    std::fprintf(stderr, "the progress window did not open: %s\n", why);
    return 1;
  }
  for (const std::string& state : states) {
    if (state == "question" || state == "stopping") {
      HWND hwnd = progressWindow();
      if (question(hwnd, 0) == nullptr) {
        // The question over a download, where a player would meet it.
        TessaronProgressLine download = lineFor("bar42");
        gui->progressShow(window, &download);
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
      }
      HWND box = question(hwnd);
      if (box == nullptr) {
        std::fprintf(stderr, "the stop question did not appear\n");
        return 1;
      }
      if (state == "stopping") {
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
        Sleep(300);
        // Lines after the answer keep showing the stopping line.
        TessaronProgressLine later = lineFor("bar42");
        gui->progressShow(window, &later);
      }
    } else {
      TessaronProgressLine line = lineFor(state);
      gui->progressShow(window, &line);
    }
    std::printf("showing %s\n", state.c_str());
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(pause));
  }
  gui->progressClose(window);
  std::printf("closed\n");
  return 0;
}
