/*
 * Puts a themed icon at the start of the box that holds a message dialog's text area.
 */
#include "gui/dialog_icon.h"

namespace tessaron::gui {

void addDialogIcon(GtkWidget* messageDialog, const char* iconName) {
  GtkWidget* text = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(messageDialog));
  GtkWidget* row = gtk_widget_get_parent(text);
  if (row == nullptr || !GTK_IS_BOX(row)) return;
  GtkWidget* icon = gtk_image_new_from_icon_name(iconName, GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_valign(icon, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
  // Packing appends the icon after the text, so it moves to position 0.
  gtk_box_reorder_child(GTK_BOX(row), icon, 0);
  gtk_widget_show(icon);
}

}  // namespace tessaron::gui
