#pragma once
// Where the program is put together: once the window exists, the tray, the LAN
// server and the clipboard monitor are built and started here, in that order.
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "common/app_handle.h"
#include "common/app_state.h"
#include "tray/tray.h"

namespace nb::assembly {

// The shell's set-up hook, run once on the main thread once the window exists:
// builds the tray menu, then starts the LAN server and clipboard monitor threads.
// No declaration (or one with another id) means there is no tray: that is logged
// and the threads still start.
std::expected<void, std::string> setup_app(AppHandle& app, AppStatePtr state,
                                           const std::optional<tray::TrayDeclaration>& decl);

namespace detail {
// The steps of the set-up hook, replaceable so the hook's order and failure
// behaviour can be exercised without a tray host, a LAN port or a clipboard.
struct SetupSteps {
  std::function<std::expected<void, std::string>(AppHandle&, const tray::TrayDeclaration&)> build_tray;
  std::function<void(AppHandle&)> start_lan_server;
  std::function<void(AppHandle&, AppStatePtr)> start_clipboard_monitor;
};
std::expected<void, std::string> setup_app(AppHandle& app, AppStatePtr state,
                                           const std::optional<tray::TrayDeclaration>& decl, const SetupSteps& steps);
}  // namespace detail

}  // namespace nb::assembly
