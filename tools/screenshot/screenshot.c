/* Writes a PNG of the whole X screen, or of one window given by its X id:
 * `screenshot OUTPUT.png [WINDOW_ID]`. Used by `make run` on machines without a display. */

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    g_printerr("usage: screenshot OUTPUT.png [WINDOW_ID]\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    g_printerr("screenshot: cannot open the display\n");
    return 1;
  }
  GdkWindow* target = gdk_get_default_root_window();
  if (argc > 2) {
    Window xid = (Window)strtoul(argv[2], NULL, 0);
    target = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), xid);
    if (target == NULL) {
      g_printerr("screenshot: no window %s\n", argv[2]);
      return 1;
    }
  }
  GdkPixbuf* pixels =
      gdk_pixbuf_get_from_window(target, 0, 0, gdk_window_get_width(target), gdk_window_get_height(target));
  GError* error = NULL;
  if (pixels == NULL || !gdk_pixbuf_save(pixels, argv[1], "png", &error, NULL)) {
    g_printerr("screenshot: %s\n", error ? error->message : "cannot read the window");
    return 1;
  }
  return 0;
}
