// The graphical module's table of functions: everything the program asks of
// GTK, Cairo and Pango goes through it. The module is a shared object of its
// own, embedded in the program and loaded at run time, so the program never
// links GTK and runs every command on a computer without it.
//
// Every function may be called from any thread: the module runs GTK on a
// thread of its own and hands each call to it.
#pragma once

#include <stddef.h>

extern "C" {

#define TESSARON_GUI_API_VERSION 4

// One state of the progress window.
struct TessaronProgressLine {
  const char* heading;  // the first line, in the large font ("" for none)
  const char* detail;   // the second line ("" for none)
  int percent;          // the bar's filling, 0 to 100 (more is full); -1 for no bar
  const char* note;     // small grey text under the bar, wrapped ("" for none)
  int settled;          // 1: the game runs now, so closing the window just closes it (no stop question)
};

// Called once, on the module's thread, when the player confirms stopping.
typedef void (*TessaronStopFn)(void* context);

struct TessaronGuiApi {
  int version;  // TESSARON_GUI_API_VERSION

  // Starts GTK on the module's thread (once per process; later calls answer
  // the first answer). 0 when a window can open; otherwise 1, with the reason
  // in one line written to `why` (for example no display).
  int (*start)(char* why, size_t whyLen);

  // A message box with a warning icon and an OK button, no owner; waits until
  // the player closes it. Nothing is shown when GTK did not start.
  void (*messageBox)(const char* title, const char* text);

  // Opens the progress window showing `first`; answers a handle, or NULL
  // with the reason in `why`. `stop` runs once, when the player closes the
  // window and answers yes to the stop question.
  void* (*progressOpen)(const struct TessaronProgressLine* first, TessaronStopFn stop, void* context, char* why, size_t whyLen);
  // Replaces what the window shows (after a confirmed stop it keeps showing
  // "Stopping…"). Does not wait for the drawing.
  void (*progressShow)(void* window, const struct TessaronProgressLine* line);
  // Brings the window to the front (restoring it when minimised); 1 when it
  // was there to bring.
  int (*progressPresent)(void* window);
  // Closes the window and frees the handle; waits until it is gone.
  void (*progressClose)(void* window);

  // Runs fn(arg) on the module's GTK thread: waiting for it when `wait` is 1
  // (at once when called there), else queued. Does nothing when GTK did not
  // start. The web view module hands its work to GTK through this.
  void (*onGtk)(void (*fn)(void* arg), void* arg, int wait);

  // When the display goes away (the session ended), `fn(arg)` runs and the
  // process ends at once with exit code 0, as GTK would end it anyway; a
  // later call replaces an earlier one, NULL removes it. Nothing on Windows.
  void (*onDisplayLost)(void (*fn)(void* arg), void* arg);

  // Shows a desktop notice (on Linux through the session's notification
  // service, on Windows in the shell's notification area); needs no `start`.
  // A click on it hands `game` to the handler `onNoticeClicked` set. 0 when
  // shown; otherwise 1, with the reason in one line written to `why`.
  int (*notify)(const char* title, const char* body, const char* game, char* why, size_t whyLen);
  // Sets the handler of clicks on notices; it runs on a thread of the
  // module's, with the game of the notice clicked.
  void (*onNoticeClicked)(void (*fn)(void* arg, const char* game), void* arg);
};

// The module's one exported symbol.
typedef const struct TessaronGuiApi* (*TessaronGuiEntry)(void);
const struct TessaronGuiApi* tessaron_gui_api(void);
}
