/*
 * Drives setup_app with every step replaced by a recording lambda, so a table of cases can check
 * which steps ran and in what order, what result came back, and what went to stderr. Each case
 * starts from a fresh AppState and FakeApp. The captured stderr is searched for the completion
 * line and for the missing-tray line.
 */
#include <gtest/gtest.h>

#include "../tray/fake_app.h"
#include "main/assembly.h"

namespace {

using Log = std::vector<std::string>;

// One row of the table: the tray declaration handed to setup_app (nullopt for none), whether
// building the menu fails, the steps expected, whether setup succeeds, and whether the
// missing-tray line is expected.
struct SetupCase {
  std::string name;
  std::optional<nb::tray::TrayDeclaration> decl;
  bool build_fails;
  Log steps;
  bool ok;
  bool missing_line;
};

TEST(Assembly, RunsStepsInOrder) {
  const nb::tray::TrayDeclaration decl{"nembrook-tray", "/x/icon.png", "tip", "1.0.1"};
  const std::vector<SetupCase> cases = {
      {"tray declared", decl, false, {"build 1.0.1", "lan", "monitor"}, true, false},
      {"no tray", std::nullopt, false, {"lan", "monitor"}, true, true},
      {"tray of another id", nb::tray::TrayDeclaration{"other", "", "", ""}, false, {"lan", "monitor"}, true, true},
      {"menu fails", decl, true, {"build 1.0.1"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Log steps;
    auto state = std::make_shared<nb::AppState>(nb::DisplayServer::X11);
    nb::AppState* monitor_state = nullptr;
    nb::assembly::detail::SetupSteps s{
        .build_tray = [&](nb::AppHandle&, const nb::tray::TrayDeclaration& d) -> std::expected<void, std::string> {
          steps.push_back("build " + d.version);
          if (c.build_fails) return std::unexpected(std::string("menu broke"));
          return {};
        },
        .start_lan_server = [&](nb::AppHandle&) { steps.push_back("lan"); },
        .start_clipboard_monitor =
            [&](nb::AppHandle&, nb::AppStatePtr st) {
              steps.push_back("monitor");
              monitor_state = st.get();
            },
    };
    FakeApp app;
    testing::internal::CaptureStderr();
    // Stderr is captured around this call alone, so err holds only what setup_app logged.
    auto r = nb::assembly::detail::setup_app(app, state, c.decl, s);
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error(), "menu broke");
    }
    const std::string done = "[Nembrook] App setup complete, window should appear now\n";
    const std::string missing = "Tray icon with id 'nembrook-tray' not found";
    if (c.ok) {
      // Pointer equality: the monitor must receive the very AppState object passed in.
      EXPECT_EQ(monitor_state, state.get());
      ASSERT_TRUE(err.ends_with(done)) << err;
    } else {
      EXPECT_EQ(err.find(done), std::string::npos) << err;
    }
    auto at = err.find(missing);
    EXPECT_EQ(at != std::string::npos, c.missing_line) << err;
    if (c.missing_line) {
      // The missing-tray line must come before the completion line.
      EXPECT_LT(at, err.find(done));
      EXPECT_NE(err.find("error"), std::string::npos) << "logged at error level: " << err;
    }
    EXPECT_TRUE(app.take().empty());
  }
}

}  // namespace
