/*
 * Carries JSON text between the web page and the native side, in both directions. A message from
 * the page passes on_message and then handle, which checks the page's address, the token and the
 * kind before it runs a command or shows a file chooser; the result returns through a
 * PendingReply. Towards the page, calls to its window hooks are built as script text and go
 * through run_script, except the close question, which needs the script's result. attach has to
 * come first, since it registers the message channel and injects the script with the token.
 */
#include "shell/host_bridge.h"

#include <gio/gio.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/json_writer.h"
#include "commands/request_text.h"
#include "shell/main_thread.h"
#include "shell/page_scheme.h"

namespace dravo::shell {

namespace {

using Json = nlohmann::json;

// A pending answer to one message of the page.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  // Takes its own references, because a dialog or a worker may answer long after WebKit's signal
  // handler has returned.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  // A copy would release the same two references twice, so callbacks share one object through a
  // shared_ptr.
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  void answer(std::string json_text) {
    // The limit applies to the wrapped text. From that size on, the page gets only a small object
    // with the string from park_answer, which goes in unescaped and so must hold no quotes or
    // backslashes.
    if (json_text.size() >= kParkedAnswerMinBytes) {
      json_text = "{\"parked\":\"" + park_answer(std::move(json_text)) + "\"}";
    }
    JSCValue* value = jsc_value_new_string(context, json_text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
  // Expects JSON and does not quote it: null becomes {"ok":null}, while a path has to pass
  // json_string first.
  void ok(std::string_view value_json) {
    std::string text;
    // The opening {"ok": has 6 characters and the closing brace 1, which makes the 7.
    text.reserve(value_json.size() + 7);
    text.append("{\"ok\":").append(value_json).append("}");
    answer(std::move(text));
  }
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

// Entries of the wrong type are passed over, so a malformed filter does not stop the dialog.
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
            // A wildcard inside an extension becomes ?, which matches exactly one character: a*
            // gives *.[aA]?, so x.ab fits but x.abc does not.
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

// Missing and non-boolean values read as false; the type is checked first because get<bool> throws
// on other types.
bool flag(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

// What a file chooser gives: the chosen paths, or nothing when cancelled.
using DialogAnswer = std::function<void(std::optional<std::vector<std::string>>)>;

// Shows a native file chooser.
void run_file_dialog(GtkWindow* parent, bool save, const Json& options, DialogAnswer answer) {
  // Saving names exactly one file, so both flags are ignored there.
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
  // Answers are file system paths, which only local files are sure to have.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!directory) add_filters(chooser, options);
  // Open and folder choosers start where the page last found files.
  if (auto start = options.find("startFolder"); !save && start != options.end() && start->is_string()) {
    const std::string& folder = start->get_ref<const std::string&>();
    if (g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  }
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // The suggested path is split: for /data/a.qvd the chooser opens in /data, if that exists, and
    // proposes a.qvd. With a missing folder the name is still filled in.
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

  // This function returns while the chooser is still open, so the callback moves to the heap; the
  // response handler takes it into a unique_ptr, which frees it after the call.
  auto* ctx = new DialogAnswer(std::move(answer));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<DialogAnswer> done(static_cast<DialogAnswer*>(data));
                     std::optional<std::vector<std::string>> chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       chosen.emplace();
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* f = files; f != nullptr; f = f->next) {
                         chosen->emplace_back(static_cast<const char*>(f->data));
                       }
                       g_slist_free_full(files, g_free);
                     }
                     // Drops the reference held since the chooser was made. The paths were copied
                     // into chosen before, so the callback does not need it.
                     g_object_unref(d);
                     (*done)(std::move(chosen));
                   }),
                   ctx);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// A chooser's answer to the page: a list when several may be chosen,
// otherwise one path, or null when nothing was chosen.
void answer_page_dialog(PendingReply& pending, bool multiple, const std::optional<std::vector<std::string>>& chosen) {
  // Cancelling gives null even where several files may be chosen.
  if (!chosen) return pending.ok("null");
  if (!multiple) return pending.ok(chosen->empty() ? "null" : json_string(chosen->front()));
  std::string list = "[";
  for (const auto& path : *chosen) {
    // Anything beyond the opening bracket means an item is already there: two paths give
    // ["/a","/b"].
    if (list.size() > 1) list += ',';
    list += json_string(path);
  }
  pending.ok(list + "]");
}

// Puts `value` in place of the host script's `mark`.
void fill_mark(std::string& script, std::string_view mark, std::string_view value) {
  // Replaces the first occurrence only, unescaped; without the mark the script stays as it is.
  if (size_t at = script.find(mark); at != std::string::npos) script.replace(at, mark.size(), value);
}

}  // namespace

HostBridge::HostBridge(GtkWindow* window, WebKitWebView* view, bool paints_on_cpu)
    : window_(window), view_(view), paints_on_cpu_(paints_on_cpu) {
  // attach writes this random UUID into the script for the main frame, and handle compares each
  // message's token with it. Its hex digits and dashes need no escaping there.
  gchar* token = g_uuid_string_random();
  frame_token_ = token;
  g_free(token);
}

void HostBridge::attach(WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "dravo", nullptr);
  // The handler receives a bare this, so the bridge must live as long as messages can arrive.
  g_signal_connect(manager, "script-message-with-reply-received::dravo", G_CALLBACK(on_message), this);

  GBytes* source = g_resources_lookup_data("/com/dravo/desktop/host.js", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (source == nullptr) return;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(source, &size));
  // The resource is read-only and need not end in NUL, hence a sized copy in which the marks can
  // be replaced.
  std::string script(data, size);
  g_bytes_unref(source);
  fill_mark(script, "__DRAVO_FRAME_TOKEN__", frame_token_);
  fill_mark(script, "__DRAVO_PAINTS_ON_CPU__", paints_on_cpu_ ? "true" : "false");
  // Injecting into the top frame only keeps the token out of embedded frames; document start puts
  // the script ahead of the page's own.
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
  // handle gets a std::string copy, so the text can be freed right after, even with a command
  // still running.
  bridge->handle(text, reply, jsc_value_get_context(value));
  g_free(text);
  return TRUE;
}

// Each refusal is answered with err. A new branch must also answer or pass pending on to a
// callback, since destroying a PendingReply sends nothing.
void HostBridge::handle(const std::string& text, WebKitScriptMessageReply* reply, JSCContext* context) {
  auto pending = std::make_unique<PendingReply>(reply, context);
  // Only the application's own page may reach the core, and only from its
  // main frame: frames inside it have the channel but not the token.
  if (!is_page_uri(webkit_web_view_get_uri(view_))) return pending->err("calls are accepted only from the application's page");

  Json message = parse_request(text);
  if (!message.is_object()) return pending->err("message must be a JSON object");
  auto token = message.find("token");
  if (token == message.end() || !token->is_string() || token->get_ref<const std::string&>() != frame_token_) {
    return pending->err("calls are accepted only from the main frame of the application's page");
  }
  auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return pending->err("message needs a kind");
  const std::string& k = kind->get_ref<const std::string&>();
  static const Json kEmpty = Json::object();

  if (k == "invoke") {
    auto command = message.find("command");
    auto args = message.find("args");
    if (command == message.end() || !command->is_string()) return pending->err("invoke needs a command name");
    if (commands_ == nullptr) return pending->err("commands are not ready");
    // May refer into message, which is gone once handle returns, so work that outlasts this call
    // needs its own copy.
    const Json& arguments = args != message.end() ? *args : kEmpty;
    // The answer may come from a worker; the page hears it on this thread.
    std::shared_ptr<PendingReply> shared(std::move(pending));
    commands_->invoke(command->get_ref<const std::string&>(), arguments, [shared](Result<std::string> answer) {
      run_on_main([shared, answer = std::move(answer)] {
        if (answer) {
          // A command's result is JSON text already and goes in unquoted; its error is plain text.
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
    const bool save = k == "saveDialog";
    // Worked out as in run_file_dialog, so an accepted choice comes back as a list whenever
    // several were allowed, even if one was picked.
    const bool multiple = !save && flag(o, "multiple");
    // DialogAnswer is a std::function and needs a copyable callable, so the unique_ptr becomes a
    // shared_ptr.
    std::shared_ptr<PendingReply> shared(std::move(pending));
    return run_file_dialog(window_, save, o, [shared, multiple](std::optional<std::vector<std::string>> chosen) {
      answer_page_dialog(*shared, multiple, chosen);
    });
  }
  pending->err("unknown message kind");
}

// Drops the script silently when the view shows another page. With no completion callback, results
// and script errors go unseen.
void HostBridge::run_script(const std::string& script) {
  if (!is_page_uri(webkit_web_view_get_uri(view_))) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Can be called off the main thread, as run_on_main carries the finished script over; the bridge
// must still exist when it runs. The payload must be JSON, while the name is quoted here. The &&
// skips a page that has not defined the hook.
void HostBridge::send_event(std::string_view name, const std::string& payload_json) {
  std::string script = "window.__DRAVO_HOST_EMIT__ && window.__DRAVO_HOST_EMIT__(" + json_string(name) + "," +
                       payload_json + ");";
  run_on_main([this, script = std::move(script)] { run_script(script); });
}

// Runs at once, without run_on_main, so callers have to be on the main thread, as GTK's drag
// handlers are.
void HostBridge::send_drag(const std::string& event_json) {
  run_script("window.__DRAVO_HOST_DRAG__ && window.__DRAVO_HOST_DRAG__(" + event_json + ");");
}

// Sends a drop without a position: the path /a gives {"type":"drop","paths":["/a"]}.
void HostBridge::send_dropped_paths(const std::vector<std::string>& paths) {
  std::string event;
  JsonWriter w(event);
  w.begin_object().key("type").string("drop").key("paths").begin_array();
  for (const auto& p : paths) w.string(p);
  w.end_array().end_object();
  send_drag(event);
}

void HostBridge::choose_folder_for_page() {
  // The same chooser as the page's "open folder" asks with.
  const Json options = {{"directory", true}, {"title", "Выберите папку с QVD"}};
  // The folder reaches the page as a drop of one path; a cancelled chooser sends nothing.
  run_file_dialog(window_, false, options, [this](std::optional<std::vector<std::string>> chosen) {
    if (chosen && !chosen->empty()) send_dropped_paths({chosen->front()});
  });
}

void HostBridge::ask_page_to_close(std::function<void(bool)> answer) {
  // A page that is not ours, or whose process hangs, cannot hold the window.
  if (!is_page_uri(webkit_web_view_get_uri(view_)) || !webkit_web_view_get_is_web_process_responsive(view_)) {
    return answer(true);
  }
  // A page without the hook yields true, which lets the window close.
  static constexpr std::string_view kAsk = "window.__DRAVO_HOST_CLOSE__ ? window.__DRAVO_HOST_CLOSE__() : true";
  // Kept on the heap until the script has finished; the completion callback then owns and frees
  // it.
  auto* done = new std::function<void(bool)>(std::move(answer));
  webkit_web_view_evaluate_javascript(
      view_, kAsk.data(), static_cast<gssize>(kAsk.size()), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool)>> reply(static_cast<std::function<void(bool)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        // Only a plain "no" keeps the window; a page that failed to answer
        // does not.
        bool agreed = true;
        if (value != nullptr) {
          // Only the boolean false refuses: undefined, null, 0 or an object counts as agreement.
          agreed = !(jsc_value_is_boolean(value) && !jsc_value_to_boolean(value));
          g_object_unref(value);
        } else {
          // A null value comes with error set, which has to be freed here.
          g_error_free(error);
        }
        (*reply)(agreed);
      },
      done);
}

}  // namespace dravo::shell
