/* usage: mirl_window_shot WINDOW-ID OUTPUT.png
 * Writes a PNG of one X11 window's current content. */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

/* Exit status is 2 for a wrong argument count, 1 for a later failure, 0 once the PNG is saved. */
int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: mirl_window_shot WINDOW-ID OUTPUT.png\n");
    return 2;
  }
  if (!gtk_init_check(NULL, NULL)) {
    fprintf(stderr, "mirl_window_shot: no display\n");
    return 1;
  }
  /* Base 0 takes decimal or 0x-prefixed hex, so 0x1a00007 and 27262983 name the same window; text
     without digits gives 0. */
  Window id = (Window)strtoul(argv[1], NULL, 0);
  GdkWindow* window = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), id);
  if (window == NULL) {
    fprintf(stderr, "mirl_window_shot: no window %s\n", argv[1]);
    return 1;
  }
  GdkPixbuf* pixbuf =
      gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
  if (pixbuf == NULL) {
    fprintf(stderr, "mirl_window_shot: cannot read window %s\n", argv[1]);
    return 1;
  }
  GError* error = NULL;
  /* The last NULL ends the list of save options; error is filled in only when saving fails. */
  if (!gdk_pixbuf_save(pixbuf, argv[2], "png", &error, NULL)) {
    fprintf(stderr, "mirl_window_shot: %s\n", error->message);
    return 1;
  }
  g_object_unref(pixbuf);
  g_object_unref(window);
  return 0;
}
