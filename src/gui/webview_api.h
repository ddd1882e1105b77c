// The web view module's table of functions: the launcher's window, an
// undecorated GTK window filled by a WebKitGTK web view. It is a shared object
// of its own beside the graphical module, so that the progress window and the
// message boxes never load WebKitGTK (and still work where it is missing). It
// runs its GTK work on the graphical module's thread. On Windows the same
// table is the WebView2 window (src/gui/windows), linked into the program.
#pragma once

#include <stddef.h>

#include "gui/gui_api.h"

extern "C" {

#define TESSARON_WEBVIEW_API_VERSION 5

// What the web view window tells the program. Every function is called on the
// module's thread and must not wait for it.
struct TessaronWebViewEvents {
  void* context;
  // A text the page posted; `source` is the address of the page it came from.
  void (*message)(void* context, const char* source, const char* text);
  // Whether a navigation may go on (1) or not (0); `kind` is a
  // TessaronNavigationKind.
  int (*navigation)(void* context, const char* uri, int kind);
  // The page's process ended; `reason` is a TessaronEndReason.
  void (*ended)(void* context, int reason);
  // The window's state, after each change and when asked for.
  void (*state)(void* context, int maximized, int fullscreen, int active);
};

// What asked for a navigation.
enum TessaronNavigationKind {
  // A navigation the player did not start (a script, a redirect; with
  // WebKitGTK, also a frame's load).
  TESSARON_NAVIGATION_SCRIPT = 0,
  TESSARON_NAVIGATION_USER = 1,        // one the player started (a link followed)
  TESSARON_NAVIGATION_NEW_WINDOW = 2,  // a new window (never opened)
  // The top document's navigation goes to `uri`: WebKitGTK says which frame
  // a navigation is for only when its answer arrives; WebView2 knows at once
  // and tells each top navigation as 0 or 1, then, if allowed, as this.
  TESSARON_NAVIGATION_TOP_ANSWER = 3,
  // A frame's navigation, where the web view says so (WebView2).
  TESSARON_NAVIGATION_FRAME = 4,
};

// Why the page's process ended.
enum TessaronEndReason {
  TESSARON_ENDED_STOPPED = 0,  // it stopped (or stopped answering)
  TESSARON_ENDED_CRASHED = 1,
  TESSARON_ENDED_OUT_OF_MEMORY = 2,
  TESSARON_ENDED_TERMINATED = 3,  // it was ended on purpose
  // The top document became one the launcher did not load (about:blank,
  // which WebKitGTK lets pass as a frame's load would): the page is gone as
  // surely as if its process had ended.
  TESSARON_ENDED_REPLACED = 4,
};

struct TessaronWebViewOptions {
  const char* dataDir;  // the web view's own data (made by the caller)
  int debug;            // developer tools and context menus
  // Lets a WebDriver drive this window (test builds only): WebKitGTK's
  // automation, answered with this window's own view. WebView2 ignores it.
  int automation;
  // Draws the page with the GPU (WebKitGTK; otherwise it draws on the CPU).
  // WebView2 ignores it: it chooses for itself.
  int gpu;
};

// Window actions for webviewAction, in this order.
enum TessaronWindowAction {
  TESSARON_MINIMIZE,
  TESSARON_MAXIMIZE,  // restores a maximized window
  TESSARON_CLOSE,
  TESSARON_RESIZE_TOP,
  TESSARON_RESIZE_TOP_LEFT,
  TESSARON_RESIZE_TOP_RIGHT,
  TESSARON_MOVE,     // follows the pointer from where it is
  TESSARON_PRESENT,  // brings the window to the front (another start asked)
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
  // Shows the window and waits until it is gone: 0, or 2 when it went because
  // the web view's browser process ended (WebView2); 1 at once when it was
  // gone. WebView2 needs it called on the thread that opened the window.
  int (*webviewRun)(void* view);
  // Destroys the window (Run returns); no event is sent after it returns.
  // The handle stays valid (every call does nothing) until webviewFree.
  void (*webviewDestroy)(void* view);
  void (*webviewFree)(void* view);
  // The page's title bar: a press in its top `bar` pixels, outside the
  // `count` holes (x, y, width, height each, in CSS pixels), moves the
  // window; a press on the top edge resizes it. Queued; 1 when the window is gone.
  // WebView2 takes the bar from the page's style sheet and ignores this.
  int (*webviewRegions)(void* view, double bar, const double* holes, size_t count);
  // Who moves the window when the page's bar is pressed, for the page: "linux"
  // (the page reports its bar and asks for moves), "windows" (the web view
  // takes the bar from the page's style sheet), or "" when the window keeps
  // the system's title bar. Fixed once the window is open.
  const char* (*webviewFrame)(void* view);
  // The web view's name and version, for the log: "WebKitGTK 2.50.6",
  // "WebView2 120.0.2210.91". Valid as long as the handle.
  const char* (*webviewRuntime)(void* view);
  // Opens the system's folder chooser over the window (queued): GTK's, or the
  // shell's on Windows. `chosen(arg, folder)` runs once on the module's
  // thread with the folder chosen, as UTF-8, or NULL when the player chose
  // none or the window went. 1 when the window is gone (`chosen` never runs).
  int (*webviewChooseFolder)(void* view, const char* title, void (*chosen)(void* arg, const char* folder), void* arg);
};

// The module's one exported symbol; `gui` is the started graphical module.
typedef const struct TessaronWebViewApi* (*TessaronWebViewEntry)(const struct TessaronGuiApi* gui);
const struct TessaronWebViewApi* tessaron_webview_api(const struct TessaronGuiApi* gui);
}
