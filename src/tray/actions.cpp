/*
 * Turns tray menu choices into calls on the app handle. Each show, focus and emit call is wrapped
 * so that an exception is swallowed and the next step still runs.
 */
#include <nlohmann/json.hpp>

#include "common/contract.h"
#include "tray.h"

namespace nb::tray {
namespace {

// The page does the real work; a lost event must never take the menu down.
void emit_quietly(AppHandle& app, const std::string& event, const nlohmann::json& payload) {
  try {
    app.emit(event, payload);
  } catch (...) {}
}

}  // namespace

void show_main_window(AppHandle& app, std::optional<std::string_view> screen) {
  // Without a main window nothing happens, not even the navigate event.
  if (!app.has_main_window()) return;
  try {
    app.show_main_window();
  } catch (...) {}
  try {
    app.focus_main_window();
  } catch (...) {}
  // The screen name is sent as a JSON string payload after show and focus, e.g. "devices".
  if (screen) emit_quietly(app, contract::event::navigate, std::string(*screen));
}

// Ids without a branch, such as "header", "status" and "about", do nothing.
void handle_tray_menu_event(AppHandle& app, std::string_view id) {
  if (id == "show") {
    show_main_window(app);
  } else if (id == "paste-last") {
    // A nullptr payload becomes a JSON null.
    emit_quietly(app, contract::event::tray_paste_last, nullptr);
  } else if (id == "toggle-sync") {
    emit_quietly(app, contract::event::tray_toggle_sync, nullptr);
  } else if (id == "nav-clipboard") {
    show_main_window(app, "clipboard");
  } else if (id == "nav-devices") {
    show_main_window(app, "devices");
  } else if (id == "nav-vaults") {
    show_main_window(app, "vaults");
  } else if (id == "nav-settings") {
    show_main_window(app, "settings");
  } else if (id == "quit") {
    // The quit event goes out before exit, so the page hears of it first; exit itself is not
    // wrapped.
    emit_quietly(app, contract::event::app_quit, nullptr);
    app.exit(0);
  }
}

}  // namespace nb::tray
