#pragma once
#include <expected>
#include <string>

#include "common/app_handle.h"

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

}  // namespace nb::tray
