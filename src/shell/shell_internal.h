#pragma once
// Internals shared by the shell's GTK-side files.
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "app.h"
#include "commands/dispatcher.h"
#include "common/command.h"
#include "held_events.h"
#include "init_script.h"

namespace nb::shell {

inline constexpr const char* kScheme = "nembrook";
inline constexpr const char* kOrigin = "nembrook://localhost";

struct View {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
  // The page's bridge said it is up since the last load began; until then events wait in `held`.
  bool page_up = false;
  HeldEvents held;
  // Let go by the bounds of `held` since the page went away.
  std::size_t dropped_while_away = 0;
};

// Name of the message the bridge posts once it is up in a new document.
inline constexpr const char* kReadyHandler = "nembrookReady";

class Shell final : public AppHandle {
 public:
  Shell(AppContext context, AppStatePtr state, ShellHooks hooks);
  std::expected<int, std::string> run(int argc, char** argv);

  void emit(const std::string& event, const Json& payload) override;
  void emit(const std::string& event, Json&& payload) override;
  bool has_main_window() override;
  void show_main_window() override;
  void focus_main_window() override;
  [[noreturn]] void exit(int status) override;

  // Main thread only below.
  const AppContext& context() const { return context_; }
  View* view_by_label(const std::string& label);
  void emit_now(const std::string& event, const std::string& payload_json, const std::string* only_label = nullptr);
  // Hands `e` to each view's page, or holds it for a page that is not up.
  void deliver(PageEvent e, const std::string* only_label = nullptr);
  // The view's page went away (a load began, or its process ended): events wait for it.
  void page_gone(View& view);
  // The view's bridge is up in a new document: what waited goes to it, in order.
  void page_ready(View& view);
  commands::CommandContext command_context() { return {state_, this}; }
  bool automation() const { return automation_; }

  // Global shortcuts registered by the page: shortcut text -> accelerator.
  std::map<std::string, std::string> shortcuts;

 private:
  friend struct ShellCallbacks;
  void on_command_line(GApplicationCommandLine* cmdline);
  void create_main_window();
  WebKitWebContext* make_web_context();

  AppContext context_;
  AppStatePtr state_;
  ShellHooks hooks_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::unique_ptr<View>> views_;
  bool started_ = false;
  bool automation_ = false;
  std::atomic<bool> has_main_{false};
};

// Runs a function on the GTK main loop (always later, from any thread).
void run_on_main(std::function<void()> fn);

// Bridge: handles one message from the page of `view`.
void handle_page_message(Shell& shell, const View& view, JSCValue* message, WebKitScriptMessageReply* reply);
// Shell commands ("plugin:<name>|<cmd>") after the grant check.
void handle_plugin_command(Shell& shell, const View& view, const std::string& key, const Json& args, Responder respond);
// Serves the embedded assets under nembrook://localhost/.
void register_asset_scheme(WebKitWebContext* context, const std::string& csp);

// Opens http(s)/mailto/tel addresses in the desktop's handler; refuses the rest.
std::expected<void, std::string> open_external(const std::string& url);
bool is_external_url(const std::string& url);

}  // namespace nb::shell
