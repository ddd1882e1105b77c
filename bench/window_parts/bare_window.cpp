// The floor the launcher's window is measured against: a GTK window holding a
// WebKitGTK web view that loads a one-line page (the launcher's navy with a
// gold block), at the launcher's size, centred. With "launcher" it draws as
// the launcher's window does (no GPU, the document viewer's cache), else with
// WebKitGTK's defaults. It ends when closed or when its standard input closes.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

const char* const kPage =
    "<!doctype html><body style=\"margin:0;background:#0a1224\">"
    "<div style=\"margin:200px;width:300px;height:60px;background:#ffc53d\"></div>";

gboolean onInput(GIOChannel*, GIOCondition, gpointer) {
  gtk_main_quit();
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1040, 720);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  bool likeLauncher = argc > 1 && g_strcmp0(argv[1], "launcher") == 0;
  GtkWidget* view = webkit_web_view_new();
  if (likeLauncher) {
    webkit_web_context_set_cache_model(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
  gtk_main();
  return 0;
}
