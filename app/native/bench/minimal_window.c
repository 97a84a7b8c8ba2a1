/* The footprint benchmark's floor: the smallest WebKitGTK application, one window of the main
 * window's size showing one static page, with the web view's default settings. It does
 * nothing else; the benchmark times its first paint and reads its memory the same way as the
 * application's.
 *
 *   mirl_minimal_window PAGE.html     shows the file in a window titled "Minimal WebKitGTK window"
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static void on_destroy(GtkWidget *widget, gpointer data) {
  (void)widget;
  (void)data;
  gtk_main_quit();
}

int main(int argc, char **argv) {
  if (argc != 2) {
    g_printerr("usage: %s PAGE.html\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  GFile *file = g_file_new_for_commandline_arg(argv[1]);
  gchar *uri = g_file_get_uri(file);
  g_object_unref(file);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Minimal WebKitGTK window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 740);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
