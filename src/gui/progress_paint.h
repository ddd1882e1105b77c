// Drawing one progress line: heading, detail, bar and wrapped note.
#pragma once

#include <gtk/gtk.h>

#include "gui/progress_line.h"

namespace tessaron::gui {

// The client area in GTK's logical pixels at 96 DPI. GTK's own scale
// (GDK_SCALE) makes every pixel larger on a HiDPI display; a larger text
// resolution (a desktop's text scaling, Xft.dpi) grows the layout with the
// fonts, by resolution / 96 rounded down as each value is scaled.
inline constexpr int kProgressWidth = 460;
inline constexpr int kProgressHeight = 168;

// A length at 96 DPI scaled to the widget's text resolution.
int scaled(GtkWidget* widget, int length);

// Paints the whole area of `widget` (a drawing area inside the progress
// window) with `line`, in the theme's colours and the system's UI font.
void paintProgress(GtkWidget* widget, cairo_t* cr, const ProgressLine& line);

}  // namespace tessaron::gui
