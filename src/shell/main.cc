// Dravo: one window with the embedded page, serving the page's command
// calls from the core. One instance per session: a later start hands its
// arguments to the running window.

#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/process.h"
#include "commands/command_table.h"
#include "document/app_state.h"
#include "shell/drag_drop.h"
#include "shell/host_bridge.h"
#include "shell/page_scheme.h"

extern "C" GResource* dravo_get_resource(void);

namespace dravo::shell {

namespace {

constexpr int kExitStartupFailure = 101;
constexpr size_t kStartupStack = 8 * 1024 * 1024;
constexpr const char* kAppId = "com.dravo.desktop";

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(kExitStartupFailure);
}

// What the window needs before it can be made: the embedded page and icons.
struct AppContext {
  std::string error;
  GList* icons = nullptr;
};

void* build_context(void* arg) {
  auto* ctx = static_cast<AppContext*>(arg);
  g_resources_register(dravo_get_resource());
  for (const char* page_file : {"/com/dravo/desktop/ui/index.html", "/com/dravo/desktop/host.js"}) {
    if (!g_resources_get_info(page_file, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr)) {
      ctx->error = std::string("embedded page file missing: ") + page_file;
      return nullptr;
    }
  }
  for (const char* size : {"32", "128", "256"}) {
    std::string path = std::string("/com/dravo/desktop/icons/") + size + ".png";
    GError* error = nullptr;
    GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), &error);
    if (icon == nullptr) {
      ctx->error = std::string("icon ") + path + ": " + error->message;
      g_error_free(error);
      return nullptr;
    }
    ctx->icons = g_list_append(ctx->icons, icon);
  }
  return nullptr;
}

// Builds the context on its own thread with a stack of a known size.
AppContext build_context_on_startup_thread() {
  AppContext ctx;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kStartupStack) != 0 ||
      pthread_create(&thread, &attr, build_context, &ctx) != 0) {
    die("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!ctx.error.empty()) die("the application context failed during its creation: " + ctx.error);
  return ctx;
}

// Nothing but the page itself is ever shown in the view: links and dropped
// files do not navigate, and no second window opens.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(webkit_uri_request_get_uri(request))) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// The page's alert and confirm, answered by native message boxes while the
// page waits.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  const char* text = webkit_script_dialog_get_message(dialog);
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: {
      GtkWidget* box = gtk_message_dialog_new(window, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text);
      gtk_window_set_title(GTK_WINDOW(box), "Dravo");
      gtk_dialog_run(GTK_DIALOG(box));
      gtk_widget_destroy(box);
      return TRUE;
    }
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: {
      GtkWidget* box =
          gtk_message_dialog_new(window, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, "%s", text);
      gtk_window_set_title(GTK_WINDOW(box), "Dravo");
      // As in every browser's confirm box, Enter answers OK.
      gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
      bool confirmed = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_OK;
      gtk_widget_destroy(box);
      webkit_script_dialog_confirm_set_confirmed(dialog, confirmed);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// The page draws its own menus; the engine's (reload, inspect, back) would
// only confuse. Text fields keep theirs for copy and paste.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

// Test automation (WebKitWebDriver) is allowed only when asked for through
// the environment; the driver's own `--automation` argument is not enough.
bool automation_requested() {
  const char* v = std::getenv("DRAVO_AUTOMATION");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

struct Shell {
  std::shared_ptr<AppState> app = std::make_shared<AppState>();
  GtkApplication* application = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<HostBridge> bridge;
  std::unique_ptr<CommandTable> commands;
  // Whether the web view paints on the processor (told to the page).
  bool paints_on_cpu = false;
  // Start-up requests (this process's or a later start's) wait here until
  // the page has loaded and can take them.
  bool page_loaded = false;
  std::vector<std::string> pending_paths;
  bool pending_folder_chooser = false;
  // The window closes once the page has agreed; one question at a time.
  bool close_agreed = false;
  bool close_asked = false;
};

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "dravo");
  webkit_application_info_set_version(info, DRAVO_VERSION_MAJOR, DRAVO_VERSION_MINOR, DRAVO_VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     return static_cast<Shell*>(d)->view;
                   }),
                   shell);
}

// Paths named at start-up reach the page as a drop of those paths would,
// so they follow the same rules; the folder chooser follows them.
void deliver_start_requests(Shell& shell) {
  if (!shell.page_loaded) return;
  if (!shell.pending_paths.empty()) {
    std::vector<std::string> paths = std::move(shell.pending_paths);
    shell.pending_paths.clear();
    shell.bridge->send_dropped_paths(paths);
  }
  if (shell.pending_folder_chooser) {
    shell.pending_folder_chooser = false;
    shell.bridge->choose_folder_for_page();
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  shell->page_loaded = is_page_uri(webkit_web_view_get_uri(view));
  deliver_start_requests(*shell);
}

// The window manager's close asks the page first: unsaved edits are not
// dropped without the same question the page's own close asks.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->close_agreed) return FALSE;
  if (shell->close_asked) return TRUE;
  shell->close_asked = true;
  shell->bridge->ask_page_to_close([shell](bool agreed) {
    shell->close_asked = false;
    if (!agreed) return;
    shell->close_agreed = true;
    gtk_widget_destroy(shell->window);
  });
  return TRUE;
}

// Painting on the processor, an overflow area that scrolls as a layer of
// its own has every change of its content painted into that layer's tiles
// and composited again by the software rasteriser: a new page of the grid
// cost twice the processor time of the same change scrolled with the page,
// and the first page of a file came some 40 ms later. Scrolled with the
// page, wheel scrolling of the grid also gave more frames (a median of 32 to
// 37 ms between them against 42 to 48). Logged at the debug level under
// "dravo", so that the choice can be seen to be made.
void scroll_overflow_with_the_page(WebKitSettings* settings) {
  bool made = false;
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "AsyncOverflowScrolling") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
      made = true;
    }
  }
  webkit_feature_list_unref(features);
#endif
  g_log("dravo", G_LOG_LEVEL_DEBUG, "%s", made ? "overflow areas scroll with the page" : "overflow areas keep their own scrolling");
}

void build_window(Shell& shell) {
  AppContext context = build_context_on_startup_thread();

  WebKitWebContext* web_context = webkit_web_context_new();
  register_page_scheme(web_context);
  const bool automation = automation_requested();
  if (automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "enable-write-console-messages-to-stdout", automation ? TRUE : FALSE,
      "javascript-can-open-windows-automatically", FALSE, "enable-back-forward-navigation-gestures", FALSE, nullptr);
  if (shell.paints_on_cpu) scroll_overflow_with_the_page(settings);
  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, "settings", settings,
                                            "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(shell.window);
  gtk_window_set_application(window, shell.application);
  gtk_widget_set_name(shell.window, "main");
  gtk_window_set_title(window, "Dravo");
  gtk_window_set_default_size(window, 1280, 800);
  GdkGeometry limits{};
  limits.min_width = 900;
  limits.min_height = 600;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_icon_list(window, context.icons);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));

  shell.bridge = std::make_unique<HostBridge>(window, shell.view, shell.paints_on_cpu);
  HostBridge* bridge = shell.bridge.get();
  shell.commands = std::make_unique<CommandTable>(
      shell.app, [bridge](std::string_view event, const std::string& payload) { bridge->send_event(event, payload); });
  shell.bridge->set_commands(shell.commands.get());
  shell.bridge->attach(content);
  install_file_drops(shell.view, bridge);

  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(shell.view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), &shell);
  g_signal_connect(shell.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(shell.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                   shell.window);
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_delete), &shell);
  // The page names what it shows in its document title; the window follows.
  g_signal_connect(shell.view, "notify::title", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer w) {
                     const char* title = webkit_web_view_get_title(view);
                     gtk_window_set_title(GTK_WINDOW(w), title != nullptr && *title != '\0' ? title : "Dravo");
                   }),
                   shell.window);

  webkit_web_view_load_uri(shell.view, kPageUrl);
  gtk_widget_show_all(shell.window);
}

const GOptionEntry kOptions[] = {
    {"version", 'v', 0, G_OPTION_ARG_NONE, nullptr, "Показать версию и выйти", nullptr},
    {"open-folder", 0, 0, G_OPTION_ARG_NONE, nullptr, "Начать с выбора папки для каталога", nullptr},
    {"new-window", 0, 0, G_OPTION_ARG_NONE, nullptr, "Открыть отдельное окно, не передавая аргументы уже открытому",
     nullptr},
    // WebKitWebDriver starts the browser it drives with this argument.
    {"automation", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, nullptr, nullptr, nullptr},
    {},
};

// Runs in the process that was started, before it looks for a running
// window: the answers that need no display, and the choice to stay apart.
gint on_local_options(GApplication* application, GVariantDict* options, gpointer) {
  if (g_variant_dict_contains(options, "version")) {
    std::printf("dravo %s\n", DRAVO_VERSION);
    return 0;
  }
  // Help names the program as typed; windows carry the application's id.
  g_set_prgname(kAppId);
  if (g_variant_dict_contains(options, "new-window")) {
    g_application_set_flags(application,
                            static_cast<GApplicationFlags>(g_application_get_flags(application) | G_APPLICATION_NON_UNIQUE));
  }
  if (!gtk_init_check(nullptr, nullptr)) die("failed to run Dravo: cannot open display");
  return -1;
}

void on_startup(GApplication* application, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  shell->application = GTK_APPLICATION(application);
  build_window(*shell);
}

// In the running instance: this start's or a later start's arguments. The
// later start waits for the answer, then ends with it.
gint on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  GVariantDict* options = g_application_command_line_get_options_dict(command_line);
  const gchar** remaining = nullptr;
  if (g_variant_dict_lookup(options, G_OPTION_REMAINING, "^a&ay", &remaining) && remaining != nullptr) {
    for (const gchar** arg = remaining; *arg != nullptr; ++arg) {
      GFile* file = g_application_command_line_create_file_for_arg(command_line, *arg);
      char* path = g_file_get_path(file);
      // Something that is no local path goes on as given, for the core to
      // say what is wrong with it.
      shell->pending_paths.emplace_back(path != nullptr ? path : *arg);
      g_free(path);
      g_object_unref(file);
    }
    g_free(remaining);
  }
  if (g_variant_dict_contains(options, "open-folder")) shell->pending_folder_chooser = true;
  gtk_window_present(GTK_WINDOW(shell->window));
  deliver_start_requests(*shell);
  return 0;
}

// WebKit paints on the processor with half the cores' threads, which on two
// or three cores is one thread beside a compositor that itself runs on the
// processor; two threads show a new page of the grid sooner there. More
// cores keep WebKit's own count, and a count set in the environment stands.
// The cores are those the window may run on: a CPU set of two on a large
// machine paints as two cores do.
void paint_with_at_least_two_threads() {
  const unsigned cores = dravo::usable_cores();
  if (cores < 2 || cores >= 4) return;
  g_setenv("WEBKIT_SKIA_CPU_PAINTING_THREADS", "2", FALSE);
}

// Overlay scrollbars show on every scroll and every move of the pointer
// over the grid, then fade out over a few seconds, and the web view draws
// each step of the fade as a whole new frame. On the processor that is
// about one and a half cores for four seconds after any scroll, and a page
// asked for meanwhile shows later. Scrollbars that stay shown draw nothing
// once the scroll is done. A choice made in the environment stands.
void keep_scrollbars_shown() { g_setenv("GTK_OVERLAY_SCROLLING", "0", FALSE); }

// Without a GPU (no render node) the web view's GPU painting runs on the
// software rasteriser, which takes about twice as long to paint a page of
// the grid as WebKit's own painting threads on the processor. A choice
// already made in the environment stands. True when the view paints on the
// processor.
bool paint_on_the_cpu_without_a_gpu() {
  bool render_node = false;
  if (GDir* dri = g_dir_open("/dev/dri", 0, nullptr)) {
    for (const char* name; (name = g_dir_read_name(dri)) != nullptr;) {
      if (g_str_has_prefix(name, "renderD")) render_node = true;
    }
    g_dir_close(dri);
  }
  if (!render_node) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  const char* cpu = g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  const bool on_cpu = cpu != nullptr && g_strcmp0(cpu, "0") != 0;
  if (on_cpu) {
    paint_with_at_least_two_threads();
    keep_scrollbars_shown();
  }
  return on_cpu;
}

int run(int argc, char** argv) {
  keep_freed_memory_for_reuse();  // before any thread starts
  Shell shell;  // the document slot starts empty
  // Before any thread starts and before the web process is spawned.
  shell.paints_on_cpu = paint_on_the_cpu_without_a_gpu();
  g_set_prgname("dravo");
  g_set_application_name("Dravo");

  // One window per session: a later start hands its arguments over to it.
  GtkApplication* application = gtk_application_new(kAppId, G_APPLICATION_HANDLES_COMMAND_LINE);
  g_application_add_main_option_entries(G_APPLICATION(application), kOptions);
  g_application_set_option_context_parameter_string(G_APPLICATION(application), "[ФАЙЛ.qvd | ПАПКА…]");
  g_application_set_option_context_summary(G_APPLICATION(application),
                                           "Dravo " DRAVO_VERSION ": просмотр, метаданные и каталог файлов QVD.");
  g_signal_connect(application, "handle-local-options", G_CALLBACK(on_local_options), nullptr);
  g_signal_connect(application, "startup", G_CALLBACK(on_startup), &shell);
  g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), &shell);
  int status = g_application_run(G_APPLICATION(application), argc, argv);

  // Closing the window ends the process; running workers end with it.
  std::fflush(stdout);
  std::_Exit(status);
}

}  // namespace
}  // namespace dravo::shell

int main(int argc, char** argv) { return dravo::shell::run(argc, argv); }
