// The launcher's window on Windows: a top-level window of our own class,
// filled by a WebView2 web view. It lives on the thread that opened it (the
// window's thread), which runs its message loop; other threads hand it work
// through a queue woken by a private window message.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gui/webview_api.h"
#include "gui/windows/webview2_com.h"
#include "gui/windows/webview2_handler.h"

namespace tessaron::gui {

// The private message that makes the window's thread run its queue.
constexpr UINT kRunQueue = WM_APP + 1;

class WebView2Window : public std::enable_shared_from_this<WebView2Window> {
 public:
  WebView2Window(const TessaronWebViewEvents& events, std::string dataDir, bool debug);
  ~WebView2Window();
  WebView2Window(const WebView2Window&) = delete;
  WebView2Window& operator=(const WebView2Window&) = delete;

  // On the calling thread, which becomes the window's thread: finds the
  // runtime, loads it, makes the window and embeds the web view (not shown).
  // The reason in `why` when it fails; the window is then gone.
  bool open(std::string& why);

  // Any thread. Runs `f` on the window's thread and waits for it; false
  // when the window is gone (then `f` never ran).
  bool onThread(const std::function<void()>& f);
  // Any thread. Queues `run` to the window's thread; false when the window
  // is gone. `drop` runs instead when the window goes before `run` could.
  bool dispatch(std::function<void()> run, std::function<void()> drop = {});

  // On the window's thread.
  bool addScript(const std::string& script);
  bool loadHtml(const std::string& html, const std::string& base);
  bool loadUri(const std::string& uri);
  void eval(const std::string& script);
  bool setTitle(const std::string& title);
  void setSize(int width, int height, int hint);
  void act(int action);
  void reportState();
  // The shell's folder chooser over the window, on the window's thread;
  // `chosen` gets the folder (UTF-8), or nullptr.
  void chooseFolder(const std::string& title, const std::function<void(const char*)>& chosen);
  // 0 when the window closed, 1 when it was gone, 2 when the browser process ended.
  int run();
  void destroy();

  // Any thread.
  bool goneNow() const;
  bool onWindowThread() const { return GetCurrentThreadId() == thread_; }
  // Stops every event to the program from now on.
  void silence() { silenced_ = true; }
  // "WebView2 " and the runtime's version; fixed once open.
  const std::string& runtimeText() const { return runtimeText_; }
  bool frameless() const { return frameless_; }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);

  bool makeWindow(std::string& why);
  bool embed(std::string& why);
  bool registerEvents(std::string& why);
  // Reads messages until `done` holds; the failure's words, if any.
  std::optional<std::string> pump(const std::function<bool()>& done, DWORD waitMs);
  void runQueue();
  void dropQueue();
  void resize();
  void closeController();
  void releaseAll();
  void waitForBrowser();
  UINT dpi() const;
  SIZE outerSize(int width, int height) const;
  void shapeClient(NCCALCSIZE_PARAMS* p);
  Handler* own(const GUID* iid, HandlerFn fn);
  bool live() const { return !silenced_.load(); }

  void onNavigationStarting(wv2::ICoreWebView2NavigationStartingEventArgs* args, bool frame);
  void onNewWindow(wv2::ICoreWebView2NewWindowRequestedEventArgs* args);
  void onProcessFailed(wv2::ICoreWebView2ProcessFailedEventArgs* args);
  void onMessage(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);

  // Fixed at creation or used on the window's thread only.
  TessaronWebViewEvents events_;
  std::string dataDir_;
  bool debug_;
  DWORD thread_ = 0;
  std::string runtimeText_;
  HMODULE dll_ = nullptr;
  wv2::CreateEnvironmentFn create_ = nullptr;
  HWND hwnd_ = nullptr;
  wv2::ICoreWebView2Environment* env_ = nullptr;
  wv2::ICoreWebView2Controller* controller_ = nullptr;
  wv2::ICoreWebView2* view_ = nullptr;
  std::vector<std::function<void(wv2::ICoreWebView2*)>> tokens_;  // each removes one registration
  std::vector<Handler*> own_;
  bool controllerClosed_ = false;
  bool running_ = false;
  DWORD browserPID_ = 0;
  int minW_ = 0, minH_ = 0, maxW_ = 0, maxH_ = 0;
  bool frameless_ = false;
  bool active_ = false;
  // A page given as text is navigated to as a data: address; its first such
  // navigation is told to the program as `pendingBase_`.
  bool htmlPending_ = false;
  std::string pendingBase_;
  std::atomic<bool> silenced_ = false;

  mutable std::mutex mu_;
  struct Task {
    std::function<void()> run, drop;
  };
  std::deque<Task> queue_;
  bool gone_ = false;
  bool browser_ = false;
};

}  // namespace tessaron::gui
