/*
 * Builds the tray and then starts the LAN server and clipboard monitor threads; if the tray fails,
 * its error returns before either thread starts.
 */
#include "clipboard/monitor.h"
#include "lan_server/server.h"
#include "tray.h"

namespace nb::tray {

std::expected<void, std::string> setup_app(AppHandle& app, AppStatePtr state, const TrayDeclaration& decl) {
  if (auto r = build_tray(app, decl); !r) return r;
  lan::start_lan_server_thread(app);
  clipboard::start_monitor_thread(app, state);
  return {};
}

}  // namespace nb::tray
