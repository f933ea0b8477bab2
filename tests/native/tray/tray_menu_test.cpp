// The real tray on a private session bus: a stand-in watcher makes the
// indicator register, and the test reads and drives the exported menu the way
// a tray host does.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>

#include "dbusmenu_client.h"
#include "fake_app.h"
#include "sni_watcher.h"
#include "tray/tray.h"

namespace {

// Set by main from gtk_init_check; when false, suite setup does nothing and every test skips.
bool g_have_display = false;

class TrayMenu : public testing::Test {
 protected:
  // Suite-wide objects built once in SetUpTestSuite and shared by every test, so one tray is
  // exported for the whole run.
  static inline FakeApp* app = nullptr;
  static inline SniWatcher* watcher = nullptr;
  static inline Client* client = nullptr;
  static inline std::string bus, item_path, menu_path;
  static inline std::string icon_dir;
  // Non-empty when setup failed; SetUp asserts it is empty, so each test fails with the reason
  // rather than touching missing state.
  static inline std::string setup_error;

  static void SetUpTestSuite() {
    if (!g_have_display) return;
    // The watcher comes up before build_tray so the indicator finds one to register with.
    watcher = new SniWatcher;
    client = new Client;
    app = new FakeApp;
    char tmpl[] = "/tmp/nb-tray-XXXXXX";
    // mkdtemp fills in the X's of tmpl in place and returns it; the icon path handed to the tray
    // lies inside this directory.
    icon_dir = mkdtemp(tmpl);
    const nb::tray::TrayDeclaration decl{"nembrook-tray", icon_dir + "/icon.png", "Nembrook \u2014 Clipboard Sync",
                                         "1.0.1"};
    if (auto r = nb::tray::build_tray(*app, decl); !r) {
      setup_error = "build_tray: " + r.error();
      return;
    }
    GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Entries registered from this process start with the unique name of its shared session
    // connection.
    const std::string me = g_dbus_connection_get_unique_name(own);
    g_object_unref(own);
    // Wait for the indicator to register with whichever watcher serves the bus.
    spin_until(
        [&] {
          auto items = client->property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                        "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
          if (!items) return false;
          GVariantIter it;
          g_variant_iter_init(&it, items.get());
          const gchar* s;
          while (g_variant_iter_next(&it, "&s", &s)) {
            std::string entry = s;
            // Matching on the name plus a slash keeps :1.7 from matching :1.70. With me as :1.7,
            // the entry :1.7/StatusNotifierItem gives item_path /StatusNotifierItem.
            if (entry.starts_with(me + "/")) {
              bus = me;
              item_path = entry.substr(me.size());
            }
          }
          return !bus.empty();
        },
        20000);
    if (bus.empty()) {
      setup_error = "the indicator never registered with the watcher";
      return;
    }
    auto menu = client->property(bus, item_path, "org.kde.StatusNotifierItem", "Menu");
    // The Menu property is an object path, which g_variant_get_string also reads.
    if (menu) menu_path = g_variant_get_string(menu.get(), nullptr);
    if (menu_path.empty()) setup_error = "the indicator exports no menu";
  }

  void SetUp() override {
    if (!g_have_display) GTEST_SKIP() << "no display";
    ASSERT_EQ(setup_error, "");
    app->window = true;
    // Restores the window and drops log lines left by earlier tests.
    app->take();
  }

  static Item layout() {
    // Asks from root id 0 with depth -1 for all levels; any failure yields an empty Item with no
    // children.
    auto r = client->call(bus, menu_path, "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!r) return {};
    GVariant* root = nullptr;
    guint revision = 0;
    // The revision number is read but not used.
    g_variant_get(r.get(), "(u@(ia{sv}av))", &revision, &root);
    Item item = parse_item(root);
    g_variant_unref(root);
    return item;
  }

  static int dbus_id_of(const std::string& id) {
    // Only top-level items are searched; -1 comes back when the id is absent or the layout call
    // fails.
    for (auto& c : layout().children)
      if (c.str("x-nembrook-id") == id) return c.id;
    return -1;
  }

  static void click(int dbus_id) {
    // Event takes the item id, the event name, a variant payload and a timestamp; the reply and
    // any error are ignored.
    std::string error;
    client->call(bus, menu_path, "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", dbus_id, "clicked", g_variant_new_int32(0), 0u), &error);
  }

  // Clicks an item, then a marker item whose event is awaited; events are
  // served in order, so everything the first click caused is recorded by then.
  static std::vector<std::string> click_and_settle(const std::string& id) {
    click(dbus_id_of(id));
    click(dbus_id_of("toggle-sync"));
    spin_until([] { return app->joined().ends_with("emit tray-toggle-sync null\n"); });
    auto log = app->take();
    // Drops only the marker's own line, so what remains is what the first click caused.
    if (!log.empty() && log.back() == "emit tray-toggle-sync null") log.pop_back();
    return log;
  }
};

struct ExpectedItem {
  std::string id;  // "" for a separator
  std::string label;
  bool enabled;
  std::string shortcut;
};

TEST_F(TrayMenu, ExportsTheMenuInOrder) {
  const std::vector<ExpectedItem> expected = {
      {"header", "Nembrook \u2014 Clipboard Sync", false, ""},
      {"status", "   Connected", false, ""},
      {"", "", true, ""},
      {"show", "   Open Nembrook", true, "Super+v"},
      {"paste-last", "   Paste Last Clip", true, ""},
      {"toggle-sync", "   Pause Sync", true, ""},
      {"", "", true, ""},
      {"nav-clipboard", "   Clipboard History", true, ""},
      {"nav-devices", "   Devices", true, ""},
      {"nav-vaults", "   Vaults", true, ""},
      {"nav-settings", "   Settings", true, ""},
      {"", "", true, ""},
      {"about", "About Nembrook v1.0.1", false, ""},
      {"quit", "   Quit Nembrook", true, "Control+q"},
  };
  Item root = layout();
  ASSERT_EQ(root.children.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Item& got = root.children[i];
    const ExpectedItem& want = expected[i];
    SCOPED_TRACE("position " + std::to_string(i) + " " + want.id);
    // Separators are checked only for their type.
    if (want.id.empty()) {
      EXPECT_EQ(got.str("type"), "separator");
      continue;
    }
    // An absent type property counts as standard here.
    EXPECT_EQ(got.str("type", "standard"), "standard");
    EXPECT_EQ(got.str("x-nembrook-id"), want.id);
    EXPECT_EQ(got.str("label"), want.label);
    EXPECT_EQ(got.enabled(), want.enabled);
    EXPECT_EQ(got.shortcut(), want.shortcut);
    EXPECT_TRUE(got.children.empty());
  }
}

TEST_F(TrayMenu, IconCarriesIdIconAndTooltip) {
  auto str = [](const char* prop) {
    auto v = client->property(bus, item_path, "org.kde.StatusNotifierItem", prop);
    return v ? std::string(g_variant_get_string(v.get(), nullptr)) : std::string("<none>");
  };
  EXPECT_EQ(str("Id"), "nembrook-tray");
  EXPECT_EQ(str("Title"), "Nembrook \u2014 Clipboard Sync");
  // The host gets the file itself, once registered, and no theme path: the indicator's own
  // fallback reads past the end of the theme's search path when it has one.
  const std::string file = icon_dir + "/icon.png";
  spin_until([&] { return str("IconName") == file; }, 20000);
  EXPECT_EQ(str("IconName"), file);
  EXPECT_EQ(str("IconThemePath"), "");
  EXPECT_EQ(str("Status"), "Active");
}

TEST_F(TrayMenu, AHostIsSeenAsTheWatcherReportsIt) {
  // No XEmbed tray on the test's display: the watcher's word alone decides.
  for (bool host : {true, false, true}) {
    // Cycling true, false, true checks both transitions and a return to the first state.
    watcher->set_host(host);
    EXPECT_TRUE(spin_until([&] { return nb::tray::tray_host_present() == host; }, 20000)) << host;
  }
}

TEST_F(TrayMenu, ClickingItemsActs) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"show", {"show", "focus"}},
      {"paste-last", {"emit tray-paste-last null"}},
      {"nav-clipboard", {"show", "focus", "emit navigate \"clipboard\""}},
      {"nav-devices", {"show", "focus", "emit navigate \"devices\""}},
      {"nav-vaults", {"show", "focus", "emit navigate \"vaults\""}},
      {"nav-settings", {"show", "focus", "emit navigate \"settings\""}},
      {"header", {}},
      {"status", {}},
      {"about", {}},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(click_and_settle(id), want) << id;

  // The marker itself is a real item with a real action.
  click(dbus_id_of("toggle-sync"));
  // Clicked alone, the marker must leave exactly its own line.
  ASSERT_TRUE(spin_until([] { return app->size() == 1; }));
  EXPECT_EQ(app->take(), std::vector<std::string>{"emit tray-toggle-sync null"});

  // Without a window, navigating shows nothing and tells the page nothing.
  app->window = false;
  // paste-last does not depend on the window and still emits below.
  EXPECT_EQ(click_and_settle("nav-settings"), std::vector<std::string>{});
  EXPECT_EQ(click_and_settle("paste-last"), std::vector<std::string>{"emit tray-paste-last null"});
}

TEST_F(TrayMenu, SecondaryActivationOfTheIconShowsTheWindow) {
  client->call(bus, item_path, "org.kde.StatusNotifierItem", "SecondaryActivate", g_variant_new("(ii)", 0, 0));
  ASSERT_TRUE(spin_until([] { return app->size() >= 2; }));
  // A wait that only times out, giving any extra entry 100 ms to arrive before the exact
  // comparison.
  spin_until([] { return false; }, 100);  // nothing more may follow
  EXPECT_EQ(app->take(), (std::vector<std::string>{"show", "focus"}));
}

TEST_F(TrayMenu, QuitEmitsAndEndsTheProcessWithZero) {
  // The process already runs other threads, among them the watcher's; the threadsafe style re-runs
  // the test binary for the child instead of forking it as is.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the child, the click must end the process through on_exit. If nothing exits within 20 s, it
  // prints still running and exits 3, failing the code check.
  EXPECT_EXIT(
      {
        app->on_exit = [](int status) {
          // The log goes to stderr, which EXPECT_EXIT matches against the expected lines.
          std::fputs(app->joined().c_str(), stderr);
          std::fflush(stderr);
          // _exit skips destructors and atexit handlers, so the child ends with exactly the status
          // the tray passed.
          _exit(status);
        };
        click(dbus_id_of("quit"));
        spin_until([] { return false; }, 20000);
        std::fputs("still running\n", stderr);
        _exit(3);
      },
      testing::ExitedWithCode(0), "emit app-quit null\nexit 0\n");
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Runs after InitGoogleTest has removed its own flags; false when no display can be opened.
  g_have_display = gtk_init_check(&argc, &argv);
  return RUN_ALL_TESTS();
}
