// The progress window: one progress line, and a question before the player
// stops the run by closing it. Every method but `offer` runs on the GTK thread.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <mutex>

#include "gui/gui_api.h"
#include "gui/progress_line.h"

namespace tessaron::gui {

class ProgressWindow {
 public:
  ProgressWindow(ProgressLine first, TessaronStopFn stop, void* context);
  ~ProgressWindow();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // Makes and shows the window; false when GTK could not make it.
  bool open();
  void show(ProgressLine line);
  // Any thread: keeps `line` for `showOffered`. True when the caller must
  // hand `showOffered` to the GTK thread; false when a hand-over is already
  // on its way, so a fast stream of lines costs one task per drawing rather
  // than crowding out the drawing itself.
  bool offer(ProgressLine line);
  void showOffered();
  bool present();
  // Destroys the window (and an open stop question); later calls do nothing.
  void close();

 private:
  static gboolean onDraw(GtkWidget* area, cairo_t* cr, gpointer self);
  static gboolean onDelete(GtkWidget* window, GdkEvent* event, gpointer self);
  static void onAnswer(GtkDialog* question, gint answer, gpointer self);
  static void onResolution(GObject* screen, GParamSpec* property, gpointer self);
  void fitToResolution();
  void askStop();
  void confirmStop();

  ProgressLine line_;
  TessaronStopFn stop_;
  void* context_;
  GtkWidget* window_ = nullptr;
  GtkWidget* area_ = nullptr;  // the drawing area filling the window
  GtkWidget* question_ = nullptr;
  bool asked_ = false;  // the player confirmed stopping
  bool drawn_ = false;

  std::mutex offerMu_;
  ProgressLine offered_;
  bool handing_ = false;  // a showOffered is queued
};

}  // namespace tessaron::gui
