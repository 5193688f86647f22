#include "shell/host_bridge.h"

#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "shell/main_thread.h"
#include "shell/page_scheme.h"

namespace dravo::shell {

namespace {

using Json = nlohmann::json;

// A pending answer to one message of the page.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  void answer(const std::string& json_text) {
    JSCValue* value = jsc_value_new_string(context, json_text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
  void ok(std::string_view value_json) { answer("{\"ok\":" + std::string(value_json) + "}"); }
  void err(std::string_view message) {
    std::string text = "{\"err\":";
    append_json_string(text, message);
    text += "}";
    answer(text);
  }
};

std::string json_string(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

void add_filters(GtkFileChooser* chooser, const Json& options) {
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return;
  for (const Json& f : *filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    if (auto name = f.find("name"); name != f.end() && name->is_string()) {
      gtk_file_filter_set_name(filter, name->get_ref<const std::string&>().c_str());
    }
    if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
      for (const Json& e : *exts) {
        if (!e.is_string()) continue;
        // Extensions match in any letter case: *.qvd becomes *.[qQ][vV][dD].
        std::string pattern = "*.";
        for (char c : e.get_ref<const std::string&>()) {
          if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
          } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            pattern += '?';
          } else {
            pattern += c;
          }
        }
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

bool flag(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

// Shows a native file chooser; answers the chosen path(s) or null.
void run_file_dialog(GtkWindow* parent, bool save, const Json& options, std::unique_ptr<PendingReply> pending) {
  const bool directory = !save && flag(options, "directory");
  const bool multiple = !save && flag(options, "multiple");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = save ? "Сохранить как" : directory ? "Выберите папку" : "Открыть";
  if (auto t = options.find("title"); t != options.end() && t->is_string()) title = t->get<std::string>();

  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!directory) add_filters(chooser, options);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (auto d = options.find("defaultPath"); d != options.end() && d->is_string()) {
      GFile* file = g_file_new_for_path(d->get_ref<const std::string&>().c_str());
      GFile* folder = g_file_get_parent(file);
      if (folder != nullptr && g_file_query_exists(folder, nullptr)) {
        gtk_file_chooser_set_current_folder_file(chooser, folder, nullptr);
      }
      char* name = g_file_get_basename(file);
      gtk_file_chooser_set_current_name(chooser, name);
      g_free(name);
      if (folder != nullptr) g_object_unref(folder);
      g_object_unref(file);
    }
  }

  struct Context {
    std::unique_ptr<PendingReply> pending;
    bool multiple;
  };
  auto* ctx = new Context{std::move(pending), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Context> c(static_cast<Context*>(data));
                     GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
                     if (response != GTK_RESPONSE_ACCEPT) {
                       c->pending->ok("null");
                     } else if (c->multiple) {
                       std::string list = "[";
                       GSList* files = gtk_file_chooser_get_filenames(fc);
                       for (GSList* f = files; f != nullptr; f = f->next) {
                         if (list.size() > 1) list += ',';
                         list += json_string(static_cast<const char*>(f->data));
                       }
                       g_slist_free_full(files, g_free);
                       c->pending->ok(list + "]");
                     } else {
                       char* name = gtk_file_chooser_get_filename(fc);
                       c->pending->ok(name != nullptr ? json_string(name) : "null");
                       g_free(name);
                     }
                     g_object_unref(d);
                   }),
                   ctx);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

HostBridge::HostBridge(GtkWindow* window, WebKitWebView* view) : window_(window), view_(view) {}

void HostBridge::attach(WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "dravo", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::dravo", G_CALLBACK(on_message), this);

  GBytes* source = g_resources_lookup_data("/com/dravo/desktop/host.js", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (source == nullptr) return;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(source, &size));
  std::string script(data, size);
  g_bytes_unref(source);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
}

gboolean HostBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
  auto* bridge = static_cast<HostBridge*>(self);
  if (!jsc_value_is_string(value)) {
    PendingReply(reply, jsc_value_get_context(value)).err("message must be a JSON text");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  bridge->handle(text, reply, jsc_value_get_context(value));
  g_free(text);
  return TRUE;
}

void HostBridge::handle(const std::string& text, WebKitScriptMessageReply* reply, JSCContext* context) {
  auto pending = std::make_unique<PendingReply>(reply, context);
  // Only the application's own page may reach the core.
  if (!is_page_uri(webkit_web_view_get_uri(view_))) return pending->err("calls are accepted only from the application's page");

  Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return pending->err("message must be a JSON object");
  auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return pending->err("message needs a kind");
  const std::string& k = kind->get_ref<const std::string&>();
  static const Json kEmpty = Json::object();

  if (k == "invoke") {
    auto command = message.find("command");
    auto args = message.find("args");
    if (command == message.end() || !command->is_string()) return pending->err("invoke needs a command name");
    if (commands_ == nullptr) return pending->err("commands are not ready");
    const Json& arguments = args != message.end() ? *args : kEmpty;
    // The answer may come from a worker; the page hears it on this thread.
    std::shared_ptr<PendingReply> shared(std::move(pending));
    commands_->invoke(command->get_ref<const std::string&>(), arguments, [shared](Result<std::string> answer) {
      run_on_main([shared, answer = std::move(answer)] {
        if (answer) {
          shared->ok(*answer);
        } else {
          shared->err(answer.error());
        }
      });
    });
    return;
  }
  if (k == "openDialog" || k == "saveDialog") {
    auto options = message.find("options");
    const Json& o = options != message.end() && options->is_object() ? *options : kEmpty;
    return run_file_dialog(window_, k == "saveDialog", o, std::move(pending));
  }
  pending->err("unknown message kind");
}

void HostBridge::run_script(const std::string& script) {
  if (!is_page_uri(webkit_web_view_get_uri(view_))) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void HostBridge::send_event(std::string_view name, const std::string& payload_json) {
  std::string script = "window.__DRAVO_HOST_EMIT__ && window.__DRAVO_HOST_EMIT__(" + json_string(name) + "," +
                       payload_json + ");";
  run_on_main([this, script = std::move(script)] { run_script(script); });
}

void HostBridge::send_drag(const std::string& event_json) {
  run_script("window.__DRAVO_HOST_DRAG__ && window.__DRAVO_HOST_DRAG__(" + event_json + ");");
}

}  // namespace dravo::shell
