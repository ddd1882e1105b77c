/*
 * Sends notices over the session bus and turns clicks on them into calls of one handler. The first
 * notice starts a detached thread that connects, subscribes to the service's signals and runs a
 * main loop, and waits until the connection is made or has failed. Notices are sent from the
 * caller's thread; when one names a game, the id the service answers is stored with it, so that a
 * later click signal finds the game. One struct, guarded by its mutex, holds what both sides
 * share.
 */
#include "gui/desktop_notice.h"

#include <gio/gio.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tessaron::gui {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallMillis = 3000;

struct Notices {
  std::mutex mu;
  std::condition_variable ready;
  bool started = false, subscribed = false;
  GDBusConnection* bus = nullptr;
  std::string busError;
  std::map<guint32, std::string> games;  // a shown notice's id: the game a click opens
  void (*clicked)(void*, const char*) = nullptr;
  void* clickedArg = nullptr;
};

Notices& notices() {
  static Notices* n = new Notices();  // lives as long as the process, like its thread
  return *n;
}

// Runs on the notices' thread. The handler and its argument are copied under the lock and called
// after it is released, so the handler may take the same mutex, as onNoticeClicked does, without
// deadlock.
void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* params, gpointer) {
  Notices& n = notices();
  guint32 id = 0;
  std::string game;
  void (*fn)(void*, const char*) = nullptr;
  void* arg = nullptr;
  // g_variant_get needs a format that fits the value, so signals with other parameters are passed
  // over.
  if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    const gchar* action = nullptr;
    g_variant_get(params, "(u&s)", &id, &action);
    std::lock_guard g(n.mu);
    auto it = n.games.find(id);
    if (it != n.games.end() && g_strcmp0(action, "default") == 0) {
      game = it->second;
      fn = n.clicked;
      arg = n.clickedArg;
    }
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
    guint32 reason = 0;
    g_variant_get(params, "(uu)", &id, &reason);
    std::lock_guard g(n.mu);
    // Dropping closed notices keeps the map from growing; an unknown id erases nothing.
    n.games.erase(id);
  }
  if (fn != nullptr) fn(arg, game.c_str());
}

// The session bus, and a thread of its own that hears the service's signals:
// GDBus calls a subscription's callbacks in the main context of the thread
// that subscribed, and this one runs that context for the process's life.
void startNotices() {
  Notices& n = notices();
  std::unique_lock lk(n.mu);
  if (n.started) return;
  // Not cleared again, so a failed connection to the bus is not retried by later notices.
  n.started = true;
  std::thread([] {
    Notices& n = notices();
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    {
      std::lock_guard g(n.mu);
      n.bus = bus;
      if (error != nullptr) n.busError = error->message;
      if (bus != nullptr) {
        g_dbus_connection_signal_subscribe(bus, kService, kService, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, nullptr,
                                           nullptr);
        n.subscribed = true;
      }
    }
    if (error != nullptr) g_error_free(error);
    n.ready.notify_all();
    if (bus == nullptr) return;
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    g_main_loop_run(loop);
  }).detach();
  // Waiting releases the mutex, which the new thread needs to store its result; holding it until
  // here means the wake-up can't come before the wait.
  n.ready.wait(lk, [&] { return n.bus != nullptr || !n.busError.empty(); });
}

}  // namespace

bool showNotice(const std::string& title, const std::string& body, const std::string& game, std::string& why) {
  startNotices();
  Notices& n = notices();
  GDBusConnection* bus;
  {
    std::lock_guard g(n.mu);
    bus = n.bus;
    if (bus == nullptr) {
      why = "no session bus: " + n.busError;
      return false;
    }
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (!game.empty()) {
    // "default" is what a click on the notice does.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("tessaron-launcher"));
  // g_variant_new uses up both builders, and the call below takes over the floating result, so
  // neither needs freeing, even on failure. The 0 replaces no earlier notice; -1 leaves the
  // display time to the service.
  GVariant* params =
      g_variant_new("(susssasa{sv}i)", "Tessaron Launcher", 0u, "tessaron-launcher", title.c_str(), body.c_str(), &actions, &hints, -1);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, kPath, kService, "Notify", params, G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallMillis, nullptr, &error);
  if (reply == nullptr) {
    why = error != nullptr ? error->message : "no answer";
    if (error != nullptr) g_error_free(error);
    return false;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  if (!game.empty()) {
    std::lock_guard g(n.mu);
    n.games[id] = game;
  }
  return true;
}

// Both are set under one lock, so onSignal can't pair a new handler with an old argument; a null
// `fn` turns clicks off.
void onNoticeClicked(void (*fn)(void* arg, const char* game), void* arg) {
  Notices& n = notices();
  std::lock_guard g(n.mu);
  n.clicked = fn;
  n.clickedArg = arg;
}

}  // namespace tessaron::gui
