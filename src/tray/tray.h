#pragma once
#include <expected>
#include <string>

#include "common/app_handle.h"
#include "common/app_state.h"

namespace nb::tray {

struct TrayDeclaration {
  std::string id;          // "nembrook-tray"
  std::string icon_path;   // PNG file the indicator shows
  std::string tooltip;
  std::string version;     // shown in the about line
};

// Builds the tray icon and its menu; handlers act through the app handle.
// An error fails the set-up hook.
std::expected<void, std::string> build_tray(AppHandle& app, const TrayDeclaration& decl);

// The shell's set-up hook, run once on the main thread once the window exists:
// builds the tray menu, then starts the LAN server and clipboard monitor threads.
std::expected<void, std::string> setup_app(AppHandle& app, AppStatePtr state, const TrayDeclaration& decl);

}  // namespace nb::tray
