// The launcher's window: an undecorated GTK window filled by a WebKitGTK web
// view. The page draws the title bar; the window keeps resize borders of its
// own on the left, right and bottom edges. Every method but `waitGone` runs
// on the GTK thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gui/webview_api.h"

namespace tessaron::gui {

class WebWindow {
 public:
  WebWindow(const TessaronWebViewEvents& events, std::string dataDir, bool debug, bool automation = false, bool gpu = false);
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  // Makes the window and its web view, not yet shown.
  bool open(std::string& why);
  bool gone() const { return window_ == nullptr; }

  void addScript(const std::string& script);
  void loadHtml(const std::string& html, const std::string& base);
  void loadUri(const std::string& uri);
  void eval(const std::string& script);
  void setTitle(const std::string& title);
  void setSize(int width, int height, int hint);
  void act(int action);
  // The page's bar height and its holes (x, y, width, height, flattened).
  void setRegions(double bar, std::vector<double> holes);
  void reportState();
  // The system's folder chooser, over the window; `chosen` gets the folder,
  // or nullptr, once.
  void chooseFolder(const std::string& title, std::function<void(const char*)> chosen);
  void show();
  // Destroys the window; no event is sent afterwards.
  void destroy();

  // Any thread: whether the window is gone.
  bool goneNow() const { return goneAtomic_.load(); }
  // Any thread but GTK's: waits until the window is gone.
  void waitGone();

 private:
  static gboolean onDecide(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self);
  static void onMessage(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);
  static void onTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error, gpointer self);
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean onPingTimer(gpointer self);
  static void onPong(GObject* view, GAsyncResult* result, gpointer self);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer self);
  static gboolean onWindowState(GtkWidget* window, GdkEventWindowState* event, gpointer self);
  static void onActive(GObject* window, GParamSpec* property, gpointer self);
  static gboolean onPress(GtkWidget* view, GdkEventButton* event, gpointer self);
  static void onDestroyed(GtkWidget* window, gpointer self);
  static void onFolderResponse(GtkNativeDialog* dialog, gint response, gpointer self);
  void endChooser(const char* folder);
  static void onAutomationStarted(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* onAutomationView(WebKitAutomationSession* session, gpointer self);
  bool maximized() const;
  bool inBar(double x, double y) const;
  double bar_ = 0;
  std::vector<double> holes_;
  void beginDrag(int action);
  void markGone();

  TessaronWebViewEvents events_;
  std::string dataDir_;
  bool debug_;
  bool automation_;
  bool gpu_;
  bool drivenView_ = false;  // the view has been handed to the WebDriver's session
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool silenced_ = false;  // destroyed by the program: no more events
  // The watch over the page's process: a script of nothing, sent every few
  // seconds, must come back.
  GCancellable* pings_ = nullptr;
  guint pingTimer_ = 0;
  gint64 pingSent_ = 0;        // when the unanswered one went; 0: none
  bool endedForHang_ = false;  // the page was ended for not answering: it stopped
  int minW_ = 0, minH_ = 0, maxW_ = 0, maxH_ = 0;
  // The folder chooser while it is open, and who hears its answer.
  GtkFileChooserNative* chooser_ = nullptr;
  std::function<void(const char*)> chosen_;
  gboolean darkBefore_ = FALSE;  // the theme's setting before the chooser asked for its dark variant

  std::mutex goneMu_;
  std::condition_variable goneCv_;
  bool goneFlag_ = false;
  std::atomic<bool> goneAtomic_ = false;
};

}  // namespace tessaron::gui
