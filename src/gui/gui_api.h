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

#define TESSARON_GUI_API_VERSION 2

// One state of the progress window.
struct TessaronProgressLine {
  const char* heading;  // the first line, in the large font ("" for none)
  const char* detail;   // the second line ("" for none)
  int percent;          // the bar's filling, 0 to 100 (more is full); -1 for no bar
  const char* note;     // small grey text under the bar, wrapped ("" for none)
};

// Called once, on the module's thread, when the player confirms stopping.
typedef void (*TessaronStopFn)(void* context);

// What the web view window tells the program. Every function is called on the
// module's thread and must not wait for it.
struct TessaronWebViewEvents {
  void* context;
  // A text the page posted; `source` is the address of the page it came from.
  void (*message)(void* context, const char* source, const char* text);
  // Whether a navigation may go on (1) or not (0). `kind`: 0 a navigation not
  // started by the player (a script, a redirect, a frame's load); 1 one the
  // player started (a link followed); 2 a new window; 3 the answer to the
  // top document's navigation arrives from `uri` (WebKitGTK does not say
  // which frame a navigation is for until then).
  int (*navigation)(void* context, const char* uri, int kind);
  // The page's process ended: 0 it stopped, 1 it crashed, 2 it went past its
  // memory limit, 3 it was ended on purpose.
  void (*ended)(void* context, int reason);
  // The window's state, after each change and when asked for.
  void (*state)(void* context, int maximized, int fullscreen, int active);
};

struct TessaronWebViewOptions {
  const char* dataDir;  // the web view's own data (made by the caller)
  int debug;            // developer tools and context menus
};

// Window actions for webviewAction, in this order.
enum TessaronWindowAction {
  TESSARON_MINIMIZE,
  TESSARON_MAXIMIZE,  // restores a maximized window
  TESSARON_CLOSE,
  TESSARON_RESIZE_TOP,
  TESSARON_RESIZE_TOP_LEFT,
  TESSARON_RESIZE_TOP_RIGHT,
  TESSARON_MOVE,  // follows the pointer from where it is
};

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

  // The WebKitGTK library the module runs with.
  void (*webkitVersion)(unsigned* major, unsigned* minor, unsigned* micro);

  // The launcher's window: an undecorated GTK window filled by a web view.
  // Answers a handle (the window is made but not shown), or NULL with the
  // reason in `why`. `events` is copied; its context must outlive the handle.
  void* (*webviewOpen)(const struct TessaronWebViewOptions* options, const struct TessaronWebViewEvents* events, char* why, size_t whyLen);
  // Adds a script that runs at the start of every top document, after those
  // added before. Waits; 0 when added, 1 when the window is gone.
  int (*webviewAddScript)(void* view, const char* script);
  // Loads a page given as text, with `base` as its address; or loads an
  // address. Wait until the load is asked for; 0, or 1 when the window is gone.
  int (*webviewLoadHtml)(void* view, const char* html, const char* base);
  int (*webviewLoadUri)(void* view, const char* uri);
  // Queues a script to run in the current document, in order, without
  // waiting; 1 when the window is gone and nothing was queued.
  int (*webviewEval)(void* view, const char* script);
  // Queues `fn(arg)` to the module's thread; 1 when the window is gone and
  // nothing was queued (then `fn` never runs).
  int (*webviewDispatch)(void* view, void (*fn)(void* arg), void* arg);
  int (*webviewSetTitle)(void* view, const char* title);
  // hint: 0 the size (resizable), 1 the smallest size, 2 the largest size,
  // 3 a fixed size. Sizes are in the display's logical pixels.
  int (*webviewSetSize)(void* view, int width, int height, int hint);
  // Queues a window action; 1 when the window is gone.
  int (*webviewAction)(void* view, int action);
  // Queues a report of the window's state through the `state` event.
  void (*webviewReportState)(void* view);
  // Shows the window and waits until it is gone; 1 at once when it was gone.
  int (*webviewRun)(void* view);
  // Destroys the window (Run returns); no event is sent after it returns.
  // The handle stays valid (every call does nothing) until webviewFree.
  void (*webviewDestroy)(void* view);
  void (*webviewFree)(void* view);
};

// The module's one exported symbol.
typedef const struct TessaronGuiApi* (*TessaronGuiEntry)(void);
const struct TessaronGuiApi* tessaron_gui_api(void);
}
