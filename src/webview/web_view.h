// The launcher's window: a web view showing the launcher's page, driven
// through the graphical module's table of functions. Every call may come from
// any thread; the module runs the window on its own thread (the window's
// thread), and callbacks to the launcher run on background tasks.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "gui/webview_api.h"
#include "webview/guard.h"
#include "webview/protocol.h"
#include "webview/title_bar.h"

namespace tessaron::webview {

inline const Error ErrBrowserEnded = Error::make("the web view's browser process ended");

// The address the page given as text has: not a web address, so the page may
// call the host (messageFromPage), and nothing can be fetched from it.
inline constexpr const char* kPageAddress = "tessaron-launcher://page/";

// The page's size limit, as UTF-16 bytes with a terminating zero: the same
// limit on every system.
inline constexpr std::size_t kPageLimit = 2097152;
// The largest message a page's call may be, in bytes of UTF-8 (the page's
// script counts the same); every call of the launcher's page is far smaller,
// and a larger one is answered with an error without being read.
inline constexpr std::size_t kMessageLimit = 1048576;
// Refuses a page over the limit or holding a zero character.
Status checkPage(std::string_view html);

struct Options {
  bool debug = false;       // developer tools and context menus
  std::string dataDir;      // the web view's data: `webview2` in the data folder
  bool automation = false;  // a WebDriver may drive the window (test builds only)
  bool gpu = false;         // draw the page with the GPU where the web view lets the launcher choose
};

class WebView {
 public:
  // Makes the window with its web view (not yet shown) through `api`, with
  // the protocol's page script added first.
  static Result<std::unique_ptr<WebView>> New(const TessaronWebViewApi* api, const Options& options);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // The web view's name and version ("WebKitGTK 2.50.6", "WebView2 120.0.2210.91").
  const std::string& Runtime() const;

  Status SetTitle(const std::string& title);
  Status SetSize(int width, int height, Hint hint);
  // Loads the page given as text; it is kept for Reload. With `first`, that
  // text is loaded this once instead (the page with what it draws first),
  // unless it is past the page's limit, and `html` is what a Reload loads.
  Status SetHTML(const std::string& html, const std::optional<std::string>& first = std::nullopt);
  // Loads an address in place of the page (kept for Reload). The launcher
  // only ever shows its own page; a page loaded this way can't call the host.
  Status Navigate(const std::string& url);
  // Loads the kept page again (queued; does nothing when closed or nothing was loaded).
  Status Reload();
  // Loads a page given as text without keeping it: Reload goes back to the
  // kept page.
  Status Show(const std::string& html);

  // Binds a host function under `name` for every document from now on and
  // for the one shown; "%q is bound already" for a name bound before.
  Status Bind(const std::string& name, Function function);
  // Runs a script in the current document, in order, unless the view is closed.
  void Eval(const std::string& script);
  // Runs `f` on the window's thread; false when the view is closed.
  bool Dispatch(std::function<void()> f);

  void Guard(std::function<void(const Navigation&)> callback);
  void Ended(std::function<void(EndReason)> callback);
  Status Frames(std::vector<std::string> hosts);
  // Opens the system's folder chooser over the window; `chosen` runs once, on
  // a background task, with the folder or nothing. An error (and no call)
  // when the window is gone.
  Status ChooseFolder(const std::string& title, std::function<void(std::optional<std::string>)> chosen);

  // Who moves the window for the page's bar: "linux" (the page asks, the
  // Linux window always draws no title bar of its own), "windows" (WebView2
  // takes the bar from the page's style sheet), or "" when the window keeps
  // the system's title bar.
  std::string Frame() const;
  Status WindowAction(std::string_view action);
  // Brings the window to the front; false when it is gone.
  bool Present();
  // The page's bar and the controls on it: a press on the bar elsewhere
  // moves the window, and the bar's top edge resizes it.
  void TitleRegions(double bar, const std::vector<Rect>& holes);
  // Sets the state callback and reports the current state to it at once.
  void WindowState(std::function<void(const webview::WindowState&)> callback);
  webview::WindowState CurrentWindowState() const;

  // Shows the window and waits until it is gone: closed by the player, by
  // Terminate or by Destroy. "the window is closed" when it was gone already.
  Status Run();
  // Destroys the window; Run returns.
  void Terminate();
  // The view's end, once: no callback runs afterwards.
  void Destroy();

  struct Impl;

 private:
  explicit WebView(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessaron::webview
