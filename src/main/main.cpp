#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "common/http_loop.h"
#include "common/own_icon.h"
#include "shell/app.h"
#include "shell/context.h"
#include "tray/tray.h"
#include "assembly.h"
#include "startup.h"

namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// The window hook: a close request hides the window, which lives as long as the process, while
// a tray host shows the icon to bring it back and quit from. Without one, closing is quitting:
// nothing else the desktop shows could end the program.
bool handle_window_event(nb::AppHandle* app, nb::shell::WindowRef& window, nb::shell::WindowEvent event) {
  if (event != nb::shell::WindowEvent::CloseRequested) return false;
  if (app && !nb::tray::tray_host_present()) nb::tray::handle_tray_menu_event(*app, "quit");
  window.hide();
  return true;
}

// A second start: show and focus the window; its arguments are not used.
void handle_second_instance(nb::AppHandle& app, const std::vector<std::string>&, const std::string&) {
  if (!app.has_main_window()) return;
  app.show_main_window();
  app.focus_main_window();
}

// The context is large; build it on a thread with a generous stack.
nb::shell::AppContext build_context() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  std::optional<nb::shell::AppContext> result;
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* out) -> void* {
        pthread_setname_np(pthread_self(), "context-create");
        *static_cast<std::optional<nb::shell::AppContext>*>(out) = nb::shell::generate_context();
        return nullptr;
      },
      &result);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!result) fatal("failed to build the application context");
  return std::move(*result);
}

}  // namespace

int main(int argc, char** argv) {
  nb::startup::raise_open_file_limit();
  const nb::DisplayServer display = nb::startup::prepare_process(std::cerr);
  // libcurl's global set-up is not thread-safe: done here, before any thread starts.
  nb::http::global_init();

  auto state = std::make_shared<nb::AppState>(display);
  nb::shell::ShellHooks hooks;
  // Set by the set-up hook, which runs before any window event.
  auto app_handle = std::make_shared<nb::AppHandle*>(nullptr);
  hooks.window_event = [app_handle](nb::shell::WindowRef& window, nb::shell::WindowEvent event) {
    return handle_window_event(*app_handle, window, event);
  };
  hooks.second_instance = handle_second_instance;

  nb::shell::AppContext context = build_context();
  state->web_data_folder = nb::shell::web_data_folder(context.identifier);
  hooks.setup = [state, app_handle, tray = context.tray, version = context.version,
                 identifier = context.identifier](nb::AppHandle& app) {
    *app_handle = &app;
    const std::string icon = nb::shell::tray_icon_path(identifier, tray.icon_resource);
    nb::set_own_icon(nb::shell::desktop_icon(icon));
    return nb::assembly::setup_app(app, state, nb::tray::TrayDeclaration{tray.id, icon, tray.tooltip, version});
  };

  auto status = nb::shell::run(std::move(context), state, std::move(hooks), argc, argv);
  if (!status) fatal("Failed to run Nembrook: " + status.error());
  return *status;
}
