/*
 * Drives handle_tray_menu_event directly against a FakeApp and compares the recorded log, with no
 * bus involved. The table pairs ids with and without a main window, including case and prefix
 * near-misses and ids that must do nothing. The quit test makes exit throw ExitCalled so that
 * control returns to the test instead of aborting.
 */
#include <gtest/gtest.h>

#include "fake_app.h"
#include "tray/tray.h"

namespace {

using Log = std::vector<std::string>;

// Thrown from on_exit to leave the noreturn exit by unwinding, carrying the status.
struct ExitCalled {
  int status;
};

struct MenuCase {
  std::string id;
  bool window;
  Log expected;
};

TEST(TrayActions, MenuEventsAct) {
  const std::vector<MenuCase> cases = {
      {"show", true, {"show", "focus"}},
      {"show", false, {}},
      {"paste-last", true, {"emit tray-paste-last null"}},
      {"paste-last", false, {"emit tray-paste-last null"}},
      {"toggle-sync", false, {"emit tray-toggle-sync null"}},
      {"nav-clipboard", true, {"show", "focus", "emit navigate \"clipboard\""}},
      {"nav-devices", true, {"show", "focus", "emit navigate \"devices\""}},
      {"nav-vaults", true, {"show", "focus", "emit navigate \"vaults\""}},
      {"nav-settings", true, {"show", "focus", "emit navigate \"settings\""}},
      {"nav-settings", false, {}},
      {"header", true, {}},
      {"status", true, {}},
      {"about", true, {}},
      {"Show", true, {}},
      {"nav-", true, {}},
      {"", true, {}},
  };
  for (const auto& c : cases) {
    // A fresh app per case keeps logs and window state from leaking between cases.
    FakeApp app;
    app.window = c.window;
    nb::tray::handle_tray_menu_event(app, c.id);
    EXPECT_EQ(app.take(), c.expected) << "id '" << c.id << "' window " << c.window;
  }
}

TEST(TrayActions, QuitEmitsThenExitsWithZeroEvenWhenEmitFails) {
  struct ThrowingEmit : FakeApp {
    void emit(const std::string& e, const nlohmann::json& p) override {
      FakeApp::emit(e, p);
      throw std::runtime_error("no web view");
    }
  };
  FakeApp plain;
  ThrowingEmit throwing;
  // The same log is expected from both, so the exit still follows an emit that throws.
  for (FakeApp* app : {&plain, static_cast<FakeApp*>(&throwing)}) {
    app->on_exit = [](int s) { throw ExitCalled{s}; };
    try {
      nb::tray::handle_tray_menu_event(*app, "quit");
      ADD_FAILURE() << "quit returned";
    } catch (const ExitCalled& e) {
      EXPECT_EQ(e.status, 0);
    }
    EXPECT_EQ(app->take(), (Log{"emit app-quit null", "exit 0"}));
  }
  // A failing navigate emit is dropped after the window was shown.
  ThrowingEmit nav;
  // The throw must not escape the handler here either.
  nb::tray::handle_tray_menu_event(nav, "nav-vaults");
  EXPECT_EQ(nav.take(), (Log{"show", "focus", "emit navigate \"vaults\""}));
}

}  // namespace
