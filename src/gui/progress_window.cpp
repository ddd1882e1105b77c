/*
 * Puts a progress line on screen in a fixed-size GTK window and turns an attempt to close it into
 * a stop request. Lines arrive through `show` on the GTK thread, or from other threads through
 * `offer`, which parks the newest one until `showOffered` passes it to `show`; the draw handler
 * then paints whatever `line_` holds. Closing the window raises a yes/no question, and a yes calls
 * the stop callback while the window stays up until `close`. Only the offered line and its flag
 * are guarded by the mutex, so the rest must stay on the GTK thread.
 */
#include "gui/progress_window.h"

#include <libintl.h>

#include "gui/dialog_icon.h"
#include "gui/progress_paint.h"
#include "gui/trace.h"

namespace tessaron::gui {
namespace {

constexpr const char* kTitle = "Tessaron Launcher";
#ifndef N_
#define N_(sentence) sentence
#endif
// `N_` only marks the sentence for translation and leaves it unchanged; `askStop` looks the
// translation up at run time.
constexpr const char* kQuestion =
    N_("Stop and close Tessaron Launcher?\n\n"
       "Morvale won't start this time. What has downloaded so far is kept, and the next start carries on from there.");

}  // namespace

ProgressWindow::ProgressWindow(ProgressLine first, TessaronStopFn stop, void* context)
    : line_(std::move(first)), stop_(stop), context_(context) {}

ProgressWindow::~ProgressWindow() { close(); }

bool ProgressWindow::open() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window_ == nullptr) return false;
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, kTitle);
  // Not resizable also means no maximise button.
  gtk_window_set_resizable(w, FALSE);
  gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_window_set_icon_name(w, "system-software-install");

  GtkWidget* area = gtk_drawing_area_new();
  area_ = area;
  fitToResolution();
  gtk_container_add(GTK_CONTAINER(window_), area);
  g_signal_connect(area, "draw", G_CALLBACK(onDraw), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
  // The screen outlives this window, so `close` has to disconnect this handler by hand.
  g_signal_connect(gtk_widget_get_screen(window_), "notify::resolution", G_CALLBACK(onResolution), this);
  gtk_widget_show_all(window_);
  gtk_window_present(w);
  trace("progress window shown");
  return true;
}

void ProgressWindow::show(ProgressLine line) {
  // Once the player has confirmed, lines still coming from the run are dropped in favour of the
  // stopping text.
  line_ = asked_ ? stoppingLine() : std::move(line);
  // The game runs now: a stop question still open has nothing left to stop.
  if (line_.settled && question_ != nullptr) {
    gtk_widget_destroy(question_);
    question_ = nullptr;
  }
  if (window_ != nullptr) gtk_widget_queue_draw(window_);
}

// If three lines come in before the GTK thread gets to them, the first call returns true, the next
// two return false, and only the third line is shown.
bool ProgressWindow::offer(ProgressLine line) {
  std::lock_guard g(offerMu_);
  offered_ = std::move(line);
  if (handing_) return false;
  handing_ = true;
  return true;
}

void ProgressWindow::showOffered() {
  ProgressLine line;
  {
    std::lock_guard g(offerMu_);
    line = std::move(offered_);
    // Cleared under the same lock that takes the line, so an `offer` arriving just after returns
    // true and gets its own hand-over.
    handing_ = false;
  }
  show(std::move(line));
}

bool ProgressWindow::present() {
  if (window_ == nullptr) return false;
  gtk_window_present(GTK_WINDOW(window_));
  return true;
}

void ProgressWindow::close() {
  if (question_ != nullptr) {
    gtk_widget_destroy(question_);
    question_ = nullptr;
  }
  if (window_ != nullptr) {
    // Must come before the destroy: the screen is reached through the window, and a handler left
    // on it would call back with a stale `this`.
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(window_), this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    window_ = nullptr;
    area_ = nullptr;
  }
}

void ProgressWindow::fitToResolution() {
  // The window can't be resized, so it takes its size from this request: at 120 DPI, 460 by 168
  // becomes 575 by 210.
  gtk_widget_set_size_request(area_, scaled(area_, kProgressWidth), scaled(area_, kProgressHeight));
}

// A new text scale while the window is up: it grows or shrinks with its fonts.
void ProgressWindow::onResolution(GObject*, GParamSpec*, gpointer self) {
  auto* p = static_cast<ProgressWindow*>(self);
  if (p->area_ == nullptr) return;
  p->fitToResolution();
  gtk_widget_queue_draw(p->area_);
}

gboolean ProgressWindow::onDraw(GtkWidget* area, cairo_t* cr, gpointer self) {
  auto* p = static_cast<ProgressWindow*>(self);
  paintProgress(area, cr, p->line_);
  if (!p->drawn_) {
    p->drawn_ = true;
    trace("progress window first drawn");
  }
  return TRUE;
}

// The title bar's close button and Alt+F4 ask first; the window itself is
// closed only by its owner, once the run has ended.
gboolean ProgressWindow::onDelete(GtkWidget* window, GdkEvent*, gpointer self) {
  auto* p = static_cast<ProgressWindow*>(self);
  // Once the game runs, closing just closes: the run hides what is left.
  if (p->line_.settled) {
    gtk_widget_hide(window);
    return TRUE;
  }
  p->askStop();
  // TRUE keeps GTK from destroying the window, so `window_` stays valid.
  return TRUE;
}

void ProgressWindow::askStop() {
  if (asked_) return;
  if (question_ != nullptr) {
    gtk_window_present(GTK_WINDOW(question_));
    return;
  }
  question_ = gtk_message_dialog_new(GTK_WINDOW(window_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                     GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", dgettext("tessaron-launcher", kQuestion));
  gtk_window_set_title(GTK_WINDOW(question_), kTitle);
  addDialogIcon(question_, "dialog-question");
  gtk_dialog_set_default_response(GTK_DIALOG(question_), GTK_RESPONSE_NO);
  if (GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(question_), GTK_RESPONSE_NO)) gtk_widget_grab_focus(no);
  g_signal_connect(question_, "response", G_CALLBACK(onAnswer), this);
  gtk_widget_show_all(question_);
  gtk_window_present(GTK_WINDOW(question_));
}

void ProgressWindow::onAnswer(GtkDialog* question, gint answer, gpointer self) {
  auto* p = static_cast<ProgressWindow*>(self);
  gtk_widget_destroy(GTK_WIDGET(question));
  p->question_ = nullptr;
  // Dismissing the question without choosing a button also lands here and counts as no.
  if (answer != GTK_RESPONSE_YES) return;
  if (p->line_.settled) {
    gtk_widget_hide(p->window_);
    return;
  }
  p->confirmStop();
}

void ProgressWindow::confirmStop() {
  // Set before `show`, which reads it. The redraw is only queued, so the stopping text appears
  // after `stop_` has returned to the main loop.
  asked_ = true;
  show(stoppingLine());
  if (stop_ != nullptr) stop_(context_);
}

}  // namespace tessaron::gui
