// GTK 3's message dialogs show no icon of their own any more; the warning and
// question icons the player expects are added beside the text.
#pragma once

#include <gtk/gtk.h>

namespace tessaron::gui {

// Puts the named icon (for example "dialog-warning") left of the dialog's text.
void addDialogIcon(GtkWidget* messageDialog, const char* iconName);

}  // namespace tessaron::gui
