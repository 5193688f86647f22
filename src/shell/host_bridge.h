#pragma once
// The page's way to the core: command calls, dialogs, and the events and
// drag-and-drop reports sent back to it. Lives on the interface thread.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.h"

namespace dravo::shell {

class HostBridge {
 public:
  // `paints_on_cpu`: the view paints without a GPU, which the page hears so
  // that it spares effects that cost a software painter dearly.
  HostBridge(GtkWindow* window, WebKitWebView* view, bool paints_on_cpu);
  HostBridge(const HostBridge&) = delete;
  HostBridge& operator=(const HostBridge&) = delete;

  void set_commands(CommandTable* table) { commands_ = table; }
  // Registers the message channel and the script that defines the host
  // object, before the page loads.
  void attach(WebKitUserContentManager* manager);

  // Sends a named event to the page's listeners. Any thread.
  void send_event(std::string_view name, const std::string& payload_json);
  // Sends one drag-and-drop report ({type, paths?, position?}) to the page.
  void send_drag(const std::string& event_json);
  // Hands paths to the page as a drop of those paths.
  void send_dropped_paths(const std::vector<std::string>& paths);
  // Shows the page's folder chooser; a chosen folder reaches the page as a
  // dropped folder.
  void choose_folder_for_page();
  // Asks the page whether the window may close (it asks about unsaved
  // edits); `answer` runs once, with true also when no page can answer.
  void ask_page_to_close(std::function<void(bool)> answer);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(const std::string& message, WebKitScriptMessageReply* reply, JSCContext* context);
  void run_script(const std::string& script);

  GtkWindow* window_;
  WebKitWebView* view_;
  CommandTable* commands_ = nullptr;
  bool paints_on_cpu_;
  // Known only to the host script in the page's main frame: the message
  // channel is open to every frame, so a message without it is refused.
  std::string frame_token_;
};

}  // namespace dravo::shell
