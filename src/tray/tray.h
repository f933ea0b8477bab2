#pragma once
// The tray icon, its menu and what each item does.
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
  std::string id;         // "nembrook-tray"
  std::string icon_path;  // PNG file the indicator shows
  std::string tooltip;
  std::string version;  // shown in the about line
};

// Builds the tray icon and its menu; handlers act through the app handle,
// which must outlive the process's main loop. Main thread only, once per process.
// An error fails the set-up hook.
std::expected<void, std::string> build_tray(AppHandle& app, const TrayDeclaration& decl);

// Whether a tray host shows the icon: a StatusNotifier watcher with a host, or an XEmbed
// tray on the X display. Main thread only.
bool tray_host_present();

// Reaction to a chosen menu item, by the item's id; unknown ids do nothing.
void handle_tray_menu_event(AppHandle& app, std::string_view id);

// Shows and focuses the main window, then asks the page for a screen if given.
// Does nothing at all when there is no main window.
void show_main_window(AppHandle& app, std::optional<std::string_view> screen = std::nullopt);

}  // namespace nb::tray
