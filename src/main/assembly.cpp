/*
 * Runs the set-up hook through a table of replaceable steps. The public setup_app fills that table
 * with the real tray, LAN server and clipboard monitor starters, then hands it to the detail
 * version, which calls them in that order. A failed tray build returns its error before either
 * worker thread starts. A thread that cannot be spawned ends the process with status 101.
 */
#include "assembly.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "clipboard/monitor.h"
#include "common/logging.h"
#include "lan_server/server.h"

namespace nb::assembly {

namespace detail {

std::expected<void, std::string> setup_app(AppHandle& app, AppStatePtr state,
                                           const std::optional<tray::TrayDeclaration>& decl, const SetupSteps& steps) {
  if (decl && decl->id == tray::kTrayId) {
    if (auto built = steps.build_tray(app, *decl); !built) return built;
    log::get(log::kTray)->info("System tray menu configured with quick actions");
  } else {
    log::get(log::kTray)->error("Tray icon with id '{}' not found", tray::kTrayId);
  }

  // The workers live as long as the process; without them the program is useless.
  try {
    steps.start_lan_server(app);
    steps.start_clipboard_monitor(app, std::move(state));
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::fflush(stderr);
    // std::_Exit runs no atexit handlers or static destructors, so nothing is torn down under a
    // LAN thread that may already be running.
    std::_Exit(101);
  }

  std::fputs("[Nembrook] App setup complete, window should appear now\n", stderr);
  std::fflush(stderr);
  return {};
}

}  // namespace detail

std::expected<void, std::string> setup_app(AppHandle& app, AppStatePtr state,
                                           const std::optional<tray::TrayDeclaration>& decl) {
  // Built on the first call and reused; the lambdas capture nothing, so the table carries no state
  // between calls.
  static const detail::SetupSteps steps{
      .build_tray = [](AppHandle& a, const tray::TrayDeclaration& d) { return tray::build_tray(a, d); },
      .start_lan_server = [](AppHandle& a) { lan::start_lan_server_thread(a, lan::kLanPort); },
      .start_clipboard_monitor = [](AppHandle& a, AppStatePtr s) { clipboard::start_monitor_thread(a, std::move(s)); },
  };
  return detail::setup_app(app, std::move(state), decl, steps);
}

}  // namespace nb::assembly
