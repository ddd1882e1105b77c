// Drawing one progress line: heading, detail, bar and wrapped note.
#pragma once

#include <gtk/gtk.h>

#include "gui/progress_line.h"

namespace tessaron::gui {

// The client area in GTK's logical pixels; GTK's own scale makes it larger
// on a HiDPI display.
inline constexpr int kProgressWidth = 460;
inline constexpr int kProgressHeight = 168;

// Paints the whole area of `widget` (a drawing area inside the progress
// window) with `line`, in the theme's colours and the system's UI font.
void paintProgress(GtkWidget* widget, cairo_t* cr, const ProgressLine& line);

}  // namespace tessaron::gui
