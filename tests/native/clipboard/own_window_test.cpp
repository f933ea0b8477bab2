// The program's own window owns the clipboard: GTK answers selection requests
// on its own thread, the one that dispatches commands. The clipboard
// commands sent from there must be answered while its loop keeps running,
// and the monitor must report the window's copies.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "clipboard/monitor.h"
#include "commands/clipboard_commands.h"
#include "commands/dispatcher.h"
#include "support.h"

using namespace nbtest;

namespace {

class GtkOnPrivateDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.ok()) GTEST_SKIP() << "Xvfb could not be started";
    setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus for a test
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    clipboard_ = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  }
  void TearDown() override {
    // Close GTK's connection before its server goes.
    if (GdkDisplay* d = gdk_display_get_default()) gdk_display_close(d);
  }

  // Sends a command as the page does, from this (the GTK) thread, and runs
  // the loop until it is answered.
  nb::CommandResult call(const std::string& name, const nb::Json& args = nb::Json::object()) {
    auto answer = std::make_shared<std::optional<nb::CommandResult>>();
    auto m = std::make_shared<std::mutex>();
    bool handled = nb::commands::invoke_handler(
        name, args,
        [answer, m](nb::CommandResult r) {
          std::lock_guard lock(*m);
          *answer = std::move(r);
        },
        ctx_);
    EXPECT_TRUE(handled);
    run_loop_until([&] {
      std::lock_guard lock(*m);
      return answer->has_value();
    });
    std::lock_guard lock(*m);
    return answer->value_or(std::unexpected(std::string("no answer")));
  }

  void run_loop_until(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
  }

  XServer x_;
  GtkClipboard* clipboard_ = nullptr;
  nb::AppStatePtr state_ = std::make_shared<nb::AppState>(nb::DisplayServer::X11);
  FakeApp app_;
  nb::commands::CommandContext ctx_{state_, &app_};
};

TEST_F(GtkOnPrivateDisplay, CommandsAndMonitorWhileTheWindowOwnsTheClipboard) {
  gtk_clipboard_set_text(clipboard_, "copied in the window", -1);
  EXPECT_EQ(call("get_clipboard").value(), "copied in the window");
  EXPECT_EQ(call("read_clipboard_content").value().dump(),
            R"({"content_type":"text","text":"copied in the window","file_paths":null,"html":null})");

  // The monitor reads the window's next copy; GTK answers it from this loop.
  ASSERT_TRUE(call("start_listening").has_value());
  nb::clipboard::MonitorTimings fast;
  fast.idle = 20ms;
  std::jthread monitor([&](std::stop_token stop) { nb::clipboard::run_clipboard_monitor(app_, state_, fast, stop); });
  std::this_thread::sleep_for(300ms);
  gtk_clipboard_set_text(clipboard_, "second copy in the window", -1);
  run_loop_until([&] { return !app_.events().empty(); });
  EXPECT_EQ(app_.contents(), std::vector<std::string>{"second copy in the window"});

  // A write through the tool takes the clipboard from the window.
  ASSERT_TRUE(call("set_clipboard", {{"content", "written by a command"}}).has_value());
  run_loop_until([&] { return app_.events().size() >= 2; });
  EXPECT_EQ(call("get_clipboard").value(), "written by a command");
  monitor.request_stop();
  monitor.join();
}

}  // namespace
