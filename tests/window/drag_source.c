/* A window at the right edge of the screen that offers one file (its
 * first argument, a file: URI) as a drag source, as a file manager does.
 * The window tests drag from it onto the application with xdotool. */
#include <gtk/gtk.h>
#include <stdlib.h>

static const char* uri;

static void get_data(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint info, guint time,
                     gpointer user_data) {
  (void)widget, (void)context, (void)info, (void)time, (void)user_data;
  const char* uris[] = {uri, NULL};
  gtk_selection_data_set_uris(data, (gchar**)uris);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 3) return 2;
  uri = argv[1];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(window), atoi(argv[2]), 0);
  gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(area);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(get_data), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
