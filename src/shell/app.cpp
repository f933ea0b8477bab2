/*
 * Runs the program's GTK window shell around WebKit web views. Shell::run registers a
 * single-instance GtkApplication. Its first command-line call builds one shared web context and,
 * for each window config, a window with its web view, wired to static ShellCallbacks that find the
 * Shell through the "nb-shell" data on the window. Page events go through emit, which hands a
 * PageEvent to the main loop with run_on_main. deliver then sends it to pages that are up, or
 * holds it until the page's ready message; a load start or a web process crash marks the page away
 * again.
 */
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "assets.h"
#include "context_menu.h"
#include "csp.h"
#include "common/contract.h"
#include "common/fs_util.h"
#include "common/logging.h"
#include "init_script.h"
#include "common/own_icon.h"
#include "lost_display.h"
#include "shell_internal.h"

namespace nb::shell {

// The callable is moved to the heap so it outlives this call; GLib runs it once on the default
// main context, since the callback returns G_SOURCE_REMOVE, and the destroy notify then deletes
// it.
void run_on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

namespace {

// How often the web engine's processes measure their own memory footprint (30 s by default).
constexpr double kFootprintPollSeconds = 120.0;
// The footprint against which they give back what they keep only for speed (past a third of
// it) or all they can (past half). The default is the machine's memory up to 3 GB: a page that
// goes through texts and images all day grew towards a gigabyte before anything was let go.
constexpr unsigned kEngineMemoryLimitMb = 384;

// Wraps a View by reference for the window_event hook; the callbacks build it on the stack, so it
// lives only for that call.
class GtkWindowRef final : public WindowRef {
 public:
  explicit GtkWindowRef(View& v) : view_(v) {}
  const std::string& label() const override { return view_.label; }
  void hide() override { gtk_widget_hide(GTK_WIDGET(view_.window)); }

 private:
  View& view_;
};

std::filesystem::path user_folder(const char* base, const std::string& identifier) {
  return std::filesystem::path(base) / identifier;
}

// Returns a new reference the caller must unref, or nullptr on any failure; the pixbuf is
// referenced before the loader is unreferenced, because until then the loader holds its only
// reference.
GdkPixbuf* pixbuf_from_png(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* result = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    result = gdk_pixbuf_loader_get_pixbuf(loader);
    if (result) g_object_ref(result);
  }
  g_object_unref(loader);
  return result;
}

// Only the exact value "1" counts; "true", "yes" or an empty value do not.
bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v && std::string_view(v) == "1";
}

}  // namespace

// Static trampolines for the GTK and WebKit signals. Each gets either the Shell as user data or a
// View, which keeps a fixed address because views_ holds it through a unique_ptr. From a View they
// reach the Shell through the "nb-shell" pointer set in create_main_window.
struct ShellCallbacks {
  static int command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer self) {
    static_cast<Shell*>(self)->on_command_line(cmdline);
    // 0 is the exit status reported for that command line.
    return 0;
  }

  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer p) {
    auto* view = static_cast<View*>(p);
    auto* shell = static_cast<Shell*>(g_object_get_data(G_OBJECT(view->window), "nb-shell"));
    GtkWindowRef ref(*view);
    // Under GTK's delete-event rule, a TRUE from the hook keeps the window; with no hook, FALSE
    // lets GTK destroy it.
    if (shell->hooks_.window_event) return shell->hooks_.window_event(ref, WindowEvent::CloseRequested);
    return FALSE;
  }

  static void active_changed(GObject* window, GParamSpec*, gpointer p) {
    auto* view = static_cast<View*>(p);
    auto* shell = static_cast<Shell*>(g_object_get_data(window, "nb-shell"));
    const bool active = gtk_window_is_active(GTK_WINDOW(window));
    GtkWindowRef ref(*view);
    if (shell->hooks_.window_event)
      shell->hooks_.window_event(ref, active ? WindowEvent::Focused : WindowEvent::Blurred);
    // Sent at once rather than through run_on_main, to every view, with the JSON literal true or
    // false as payload.
    shell->emit_now(contract::event::focus_changed, active ? "true" : "false");
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    // Responses are let through; only navigation and new-window requests are decided below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (uri.starts_with(std::string(kOrigin) + "/") || uri == "about:blank")) {
      return FALSE;  // our own pages
    }
    // Anything else (another site, or a new window) goes to the desktop's handler or nowhere.
    if (is_external_url(uri) && webkit_navigation_action_is_user_gesture(action)) (void)open_external(uri);
    else if (is_external_url(uri) && type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) (void)open_external(uri);
    else log::get(log::kCommands)->warn("refused navigation to {}", uri);
    // Every request not let through above ends here, whether it was opened externally or only
    // logged, so the web view never loads it. A new-window request for the own origin also lands
    // here, since only navigation actions pass above.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* create_web_view(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    // The request may be absent, so the URI is only read when there is one.
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri && is_external_url(uri)) (void)open_external(uri);
    return nullptr;  // never a second web view
  }

  static void view_close(WebKitWebView*, gpointer p) {
    auto* view = static_cast<View*>(p);
    auto* shell = static_cast<Shell*>(g_object_get_data(G_OBJECT(view->window), "nb-shell"));
    // Ending an automation session closes its view: end the process with it.
    if (shell->automation_) shell->exit(0);
    // Otherwise the window is only hidden, not destroyed, and its View stays in views_.
    gtk_widget_hide(GTK_WIDGET(view->window));
  }

  static gboolean web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason,
                                         gpointer p) {
    log::get(log::kCommands)->error("web process ended ({}); reloading", static_cast<int>(reason));
    auto* view = static_cast<View*>(p);
    // The page is marked away before the reload, so events emitted until the new page reports
    // ready are held instead of being sent to the ended process; TRUE tells WebKit the ending was
    // handled.
    shell_of(*view)->page_gone(*view);
    webkit_web_view_reload(web_view);
    return TRUE;
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer p) {
    // Scripts sent from here on might run in the document that is going away.
    if (load_event != WEBKIT_LOAD_STARTED) return;
    auto* view = static_cast<View*>(p);
    shell_of(*view)->page_gone(*view);
  }

  static void page_ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer p) {
    auto* view = static_cast<View*>(p);
    const char* uri = webkit_web_view_get_uri(view->web_view);
    // A ready message from a document outside kOrigin leaves the view marked away, so its held
    // events stay held.
    if (!uri || !std::string_view(uri).starts_with(std::string(kOrigin) + "/")) return;
    shell_of(*view)->page_ready(*view);
  }

  static Shell* shell_of(View& view) {
    return static_cast<Shell*>(g_object_get_data(G_OBJECT(view.window), "nb-shell"));
  }

  static gboolean page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer p) {
    auto* view = static_cast<View*>(p);
    auto* shell = static_cast<Shell*>(g_object_get_data(G_OBJECT(view->window), "nb-shell"));
    handle_page_message(*shell, *view, value, reply);
    // TRUE tells WebKit the message was handled, leaving the reply for handle_page_message to
    // answer.
    return TRUE;
  }

  static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    View* v = shell->view_by_label("main");
    // Every automation session drives the "main" view; when there is no such view, WebKit gets
    // nullptr.
    return v ? v->web_view : nullptr;
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "nembrook");
    // The automation session sees the name "nembrook" and version 1.0.1.
    webkit_application_info_set_version(info, 1, 0, 1);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), shell);
  }
};

Shell::Shell(AppContext context, AppStatePtr state, ShellHooks hooks)
    : context_(std::move(context)), state_(std::move(state)), hooks_(std::move(hooks)) {}

std::expected<int, std::string> Shell::run(int argc, char** argv) {
  // gtk_init_check fails when no display can be opened; the error then names DISPLAY's value, or
  // nothing when it is unset.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* d = std::getenv("DISPLAY");
    return std::unexpected(std::string("cannot open display ") + (d ? d : ""));
  }
  say_lost_x_display();
  say_lost_session_bus();
  automation_ = env_flag("NEMBROOK_E2E_AUTOMATION");
  const std::string bus_name = context_.identifier + ".SingleInstance";
  // With HANDLES_COMMAND_LINE, every start reaches the "command-line" signal, including a later
  // process whose arguments are handed over the session bus.
  app_ = gtk_application_new(bus_name.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app_, "command-line", G_CALLBACK(ShellCallbacks::command_line), this);
  // The main loop's exit status is the success value; the display failure above is the only error
  // result.
  int status = g_application_run(G_APPLICATION(app_), argc, argv);
  g_object_unref(app_);
  return status;
}

void Shell::on_command_line(GApplicationCommandLine* cmdline) {
  // Only the first call builds windows; later calls come from a second start and go to the
  // second_instance hook with its arguments and working folder.
  if (started_) {
    // A second start handed over: its arguments are not acted on.
    std::vector<std::string> args;
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(cmdline);
    if (hooks_.second_instance) hooks_.second_instance(*this, args, cwd ? cwd : "");
    return;
  }
  started_ = true;
  // Only a warning: the windows are still built without a bus.
  if (!g_application_get_dbus_connection(G_APPLICATION(app_)))
    log::get(log::kCommands)->warn("no session bus: a second start will not find this instance");
  create_main_window();
  if (hooks_.setup) {
    if (auto r = hooks_.setup(*this); !r) {
      // A setup failure ends the process at once; stderr is flushed first because abort does not
      // flush stdio.
      std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
      std::fflush(stderr);
      std::abort();
    }
  }
}

// Builds the one web context that all views share, in order: private data and cache folders,
// memory-pressure settings, data manager, context, cache model, asset scheme and security, then
// automation.
WebKitWebContext* Shell::make_web_context() {
  const auto data = web_data_folder(context_.identifier);
  const auto cache = user_folder(g_get_user_cache_dir(), context_.identifier);
  // The engine makes missing folders with the umask (0755 under the usual 022), and they hold the
  // clipboard history: ours are made private before it writes, and an older install's tightened.
  for (const auto& folder : {data, cache})
    if (auto r = make_private_folder(folder); !r)
      log::get(log::kCommands)->error("could not make {} private: {}", folder.string(), r.error());
  // The web engine's processes check their own memory footprint by reading /proc/self/smaps;
  // with the JIT's many mappings, at the default pace that read was most of what the program
  // spent at rest, and a check every few minutes still lets them give memory back in time.
  // System memory pressure still reaches them from the UI process at once.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, kFootprintPollSeconds);
  webkit_memory_pressure_settings_set_memory_limit(pressure, kEngineMemoryLimitMb);
  // Set before the data manager and context are created, and also passed to the context; the
  // settings struct is freed once both exist.
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  auto* ctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                              "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  // One page of its own, never browsed: images and data of rows gone are let go at once rather
  // than kept as a browser's cache of dead resources.
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const auto ws_url = service_config_from_env().ws_url;
  // With a ws_url set, the CSP for the asset scheme goes through admit_local_socket first;
  // otherwise context_.csp is used as it is.
  register_asset_scheme(ctx, ws_url ? admit_local_socket(context_.csp, *ws_url) : context_.csp);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  // Marking kScheme secure and CORS-enabled lets pages served from it count as a secure origin and
  // make cross-origin requests under CORS rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (automation_) {
    // Automation is allowed only when NEMBROOK_E2E_AUTOMATION was exactly "1" when run started.
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(ShellCallbacks::automation_started), this);
  }
  return ctx;
}

// Needs app_ to exist, since gtk_application_window_new makes the windows; each config gets its
// own content manager, settings and window, all on the shared web_context_.
void Shell::create_main_window() {
  web_context_ = make_web_context();
  for (const WindowConfig& cfg : context_.windows) {
    auto view = std::make_unique<View>();
    view->label = cfg.label;

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    const std::string config = config_script(service_config_from_env());
    // The three scripts go into the top frame at document start, in this order, ahead of the
    // page's own scripts.
    for (const std::string* src : {&bridge_script(), &config, &link_script()}) {
      WebKitUserScript* script = webkit_user_script_new(src->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, script);
      webkit_user_script_unref(script);
    }
    // There are two channels: kMessageHandler carries requests that get a reply through
    // page_message, and kReadyHandler only signals through page_ready that the page is ready.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kMessageHandler, nullptr);
    g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(ShellCallbacks::page_message), view.get());
    webkit_user_content_manager_register_script_message_handler(ucm, kReadyHandler);
    g_signal_connect(ucm, (std::string("script-message-received::") + kReadyHandler).c_str(),
                     G_CALLBACK(ShellCallbacks::page_ready), view.get());

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, env_flag("NEMBROOK_DEVTOOLS"));
    auto* web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                  "user-content-manager", ucm, "settings", settings,
                                                  "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
    // The web view holds its own references, so the local ones are dropped here.
    g_object_unref(settings);
    g_object_unref(ucm);
    view->web_view = web_view;

    GtkWidget* window = gtk_application_window_new(app_);
    view->window = GTK_WINDOW(window);
    // Set before any signal is connected, since every callback that gets a View looks up the Shell
    // through this key.
    g_object_set_data(G_OBJECT(window), "nb-shell", this);
    gtk_window_set_title(view->window, cfg.title.c_str());
    gtk_window_set_default_size(view->window, cfg.width, cfg.height);
    GdkGeometry hints{};
    hints.min_width = cfg.min_width;
    hints.min_height = cfg.min_height;
    // Only the minimum size is a hint; width and height are defaults the user can change.
    gtk_window_set_geometry_hints(view->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(view->window, cfg.resizable);
    gtk_window_set_decorated(view->window, cfg.decorations);
    gtk_window_set_keep_above(view->window, cfg.always_on_top);
    if (cfg.center) gtk_window_set_position(view->window, GTK_WIN_POS_CENTER);
    if (auto png = load_icon(cfg.icon_resource)) {
      if (GdkPixbuf* icon = pixbuf_from_png(*png)) {
        gtk_window_set_icon(view->window, icon);
        g_object_unref(icon);
      }
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));

    g_signal_connect(window, "delete-event", G_CALLBACK(ShellCallbacks::delete_event), view.get());
    g_signal_connect(window, "notify::is-active", G_CALLBACK(ShellCallbacks::active_changed), view.get());
    g_signal_connect(web_view, "decide-policy", G_CALLBACK(ShellCallbacks::decide_policy), this);
    g_signal_connect(web_view, "create", G_CALLBACK(ShellCallbacks::create_web_view), this);
    g_signal_connect(web_view, "close", G_CALLBACK(ShellCallbacks::view_close), view.get());
    g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(ShellCallbacks::web_process_terminated),
                     view.get());
    g_signal_connect(web_view, "load-changed", G_CALLBACK(ShellCallbacks::load_changed), view.get());
    limit_context_menu(web_view);

    webkit_web_view_load_uri(web_view, (std::string(kOrigin) + "/" + cfg.url).c_str());
    // Shown first and then hidden again when the config says invisible; the window is presented
    // only when visible and focus are both set.
    gtk_widget_show_all(window);
    if (cfg.visible && cfg.focus) gtk_window_present(view->window);
    if (!cfg.visible) gtk_widget_hide(window);
    // Ownership moves to views_; the raw View pointer given to the signals stays valid, because
    // the unique_ptr keeps the View at a fixed address.
    views_.push_back(std::move(view));
  }
  // Stored for has_main_window, which reads it through load() from other threads.
  has_main_ = view_by_label("main") != nullptr;
}

// A linear scan; with duplicate labels, the first view wins.
View* Shell::view_by_label(const std::string& label) {
  for (auto& v : views_)
    if (v->label == label) return v.get();
  return nullptr;
}

namespace {

// Small events run as script text; large ones call kDispatchTextBody with the text as a GVariant
// argument, so the text is never built into script source.
void send_to_page(WebKitWebView* web_view, const PageEvent& e) {
  if (!e.large) {
    webkit_web_view_evaluate_javascript(web_view, e.script.c_str(), static_cast<gssize>(e.script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return;
  }
  // The engine takes its own copy of the text here; the last reference to ours goes with the
  // event.
  GVariant* args = g_variant_ref_sink(large_text_arguments(e.event, *e.large));
  webkit_web_view_call_async_javascript_function(web_view, kDispatchTextBody, -1, args, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr);
  g_variant_unref(args);
}

}  // namespace

// Runs deliver on the calling thread, unlike emit, with the payload already as JSON text.
void Shell::emit_now(const std::string& event, const std::string& payload_json, const std::string* only_label) {
  deliver(PageEvent{event, dispatch_script(event, payload_json), std::nullopt}, only_label);
}

// only_label limits delivery to one view; null means every view. Events for a view whose page is
// away go into held, which drops the oldest past its limits and returns how many it dropped.
void Shell::deliver(PageEvent e, const std::string* only_label) {
  for (auto& v : views_) {
    if (only_label && v->label != *only_label) continue;
    if (v->page_up) {
      send_to_page(v->web_view, e);
      continue;
    }
    const std::size_t dropped = v->held.hold(e);
    // Said at the first, and in all when the page is back.
    if (dropped > 0 && v->dropped_while_away == 0)
      log::get(log::kCommands)
          ->warn("events for the page of {} are let go, oldest first, while it is away (over {} held or {} MiB)",
                 v->label, HeldEvents::kMaxEvents, HeldEvents::kMaxBytes >> 20);
    // The count builds up until page_ready reports it and resets it.
    v->dropped_while_away += dropped;
  }
}

// Called on a load start and on a web process crash; from then on, delivery holds events for this
// view.
void Shell::page_gone(View& view) { view.page_up = false; }

void Shell::page_ready(View& view) {
  view.page_up = true;
  // The page is marked up before the held events are taken, so later emits go straight to it, and
  // the held ones go out in the order they were held.
  auto held = view.held.take();
  if (view.dropped_while_away > 0)
    log::get(log::kCommands)
        ->warn("{} event(s) for the page of {} were let go while it was away",
               std::exchange(view.dropped_while_away, 0), view.label);
  if (!held.empty())
    log::get(log::kCommands)->info("{} event(s) held for the page of {} go now", held.size(), view.label);
  for (const PageEvent& e : held) send_to_page(view.web_view, e);
}

// Copies the payload into the rvalue overload, leaving the caller's Json untouched.
void Shell::emit(const std::string& event, const Json& payload) { emit(event, Json(payload)); }

void Shell::emit(const std::string& event, Json&& payload) {
  // split_large_text may move a large text out of the payload into e.large; in that case no script
  // is built, and the page gets the text through send_to_page's function call.
  PageEvent e{event, {}, split_large_text(payload)};
  // The text is a GVariant by now, never copied again on this side.
  if (!e.large) e.script = dispatch_script(event, payload.dump(-1, ' ', true, Json::error_handler_t::replace));
  // The payload is done with here, on the emitting thread, not held by the call below.
  payload = Json();
  // e is moved into the closure, and deliver then runs on the main loop for every view.
  run_on_main([this, e = std::move(e)]() mutable { deliver(std::move(e)); });
}

bool Shell::has_main_window() { return has_main_.load(); }

void Shell::show_main_window() {
  run_on_main([this] {
    if (View* v = view_by_label("main")) {
      gtk_widget_show(GTK_WIDGET(v->window));
      // Deiconify also restores a minimized window after it is shown.
      gtk_window_deiconify(v->window);
    }
  });
}

void Shell::focus_main_window() {
  run_on_main([this] {
    // Presents with GDK_CURRENT_TIME as the timestamp, since no triggering event is at hand.
    if (View* v = view_by_label("main")) gtk_window_present_with_time(v->window, GDK_CURRENT_TIME);
  });
}

void Shell::exit(int status) {
  // Static destructors (the worker pool among them) could wait on running work; end at once.
  std::fflush(stdout);
  // _exit skips atexit handlers and stdio flushing, so both streams are flushed by hand first.
  std::fflush(stderr);
  ::_exit(status);
}

std::expected<int, std::string> run(AppContext context, AppStatePtr state, ShellHooks hooks, int argc, char** argv) {
  // Lives for the whole process: worker threads may still hold the handle at exit.
  auto* shell = new Shell(std::move(context), std::move(state), std::move(hooks));
  // The Shell is never deleted; the result of its run is returned as it is.
  return shell->run(argc, argv);
}

std::filesystem::path web_data_folder(const std::string& identifier) {
  return user_folder(g_get_user_data_dir(), identifier);
}

// Writes the embedded PNG to a private icons folder in the user cache through a temp file renamed
// into place, so a reader never sees a half-written icon. When there is no icon resource, or any
// step fails, it falls back to the path under NB_SOURCE_ICONS.
std::string tray_icon_path(const std::string& identifier, const std::string& icon_resource) {
  if (auto png = load_icon(icon_resource)) {
    const auto dir = user_folder(g_get_user_cache_dir(), identifier) / "icons";
    namespace fs = std::filesystem;
    std::error_code ec;
    // A failure here leaves ec set, which skips every later step and leads to the fallback.
    fs::create_directories(dir, ec);
    std::error_code ignored;  // the cache folder around it is private already
    fs::permissions(dir, fs::perms::owner_all, ignored);
    const auto path = dir / icon_resource;
    const auto tmp = dir / (icon_resource + ".tmp");
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out.write(png->data(), static_cast<std::streamsize>(png->size()));
      // A failed write shows up at flush and sets ec.
      if (!out.flush()) ec = std::make_error_code(std::errc::io_error);
    }
    if (!ec) fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, ec);
    if (!ec) std::filesystem::rename(tmp, path, ec);
    if (!ec) return path.string();
  }
  return std::string(NB_SOURCE_ICONS) + "/" + icon_resource;
}

std::string desktop_icon(const std::string& file) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  // The theme name is used when the current icon theme has it; otherwise the given file path is
  // used.
  return theme && gtk_icon_theme_has_icon(theme, kIconThemeName) ? std::string(kIconThemeName) : file;
}

}  // namespace nb::shell
