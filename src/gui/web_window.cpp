#include "gui/web_window.h"

#include <libintl.h>

#ifndef N_
#define N_(sentence) sentence
#endif

#include <string_view>
#include <utility>

#include "gui/trace.h"

namespace tessaron::gui {
namespace {

// The page's calls reach the host through a message handler that only a
// script world of our own can see, and only in the top document: frames the
// page holds (a checkout provider's, say) see no handler to post to. The
// page-side protocol script hands each message to this world as a
// "__webview__" event on its document. Each message carries the address of
// the document it came from, taken when that document started: the view's
// address at the moment the message is read may already be the next page's.
constexpr const char* kWorld = "tessaron";
constexpr const char* kHandler = "tessaron";
constexpr const char* kRelay =
    "(function () { var here = String(location.href);"
    "document.addEventListener('__webview__', function (e) {"
    "  if (typeof e.detail === 'string') window.webkit.messageHandlers.tessaron.postMessage([here, e.detail]);"
    "}); })();";

// The window's own resize borders, in logical pixels.
constexpr int kBorder = 6;

// How long the page may keep its process busy before that process is ended
// like a crashed one: the window's close button is the page's, so a page
// stuck in a loop would otherwise leave a window that can't be closed.
// WebKitGTK only notices a busy process when it is sent something, so the
// window sends an empty script every half second and times its answer.
constexpr gint64 kUnresponsiveMicros = 5 * G_USEC_PER_SEC;
// The page is asked every half second, so a page that has not answered for
// 5 s is ended within 5.5 s of the question it left unanswered.
constexpr guint kPingMillis = 500;

// The longest message read from the page whole, in characters; the host
// counts the limit again in bytes.
constexpr double kMessageChars = 1048576;

// The page's own navy (its --base), shown by the window and the web view from
// their first frame, before the page has drawn: never a blank grey window.
constexpr const char* kBaseCSS = "window { background-color: #0a1224; }";
constexpr GdkRGBA kBase{10 / 255.0, 18 / 255.0, 36 / 255.0, 1.0};

}  // namespace

WebWindow::WebWindow(const TessaronWebViewEvents& events, std::string dataDir, bool debug, bool automation, bool gpu)
    : events_(events), dataDir_(std::move(dataDir)), debug_(debug), automation_(automation), gpu_(gpu) {}

WebWindow::~WebWindow() {
  destroy();
  if (content_ != nullptr) g_object_unref(content_);
  if (pings_ != nullptr) {
    g_cancellable_cancel(pings_);
    g_object_unref(pings_);
  }
}

bool WebWindow::open(std::string& why) {
  trace("web window making");
  std::string cache = dataDir_ + "/cache";
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", dataDir_.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // One page, loaded from memory, never navigated: no cache of pages or
  // resources to keep.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (automation_) {
    // A WebDriver (WebKitGTK's WebKitWebDriver, which starts the program with
    // WEBKIT_INSPECTOR_SERVER set) drives this very window: its session asks
    // for a view and gets the launcher's own, never a new browser window.
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), this);
  }
  content_ = webkit_user_content_manager_new();
  g_signal_connect(content_, (std::string("script-message-received::") + kHandler).c_str(), G_CALLBACK(onMessage), this);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(content_, kHandler, kWorld)) {
    g_object_unref(context);
    why = "WebKitGTK refused the page's message handler";
    return false;
  }
  WebKitUserScript* relay = webkit_user_script_new_for_world(kRelay, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, relay);
  webkit_user_script_unref(relay);

  // The window shows its navy at once, at the launcher's size, while WebKitGTK
  // makes its view (a tenth of a second): the first frame comes sooner than
  // a bare WebKitGTK window's.
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_default_size(w, 1040, 720);
  gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kBaseCSS, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  // The X server paints the window's own background as it maps it, before
  // GTK draws anything: the first frame is navy whatever the page does.
  gtk_widget_realize(window_);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gtk_widget_get_window(window_), &kBase);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_show(window_);
  gdk_display_flush(gtk_widget_get_display(window_));

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, debug_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is drawn without the GPU unless asked: it is mostly still, a
  // GPU driver's fault can leave a WebKitGTK window blank, and compositing
  // through OpenGL (software GL where there is no GPU) drew the library in
  // twice the time and took a third more memory (bench/window).
  webkit_settings_set_hardware_acceleration_policy(
      settings, gpu_ ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_, "settings", settings,
                                       "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(context);
  if (view_ == nullptr) {
    gtk_widget_destroy(window_);
    window_ = nullptr;
    why = "WebKitGTK could not make its web view";
    return false;
  }
  webkit_web_view_set_background_color(view_, &kBase);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecide), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onTerminated), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
  pings_ = g_cancellable_new();
  pingTimer_ = g_timeout_add(kPingMillis, onPingTimer, this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(onPress), this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(onActive), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(onDestroyed), this);
  trace("web window made");
  return true;
}

void WebWindow::addScript(const std::string& script) {
  if (content_ == nullptr) return;
  WebKitUserScript* s = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, s);
  webkit_user_script_unref(s);
}

void WebWindow::loadHtml(const std::string& html, const std::string& base) {
  if (gone()) return;
  trace("page loading");
  webkit_web_view_load_html(view_, html.c_str(), base.c_str());
}

void WebWindow::loadUri(const std::string& uri) {
  if (gone()) return;
  webkit_web_view_load_uri(view_, uri.c_str());
}

void WebWindow::eval(const std::string& script) {
  if (gone()) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void WebWindow::setTitle(const std::string& title) {
  if (!gone()) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

void WebWindow::setSize(int width, int height, int hint) {
  if (gone()) return;
  GtkWindow* w = GTK_WINDOW(window_);
  if (hint == 1 || hint == 2) {
    (hint == 1 ? minW_ : maxW_) = width;
    (hint == 1 ? minH_ : maxH_) = height;
    GdkGeometry g{};
    int mask = 0;
    if (minW_ > 0 && minH_ > 0) {
      g.min_width = minW_;
      g.min_height = minH_;
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (maxW_ > 0 && maxH_ > 0) {
      g.max_width = maxW_;
      g.max_height = maxH_;
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(w, nullptr, &g, static_cast<GdkWindowHints>(mask));
    return;
  }
  gtk_window_set_resizable(w, hint != 3);
  gtk_window_set_default_size(w, width, height);
  gtk_window_resize(w, width, height);
}

bool WebWindow::maximized() const {
  GdkWindow* g = gtk_widget_get_window(window_);
  return g != nullptr && (gdk_window_get_state(g) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
}

void WebWindow::act(int action) {
  if (gone()) return;
  GtkWindow* w = GTK_WINDOW(window_);
  switch (action) {
    case TESSARON_MINIMIZE:
      gtk_window_iconify(w);
      break;
    case TESSARON_MAXIMIZE:
      maximized() ? gtk_window_unmaximize(w) : gtk_window_maximize(w);
      break;
    case TESSARON_CLOSE:
      gtk_window_close(w);
      break;
    case TESSARON_PRESENT:
      gtk_window_deiconify(w);
      gtk_window_present(w);
      break;
    default:
      beginDrag(action);
  }
}

// The page asks for a drag when the player presses its bar, so the button is
// still down where the pointer is: the drag starts from there.
void WebWindow::beginDrag(int action) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GtkWindow* w = GTK_WINDOW(window_);
  if (action == TESSARON_MOVE) {
    gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    return;
  }
  if (maximized()) return;
  GdkWindowEdge edge = action == TESSARON_RESIZE_TOP_LEFT    ? GDK_WINDOW_EDGE_NORTH_WEST
                       : action == TESSARON_RESIZE_TOP_RIGHT ? GDK_WINDOW_EDGE_NORTH_EAST
                                                             : GDK_WINDOW_EDGE_NORTH;
  gtk_window_begin_resize_drag(w, edge, 1, x, y, GDK_CURRENT_TIME);
}

void WebWindow::reportState() {
  if (gone() || silenced_ || events_.state == nullptr) return;
  GdkWindow* g = gtk_widget_get_window(window_);
  int state = g != nullptr ? gdk_window_get_state(g) : 0;
  events_.state(events_.context, (state & GDK_WINDOW_STATE_MAXIMIZED) != 0, (state & GDK_WINDOW_STATE_FULLSCREEN) != 0,
                gtk_window_is_active(GTK_WINDOW(window_)));
}

void WebWindow::onFolderResponse(GtkNativeDialog* dialog, gint response, gpointer p) {
  gchar* folder = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
  static_cast<WebWindow*>(p)->endChooser(folder);
  g_free(folder);
}

void WebWindow::endChooser(const char* folder) {
  if (chooser_ == nullptr) return;
  GtkFileChooserNative* chooser = chooser_;
  chooser_ = nullptr;
  auto chosen = std::move(chosen_);
  chosen_ = nullptr;
  g_signal_handlers_disconnect_by_data(chooser, this);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
  g_object_unref(chooser);
  if (GtkSettings* settings = gtk_settings_get_default()) g_object_set(settings, "gtk-application-prefer-dark-theme", darkBefore_, nullptr);
  if (chosen) chosen(folder);
}

// The system's own chooser (GtkFileChooserNative): through the desktop's
// portal where there is one, so each desktop shows its own dialog and a
// sandboxed launcher can still reach the player's folders; GTK's dialog
// otherwise, in the dark variant of the desktop's theme where it has one,
// beside a page that is dark.
void WebWindow::chooseFolder(const std::string& title, std::function<void(const char*)> chosen) {
  if (gone() || chooser_ != nullptr) return chosen(nullptr);
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_get(settings, "gtk-application-prefer-dark-theme", &darkBefore_, nullptr);
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  chooser_ = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                         dgettext("tessaron-launcher", N_("_Choose")), dgettext("tessaron-launcher", N_("_Cancel")));
  chosen_ = std::move(chosen);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser_);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser_), TRUE);
  gtk_file_chooser_set_create_folders(files, TRUE);
  // Opens at home rather than at the recent files.
  gtk_file_chooser_set_current_folder(files, g_get_home_dir());
  g_signal_connect(chooser_, "response", G_CALLBACK(onFolderResponse), this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser_));
}

void WebWindow::show() {
  if (gone()) return;
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  trace("web window shown");
}

void WebWindow::destroy() {
  silenced_ = true;
  if (window_ != nullptr) gtk_widget_destroy(window_);  // onDestroyed marks it gone
}

gboolean WebWindow::onPingTimer(gpointer p) {
  auto* self = static_cast<WebWindow*>(p);
  if (self->gone()) {
    self->pingTimer_ = 0;
    return G_SOURCE_REMOVE;
  }
  gint64 now = g_get_monotonic_time();
  if (self->pingSent_ != 0) {
    if (now - self->pingSent_ >= kUnresponsiveMicros) {
      trace("web process ended for not answering");
      self->pingSent_ = 0;
      // Reported as a page that stopped (not one ended on purpose); the
      // host loads the page again.
      self->endedForHang_ = true;
      webkit_web_view_terminate_web_process(self->view_);
    }
    return G_SOURCE_CONTINUE;
  }
  self->pingSent_ = now;
  webkit_web_view_evaluate_javascript(self->view_, "0", -1, nullptr, nullptr, self->pings_, onPong, self);
  return G_SOURCE_CONTINUE;
}

void WebWindow::onPong(GObject* view, GAsyncResult* result, gpointer p) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  // Cancelled: the window is gone, and so may be what `p` points to.
  if (!cancelled) static_cast<WebWindow*>(p)->pingSent_ = 0;
}

void WebWindow::markGone() {
  // A chooser still open goes with the window, answering nothing.
  endChooser(nullptr);
  if (pings_ != nullptr) g_cancellable_cancel(pings_);
  if (pingTimer_ != 0) {
    g_source_remove(pingTimer_);
    pingTimer_ = 0;
  }
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
  if (content_ != nullptr) g_signal_handlers_disconnect_by_data(content_, this);
  window_ = nullptr;
  view_ = nullptr;
  goneAtomic_ = true;
  std::lock_guard g(goneMu_);
  goneFlag_ = true;
  goneCv_.notify_all();
}

void WebWindow::waitGone() {
  std::unique_lock g(goneMu_);
  goneCv_.wait(g, [&] { return goneFlag_; });
}

// WebKitGTK does not say which frame a navigation is for, so the launcher
// hears of each twice: when it is asked for, and, for the top document, when
// its answer arrives (kind 3), where a frame's allowed address is refused.
gboolean WebWindow::onDecide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer p) {
  auto* self = static_cast<WebWindow*>(p);
  const char* uri = nullptr;
  int kind = 0;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    kind = 3;
  } else {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? 2 : webkit_navigation_action_is_user_gesture(action) ? 1 : 0;
  }
  if (tracing()) trace((std::string("deciding ") + std::to_string(kind) + " " + (uri != nullptr ? uri : "")).c_str());
  bool allow = !self->silenced_ && self->events_.navigation != nullptr &&
               self->events_.navigation(self->events_.context, uri != nullptr ? uri : "", kind) != 0;
  if (allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// A top-document navigation that failed (a frame host on a closed port, say)
// would put WebKitGTK's error page in the launcher's page's place, with the
// page's calls bound to it. The failure is a provisional load's, so without
// that error page the launcher's page stays as it was; the host hears of the
// address as the top document's answer, which its guard refuses and reports.
gboolean WebWindow::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer p) {
  auto* self = static_cast<WebWindow*>(p);
  bool refusedHere = error != nullptr && (error->domain == WEBKIT_POLICY_ERROR ||
                                          (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED));
  if (tracing()) trace((std::string("load failed ") + (uri != nullptr ? uri : "")).c_str());
  if (!refusedHere && !self->silenced_ && self->events_.navigation != nullptr)
    (void)self->events_.navigation(self->events_.context, uri != nullptr ? uri : "", 3);
  return TRUE;
}

// The top document's loads that have no answer to decide (about:blank, which
// WebKitGTK asks for like any frame's about:blank) are seen as they commit:
// one the host did not load has taken the page's place, and the host hears
// of it as an address refused and as the page's end, so it loads its page
// again.
void WebWindow::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
  auto* self = static_cast<WebWindow*>(p);
  if (event == WEBKIT_LOAD_FINISHED) trace("page loaded");
  if (event != WEBKIT_LOAD_COMMITTED || self->silenced_ || self->events_.navigation == nullptr) return;
  trace("page committed");
  const char* uri = webkit_web_view_get_uri(view);
  if (self->events_.navigation(self->events_.context, uri != nullptr ? uri : "", 3) != 0) return;
  trace("top document replaced");
  if (self->events_.ended != nullptr) self->events_.ended(self->events_.context, TESSARON_ENDED_REPLACED);
}

// A script's window.open (a checkout step's popup, say) asks for a new view
// here rather than as a policy decision: the host hears of it as a new
// window with its address, and none is made.
GtkWidget* WebWindow::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
  auto* self = static_cast<WebWindow*>(p);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (tracing()) trace((std::string("new window ") + (uri != nullptr ? uri : "")).c_str());
  if (!self->silenced_ && self->events_.navigation != nullptr)
    (void)self->events_.navigation(self->events_.context, uri != nullptr ? uri : "", 2);
  return nullptr;
}

void WebWindow::onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
  auto* self = static_cast<WebWindow*>(p);
  if (self->silenced_ || self->gone() || self->events_.message == nullptr) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_array(value)) return;
  JSCValue* from = jsc_value_object_get_property_at_index(value, 0);
  JSCValue* body = jsc_value_object_get_property_at_index(value, 1);
  if (jsc_value_is_string(body) && jsc_value_is_string(from)) {
    JSCValue* length = jsc_value_object_get_property(body, "length");
    bool small = jsc_value_is_number(length) && jsc_value_to_double(length) <= kMessageChars;
    g_object_unref(length);
    // A longer message is cut one character past the limit before it is
    // copied: the host sees it is too large, and answers the call its
    // beginning names.
    JSCValue* text = small ? g_object_ref(body)
                           : jsc_value_object_invoke_method(body, "substring", G_TYPE_INT, 0, G_TYPE_INT,
                                                            static_cast<int>(kMessageChars) + 1, G_TYPE_NONE);
    if (text != nullptr && jsc_value_is_string(text)) {
      char* source = jsc_value_to_string(from);
      char* bytes = jsc_value_to_string(text);
      self->events_.message(self->events_.context, source, bytes);
      g_free(source);
      g_free(bytes);
    }
    if (text != nullptr) g_object_unref(text);
  }
  g_object_unref(from);
  g_object_unref(body);
}

void WebWindow::onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
  auto* self = static_cast<WebWindow*>(p);
  trace("web process ended");
  if (self->silenced_ || self->events_.ended == nullptr) return;
  bool hung = std::exchange(self->endedForHang_, false);
  int r = reason == WEBKIT_WEB_PROCESS_CRASHED                      ? 1
          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT      ? 2
          : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && !hung ? 3
                                                                    : 0;
  self->events_.ended(self->events_.context, r);
}

gboolean WebWindow::onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer p) {
  return static_cast<WebWindow*>(p)->debug_ ? FALSE : TRUE;
}

gboolean WebWindow::onWindowState(GtkWidget*, GdkEventWindowState*, gpointer p) {
  static_cast<WebWindow*>(p)->reportState();
  return FALSE;
}

void WebWindow::onActive(GObject*, GParamSpec*, gpointer p) { static_cast<WebWindow*>(p)->reportState(); }

void WebWindow::setRegions(double bar, std::vector<double> holes) {
  bar_ = bar;
  holes_ = std::move(holes);
}

bool WebWindow::inBar(double x, double y) const {
  if (y < 0 || y >= bar_) return false;
  for (std::size_t i = 0; i + 3 < holes_.size(); i += 4)
    if (x >= holes_[i] && x < holes_[i] + holes_[i + 2] && y >= holes_[i + 1] && y < holes_[i + 1] + holes_[i + 3]) return false;
  return true;
}

// A press on the window's edges resizes it, as a decorated window's borders
// would; a press on the page's bar, away from its controls, moves it. The
// page reports its bar in CSS pixels, which are the view's at the default zoom.
gboolean WebWindow::onPress(GtkWidget* view, GdkEventButton* event, gpointer p) {
  auto* self = static_cast<WebWindow*>(p);
  if (event->type != GDK_BUTTON_PRESS || event->button != 1 || self->gone()) return FALSE;
  bool resizable = !self->maximized() && gtk_window_get_resizable(GTK_WINDOW(self->window_));
  int w = gtk_widget_get_allocated_width(view), h = gtk_widget_get_allocated_height(view);
  bool left = event->x < kBorder, right = event->x >= w - kBorder, bottom = event->y >= h - kBorder;
  bool top = self->bar_ > 0 && event->y < kBorder;
  if (!resizable || (!left && !right && !bottom && !top)) {
    if (!self->inBar(event->x, event->y)) return FALSE;
    gtk_window_begin_move_drag(GTK_WINDOW(self->window_), static_cast<int>(event->button), static_cast<int>(event->x_root),
                               static_cast<int>(event->y_root), event->time);
    return TRUE;
  }
  GdkWindowEdge edge = bottom ? (left    ? GDK_WINDOW_EDGE_SOUTH_WEST
                                 : right ? GDK_WINDOW_EDGE_SOUTH_EAST
                                         : GDK_WINDOW_EDGE_SOUTH)
                       : top  ? (left    ? GDK_WINDOW_EDGE_NORTH_WEST
                                 : right ? GDK_WINDOW_EDGE_NORTH_EAST
                                         : GDK_WINDOW_EDGE_NORTH)
                              : (left ? GDK_WINDOW_EDGE_WEST : GDK_WINDOW_EDGE_EAST);
  gtk_window_begin_resize_drag(GTK_WINDOW(self->window_), edge, static_cast<int>(event->button), static_cast<int>(event->x_root),
                               static_cast<int>(event->y_root), event->time);
  return TRUE;
}

void WebWindow::onDestroyed(GtkWidget*, gpointer p) {
  trace("web window gone");
  static_cast<WebWindow*>(p)->markGone();
}

void WebWindow::onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  // A new session (the driver's last one ended, with a crashed page, say)
  // drives the same window again.
  static_cast<WebWindow*>(self)->drivenView_ = false;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tessaron-launcher");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationView), self);
}

// The session's first view is the window's own; a second (a new window the
// driver asks for) is refused: the launcher has one window.
WebKitWebView* WebWindow::onAutomationView(WebKitAutomationSession*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (w->gone() || w->drivenView_) return nullptr;
  w->drivenView_ = true;
  return w->view_;
}

}  // namespace tessaron::gui
