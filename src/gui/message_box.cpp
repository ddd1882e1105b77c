#include "gui/message_box.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>

#include "gui/dialog_icon.h"
#include "gui/gui_thread.h"

namespace tessaron::gui {
namespace {

GtkWidget* makeBox(const std::string& title, const std::string& text) {
  // The text goes in as an argument, never as the format, so a % in it is shown as it is.
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  addDialogIcon(box, "dialog-warning");
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  return box;
}

struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
};

void onResponse(GtkDialog* box, gint, gpointer data) {
  gtk_widget_destroy(GTK_WIDGET(box));
  auto* w = static_cast<Waiter*>(data);
  std::lock_guard g(w->mu);
  w->closed = true;
  w->cv.notify_one();
}

}  // namespace

void messageBox(const std::string& title, const std::string& text) {
  if (!gtkRunning()) return;
  if (onGtkThread()) {
    // Called from GTK's own thread (inside a handler): a nested loop keeps
    // the other windows alive while the box waits.
    GtkWidget* box = makeBox(title, text);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    return;
  }
  Waiter w;
  postToGtk([&] {
    GtkWidget* box = makeBox(title, text);
    g_signal_connect(box, "response", G_CALLBACK(onResponse), &w);
    gtk_widget_show_all(box);
    gtk_window_present(GTK_WINDOW(box));
  });
  std::unique_lock g(w.mu);
  w.cv.wait(g, [&] { return w.closed; });
}

}  // namespace tessaron::gui
