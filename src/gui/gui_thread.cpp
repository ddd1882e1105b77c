#include "gui/gui_thread.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "gui/trace.h"

namespace tessaron::gui {
namespace {

// Made once and never freed: the GTK thread outlives every static destructor
// at the process's end, so nothing it reads may be destroyed under it.
struct Started {
  bool ok = false;
  std::string why;
  std::thread::id thread;
};
std::atomic<Started*> started = nullptr;
std::once_flag startOnce;

std::string noDisplayReason() {
  const char* x = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  if ((x == nullptr || *x == '\0') && (wayland == nullptr || *wayland == '\0')) return "no display: DISPLAY is not set";
  std::string name = x != nullptr && *x != '\0' ? x : wayland;
  return "cannot open the display " + name;
}

std::atomic<void (*)(void*)> lostFn{nullptr};
std::atomic<void*> lostArg{nullptr};

// The X server went away (a logout, the display's end): what the launcher
// must tidy runs, and the process ends as GTK would have ended it.
int onDisplayGone(Display*) {
  if (auto fn = lostFn.load()) fn(lostArg.load());
  _exit(0);
}

void gtkThread(std::promise<Started> ready) {
  trace("gtk init begins");
  Started s;
  s.thread = std::this_thread::get_id();
  g_set_prgname("tessaron-launcher");
  g_set_application_name("Tessaron Launcher");
  // GTK sets the locale from the environment; the messages' locale stays the
  // launcher's, so GTK's own words follow the launcher's language too.
  std::string messages = setlocale(LC_MESSAGES, nullptr) ? setlocale(LC_MESSAGES, nullptr) : "";
  s.ok = gtk_init_check(nullptr, nullptr);
  if (!messages.empty()) setlocale(LC_MESSAGES, messages.c_str());
  if (!s.ok) s.why = noDisplayReason();
  if (s.ok && GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(onDisplayGone);
  trace("gtk init ends");
  bool ok = s.ok;
  ready.set_value(std::move(s));
  if (ok) gtk_main();
}

struct Task {
  std::function<void()> run;
};

gboolean runTask(gpointer data) {
  static_cast<Task*>(data)->run();
  return G_SOURCE_REMOVE;
}
void freeTask(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

void setDisplayLost(void (*fn)(void*), void* arg) {
  lostArg.store(arg);
  lostFn.store(fn);
}

bool startGtk(std::string& why) {
  std::call_once(startOnce, [] {
    std::promise<Started> ready;
    auto answer = ready.get_future();
    std::thread(gtkThread, std::move(ready)).detach();
    started.store(new Started(answer.get()));
  });
  const Started* s = started.load();
  if (!s->ok) why = s->why;
  return s->ok;
}

bool gtkRunning() {
  const Started* s = started.load();
  return s != nullptr && s->ok;
}

bool onGtkThread() { return gtkRunning() && std::this_thread::get_id() == started.load()->thread; }

void postToGtk(std::function<void()> task) {
  if (!gtkRunning()) return;
  // Always through the loop, never g_main_context_invoke: before gtk_main
  // owns the context, invoke would run the task on the calling thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, runTask, new Task{std::move(task)}, freeTask);
}

void runOnGtk(const std::function<void()>& task) {
  if (!gtkRunning()) return;
  if (onGtkThread()) {
    task();
    return;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  postToGtk([&] {
    task();
    std::lock_guard g(mu);
    done = true;
    cv.notify_one();
  });
  std::unique_lock g(mu);
  cv.wait(g, [&] { return done; });
}

}  // namespace tessaron::gui
