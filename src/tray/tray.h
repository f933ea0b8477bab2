#pragma once
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/app_handle.h"
#include "common/app_state.h"

namespace nb::tray {

inline constexpr std::string_view kTrayId = "nembrook-tray";

struct TrayDeclaration {
  std::string id;          // "nembrook-tray"
  std::string icon_path;   // PNG file the indicator shows
  std::string tooltip;
  std::string version;     // shown in the about line
};

// Builds the tray icon and its menu; handlers act through the app handle,
// which must outlive the process's main loop. Main thread only, once per process.
// An error fails the set-up hook.
std::expected<void, std::string> build_tray(AppHandle& app, const TrayDeclaration& decl);

// The shell's set-up hook, run once on the main thread once the window exists:
// builds the tray menu, then starts the LAN server and clipboard monitor threads.
// No declaration (or one with another id) means there is no tray: that is logged
// and the threads still start.
std::expected<void, std::string> setup_app(AppHandle& app, AppStatePtr state,
                                           const std::optional<TrayDeclaration>& decl);

// Reaction to a chosen menu item, by the item's id; unknown ids do nothing.
void handle_tray_menu_event(AppHandle& app, std::string_view id);

// Shows and focuses the main window, then asks the page for a screen if given.
// Does nothing at all when there is no main window.
void show_main_window(AppHandle& app, std::optional<std::string_view> screen = std::nullopt);

namespace detail {
// The steps of the set-up hook, replaceable so the hook's order and failure
// behaviour can be exercised without a tray host, a LAN port or a clipboard.
struct SetupSteps {
  std::function<std::expected<void, std::string>(AppHandle&, const TrayDeclaration&)> build_tray;
  std::function<void(AppHandle&)> start_lan_server;
  std::function<void(AppHandle&, AppStatePtr)> start_clipboard_monitor;
};
std::expected<void, std::string> setup_app(AppHandle& app, AppStatePtr state,
                                           const std::optional<TrayDeclaration>& decl, const SetupSteps& steps);
}  // namespace detail

}  // namespace nb::tray
