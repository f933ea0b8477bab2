// The Wayland road on a compositor without data-control: GNOME's mutter, headless, with its own
// Xwayland, in a private mount namespace (mutter picks its X display and /tmp/.X11-unix itself).
// A GTK window of this process, on Wayland with the keyboard focus, watches its focus while the
// program's writes go out, and pastes what they wrote.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "clipboard/clipboard.h"
#include "clipboard/monitor.h"
#include "commands/clipboard_commands.h"
#include "common/logging.h"
#include "support.h"

using namespace nbtest;
using namespace std::chrono_literals;
using nb::DisplayServer;
namespace clip = nb::clipboard;
namespace cmd = nb::commands;
namespace fs = std::filesystem;

namespace {

std::string g_why_not;  // set when the compositor could not be had

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

// mutter with its Xwayland and a session bus of its own; every path under a private /tmp.
class Mutter {
 public:
  Mutter() {
    if (geteuid() != 0) {
      fail("needs root for a private mount namespace");
      return;
    }
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
      fail("no private mount namespace");
      return;
    }
    std::error_code ec;
    fs::create_directories("/tmp/.X11-unix", ec);
    fs::permissions("/tmp/.X11-unix", fs::perms::all | fs::perms::sticky_bit, ec);
    fs::create_directories("/tmp/runtime", ec);
    fs::permissions("/tmp/runtime", fs::perms::owner_all, ec);
    ::setenv("XDG_RUNTIME_DIR", "/tmp/runtime", 1);
    ::setenv("TMPDIR", "/tmp", 1);
    for (const char* v : {"WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY"}) ::unsetenv(v);

    const std::string bus_out = "/tmp/bus-address";
    bus_ = start({"dbus-daemon", "--config-file=" NB_SESSION_BUS_CONF, "--nofork", "--print-address=1"}, bus_out);
    std::string address;
    spin_until(
        [&] {
          address = read_file(bus_out);
          return address.find('\n') != std::string::npos;
        },
        20s);
    if (address.empty()) {
      fail("no session bus");
      return;
    }
    address.resize(address.find('\n'));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    mutter_ = start({"mutter", "--headless", "--wayland", "--virtual-monitor", "1024x768"}, "/tmp/mutter.log");
    // mutter takes the first X display free on the machine's abstract sockets, and says which.
    std::string display;
    spin_until(
        [&] {
          const std::string log = read_file("/tmp/mutter.log");
          const std::string said = "Using public X11 display :";
          const auto at = log.find(said);
          if (at != std::string::npos) {
            const auto end = log.find(',', at);
            display = log.substr(at + said.size() - 1, end == std::string::npos ? 0 : end - at - said.size() + 1);
          }
          return !display.empty() && fs::exists("/tmp/runtime/wayland-0") &&
                 fs::exists("/tmp/.X11-unix/X" + display.substr(1));
        },
        60s);
    if (display.empty() || !fs::exists("/tmp/runtime/wayland-0")) {
      fail("mutter did not start: " + read_file("/tmp/mutter.log"));
      return;
    }
    // Xwayland's authority file, which mutter hands its X clients.
    for (const auto& e : fs::directory_iterator("/tmp/runtime", ec))
      if (e.path().filename().string().starts_with(".mutter-Xwaylandauth")) ::setenv("XAUTHORITY", e.path().c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("GDK_BACKEND", "wayland", 1);
    ok_ = true;
  }
  bool ok() const { return ok_; }

 private:
  void fail(const std::string& why) { g_why_not = why; }
  Child bus_, mutter_;
  bool ok_ = false;
};

// A remote-desktop session gives the headless seat a keyboard, without which no window has the
// keyboard focus at all. It lives as long as this process's bus connection.
bool add_keyboard() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                                            "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr,
                                            G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
  if (!r) return false;
  const gchar* path = nullptr;
  g_variant_get(r, "(&o)", &path);
  GVariant* started =
      g_dbus_connection_call_sync(bus, "org.gnome.Mutter.RemoteDesktop", path, "org.gnome.Mutter.RemoteDesktop.Session",
                                  "Start", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
  if (!started) {
    g_variant_unref(r);
    return false;
  }
  g_variant_unref(started);
  // The virtual keyboard comes with its first key: a Shift pressed and let go.
  bool sent = true;
  for (bool down : {true, false}) {
    GVariant* key = g_dbus_connection_call_sync(
        bus, "org.gnome.Mutter.RemoteDesktop", path, "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeysym",
        g_variant_new("(ub)", 0xffe1u, down ? TRUE : FALSE), nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
    sent = sent && key;
    if (key) g_variant_unref(key);
  }
  g_variant_unref(r);
  return sent;  // the connection is the process's shared one: kept
}

// A focused text field on Wayland, counting its window's focus changes.
struct Field {
  GtkWidget* window = nullptr;
  int focus_in = 0, focus_out = 0;

  Field() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "field");
    gtk_container_add(GTK_CONTAINER(window), gtk_entry_new());
    g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) {
                       ++static_cast<Field*>(p)->focus_in;
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) {
                       ++static_cast<Field*>(p)->focus_out;
                       return FALSE;
                     }),
                     this);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
  }
  ~Field() { gtk_widget_destroy(window); }
  bool focused() const { return gtk_window_has_toplevel_focus(GTK_WINDOW(window)); }

  // What this Wayland client pastes now; nullopt when no answer came in time.
  std::optional<std::string> paste() {
    struct Got {
      bool done = false;
      std::string text;
    } got;
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer p) {
          auto* g = static_cast<Got*>(p);
          g->text = text ? text : "";
          g->done = true;
        },
        &got);
    // The request cannot be cancelled: `got` must outlive it.
    if (!spin_until([&] { return got.done; }, 10s)) std::abort();
    return got.text;
  }
};

Mutter* g_mutter = nullptr;

TEST(MutterClipboard, TheProgramsWritesLeaveTheFocusWhereItIsAndWaylandClientsPasteThem) {
  if (!g_mutter || !g_mutter->ok()) GTEST_SKIP() << "no headless mutter: " << g_why_not;
  ASSERT_TRUE(add_keyboard()) << "no remote-desktop keyboard";
  Field field;
  ASSERT_TRUE(spin_until([&] { return field.focused(); }, 20s)) << "the field never had the focus";

  auto state = std::make_shared<nb::AppState>(DisplayServer::Wayland);
  LogCapture logs({nb::log::kClipboardWayland});
  FakeApp app;
  (void)cmd::start_listening(*state);
  QuickMonitor monitor(app, state);
  // The watch finds no data-control here and takes the X11 road.
  ASSERT_TRUE(spin_until(
      [&] { return logs.has("warning", nb::log::kClipboardWayland, "The clipboard watch is not supported"); }, 60s));
  ASSERT_TRUE(
      logs.has("warning", nb::log::kClipboardWayland, "The clipboard watch is not supported by this compositor"));
  const auto lines = logs.lines();
  ASSERT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("Watching the X11 clipboard instead.") != l.npos;
  }));

  const int outs = field.focus_out;
  for (int i = 0; i < 5; ++i) {
    const std::string text = "write " + std::to_string(i) + " \xE2\x9C\x93";
    ASSERT_TRUE(cmd::set_clipboard(*state, text).has_value()) << i;
    ASSERT_TRUE(spin_until([&] { return field.paste() == text; }, 20s)) << "the Wayland client never pasted " << text;
  }
  // Events still on their way are in once a round trip to the compositor is done.
  gdk_display_sync(gdk_display_get_default());
  while (g_main_context_iteration(nullptr, FALSE)) {}
  EXPECT_EQ(field.focus_out - outs, 0) << "a write took the keyboard focus";
  EXPECT_TRUE(field.focused());
}

// The road the writes left, beside them: wl-copy maps a surface of its own here and so takes the
// focus. This shows the field above sees a focus change when one happens.
TEST(MutterClipboard, WlCopyTakesTheFocusOnThisCompositor) {
  if (!g_mutter || !g_mutter->ok()) GTEST_SKIP() << "no headless mutter: " << g_why_not;
  ASSERT_TRUE(add_keyboard());
  Field field;
  ASSERT_TRUE(spin_until([&] { return field.focused(); }, 20s));
  const int outs = field.focus_out;
  ASSERT_TRUE(clip::wl_copy_write_text("through wl-copy").has_value());
  EXPECT_TRUE(spin_until([&] { return field.focus_out > outs; }, 20s));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  g_mutter = new Mutter;
  if (g_mutter->ok() && !gtk_init_check(nullptr, nullptr)) {
    delete g_mutter;
    g_mutter = nullptr;
    g_why_not = "GTK could not open the Wayland display";
  }
  const int rc = RUN_ALL_TESTS();
  // GDK ends the process when its compositor goes first.
  if (g_mutter && g_mutter->ok()) gdk_display_close(gdk_display_get_default());
  delete g_mutter;
  return rc;
}
