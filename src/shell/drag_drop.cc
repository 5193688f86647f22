/*
 * Turns GTK's drag signals on the web view into JSON events that the bridge passes to the page.
 * The file list has to be requested: on_motion and on_drop ask for it, and on_data, which gets the
 * answer, sends enter or drop with the paths. The handlers share one DropState, whose current drag
 * and flags tell what an answer is for. A leave is held back for 60 ms so that a drop or a new
 * motion can cancel it.
 */
#include "shell/drag_drop.h"

#include <string>
#include <vector>

#include "base/json_writer.h"

namespace dravo::shell {

namespace {

struct DropState {
  HostBridge* bridge = nullptr;
  GtkTargetList* targets = nullptr;
  GdkDragContext* current = nullptr;  // the drag we answered, not owned
  // Set once enter has been sent; over and leave are reported only while it holds.
  bool entered = false;
  bool dropping = false;
  // Timer id of a leave not yet reported; 0 means none.
  guint pending_leave = 0;
  int x = 0;
  int y = 0;
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool is_file_drag_from_outside(GtkWidget* widget, GdkDragContext* context, DropState* s) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;  // a drag inside the page
  return gtk_drag_dest_find_target(widget, context, s->targets) == uri_list();
}

std::string event_json(const char* type, const std::vector<std::string>* paths, const DropState* s) {
  std::string out;
  JsonWriter w(out);
  w.begin_object().key("type").string(type);
  if (paths != nullptr) {
    w.key("paths").begin_array();
    for (const auto& p : *paths) w.string(p);
    w.end_array();
  }
  // A leave carries no position and gives {"type":"leave"}; an over at 10, 20 adds
  // "position":{"x":10,"y":20}.
  if (std::string_view(type) != "leave") {
    w.key("position").begin_object().key("x").i64(s->x).key("y").i64(s->y).end_object();
  }
  w.end_object();
  return out;
}

std::vector<std::string> paths_of(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return paths;
  for (gchar** u = uris; *u != nullptr; ++u) {
    // A web address gives null and is skipped, so the list may end up empty.
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);  // only local files
    if (path != nullptr) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

void cancel_pending_leave(DropState* s) {
  if (s->pending_leave != 0) g_source_remove(s->pending_leave);
  s->pending_leave = 0;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (!is_file_drag_from_outside(widget, context, s)) return FALSE;
  cancel_pending_leave(s);
  s->x = x;
  s->y = y;
  // Until the list arrives, further motions ask again; on_data reports only the first answer as
  // enter, so no over comes before it.
  if (s->current != context || !s->entered) {
    // A new drag: fetch its file list to report with "enter".
    s->current = context;
    s->entered = false;
    s->dropping = false;
    gtk_drag_get_data(widget, context, uri_list(), time);
  } else {
    s->bridge->send_drag(event_json("over", nullptr, s));
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (context != s->current) return;
  // GTK sends a leave right before a drop: report it only if no drop follows.
  cancel_pending_leave(s);
  s->pending_leave = g_timeout_add(
      60,
      [](gpointer d) -> gboolean {
        auto* st = static_cast<DropState*>(d);
        // The timer ends with this call, so its id is cleared and cancel_pending_leave will not
        // remove a dead source.
        st->pending_leave = 0;
        if (!st->dropping && st->entered) st->bridge->send_drag(event_json("leave", nullptr, st));
        st->entered = false;
        // A late answer for this drag no longer matches current, and on_data ignores it.
        st->current = nullptr;
        return G_SOURCE_REMOVE;
      },
      s);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (!is_file_drag_from_outside(widget, context, s)) return FALSE;
  cancel_pending_leave(s);
  s->current = context;
  s->dropping = true;
  s->x = x;
  s->y = y;
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (context != s->current || gtk_selection_data_get_target(selection) != uri_list()) return;
  // The data was asked for by us: WebKit must not treat it as its own drop.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths = paths_of(selection);
  if (s->dropping) {
    s->bridge->send_drag(event_json("drop", &paths, s));
    // TRUE ends the drag as successful; FALSE tells the source to keep its data, as this is a
    // copy.
    gtk_drag_finish(context, TRUE, FALSE, time);
    s->dropping = false;
    s->entered = false;
    s->current = nullptr;
  } else if (!s->entered) {
    s->entered = true;
    s->bridge->send_drag(event_json("enter", &paths, s));
  }
}

}  // namespace

void install_file_drops(WebKitWebView* view, HostBridge* bridge) {
  auto* s = new DropState;
  s->bridge = bridge;
  s->targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(s->targets, 0);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), s);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), s);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), s);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), s);
  // The view owns the state and frees it. The timer has to go first, or it would run on deleted
  // memory. The bridge is only borrowed.
  g_object_set_data_full(G_OBJECT(view), "dravo-drop-state", s, [](gpointer d) {
    auto* st = static_cast<DropState*>(d);
    cancel_pending_leave(st);
    gtk_target_list_unref(st->targets);
    delete st;
  });
}

}  // namespace dravo::shell
