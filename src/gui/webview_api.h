// The web view module's table of functions: the launcher's window, an
// undecorated GTK window filled by a WebKitGTK web view. It is a shared object
// of its own beside the graphical module, so that the progress window and the
// message boxes never load WebKitGTK (and still work where it is missing). It
// runs its GTK work on the graphical module's thread.
#pragma once

#include <stddef.h>

#include "gui/gui_api.h"

extern "C" {

#define TESSARON_WEBVIEW_API_VERSION 2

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

struct TessaronWebViewApi {
  int version;  // TESSARON_WEBVIEW_API_VERSION

  // The WebKitGTK library the module runs with.
  void (*webkitVersion)(unsigned* major, unsigned* minor, unsigned* micro);

  // Opens the window.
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
  // The page's title bar: a press in its top `bar` pixels, outside the
  // `count` holes (x, y, width, height each, in CSS pixels), moves the
  // window; a press on the top edge resizes it. Queued; 1 when the window is gone.
  int (*webviewRegions)(void* view, double bar, const double* holes, size_t count);
};

// The module's one exported symbol; `gui` is the started graphical module.
typedef const struct TessaronWebViewApi* (*TessaronWebViewEntry)(const struct TessaronGuiApi* gui);
const struct TessaronWebViewApi* tessaron_webview_api(const struct TessaronGuiApi* gui);
}
