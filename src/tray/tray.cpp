#include <atomic>
#include <filesystem>
#include <vector>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "common/logging.h"
#include "tray.h"

namespace nb::tray {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr gint kHostQueryTimeoutMs = 5000;

// Whether the StatusNotifier watcher says a host shows items (-1: not known yet); written and read
// on the main thread.
std::atomic<int> g_sni_host{-1};
guint g_host_signals[2] = {0, 0};

void set_sni_host(bool present) {
  if (g_sni_host.exchange(present ? 1 : 0) == (present ? 1 : 0)) return;
  log::get(log::kTray)
      ->info(present ? "A tray host shows the tray icon" : "No tray host: closing the window ends the program");
}

void on_host_registered(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  bool present = false;
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    present = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  } else {
    g_error_free(error);
  }
  set_sni_host(present);
}

void ask_host_registered(GDBusConnection* bus) {
  g_dbus_connection_call(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kHostQueryTimeoutMs, nullptr, on_host_registered, nullptr);
}

void on_host_signal(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer) {
  ask_host_registered(bus);
}

void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer) {
  if (!g_host_signals[0]) {
    const char* members[] = {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"};
    for (int i = 0; i < 2; ++i)
      g_host_signals[i] =
          g_dbus_connection_signal_subscribe(bus, kWatcherName, kWatcherName, members[i], kWatcherPath, nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal, nullptr, nullptr);
  }
  ask_host_registered(bus);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer) { set_sni_host(false); }

// An XEmbed tray owns the system tray selection of our screen.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
}

struct MenuEntry {
  const char* id;  // nullptr: separator
  std::string text;
  bool enabled;
  guint accel_key;
  GdkModifierType accel_mods;
};

std::vector<MenuEntry> menu_entries(const std::string& version) {
  const auto none = static_cast<GdkModifierType>(0);
  return {
      {"header", "Nembrook \u2014 Clipboard Sync", false, 0, none},
      {"status", "   Connected", false, 0, none},
      {nullptr, "", false, 0, none},
      {"show", "   Open Nembrook", true, GDK_KEY_v, GDK_SUPER_MASK},
      {"paste-last", "   Paste Last Clip", true, 0, none},
      {"toggle-sync", "   Pause Sync", true, 0, none},
      {nullptr, "", false, 0, none},
      {"nav-clipboard", "   Clipboard History", true, 0, none},
      {"nav-devices", "   Devices", true, 0, none},
      {"nav-vaults", "   Vaults", true, 0, none},
      {"nav-settings", "   Settings", true, 0, none},
      {nullptr, "", false, 0, none},
      {"about", "About Nembrook v" + version, false, 0, none},
      {"quit", "   Quit Nembrook", true, GDK_KEY_q, GDK_CONTROL_MASK},
  };
}

// Property carrying our item id in the exported menu, so hosts and tests can
// tell items apart without relying on labels. Vendor properties are "x-" prefixed.
constexpr const char* kIdProperty = "x-nembrook-id";
constexpr const char* kIdKey = "nb-tray-id";

// Lives until the process ends.
struct Tray {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GtkAccelGroup* accels = nullptr;
  std::string icon_file, icon_name, tooltip;
};

// Registered with a watcher, the item names its icon by file; fallen back, by theme name.
void on_connection_changed(AppIndicator* indicator, gboolean connected, gpointer data) {
  const auto* t = static_cast<Tray*>(data);
  app_indicator_set_icon_full(indicator, (connected ? t->icon_file : t->icon_name).c_str(), t->tooltip.c_str());
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* app = static_cast<AppHandle*>(data);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  if (id) handle_tray_menu_event(*app, id);
}

// Copies our ids onto the exported items, which mirror the GTK menu in order.
void tag_exported_items(AppIndicator* indicator, GtkWidget* menu) {
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(indicator), "dbus-menu-server")) return;
  DbusmenuServer* server = nullptr;
  g_object_get(indicator, "dbus-menu-server", &server, nullptr);
  if (!server) return;
  DbusmenuMenuitem* root = nullptr;
  g_object_get(server, DBUSMENU_SERVER_PROP_ROOT_NODE, &root, nullptr);
  if (root) {
    GList* exported = dbusmenu_menuitem_get_children(root);
    GList* widgets = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList *e = exported, *w = widgets; e && w; e = e->next, w = w->next) {
      const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w->data), kIdKey));
      if (id) dbusmenu_menuitem_property_set(DBUSMENU_MENUITEM(e->data), kIdProperty, id);
    }
    g_list_free(widgets);
    g_object_unref(root);
  }
  g_object_unref(server);
}

}  // namespace

std::expected<void, std::string> build_tray(AppHandle& app, const TrayDeclaration& decl) {
  static Tray* tray = nullptr;
  if (tray) return std::unexpected(std::string("the tray menu is already built"));

  auto* built = new Tray;
  built->menu = gtk_menu_new();
  built->accels = gtk_accel_group_new();
  if (!built->menu || !built->accels) return std::unexpected(std::string("could not create the tray menu"));

  for (const auto& entry : menu_entries(decl.version)) {
    GtkWidget* item = entry.id ? gtk_menu_item_new_with_label(entry.text.c_str()) : gtk_separator_menu_item_new();
    if (!item) return std::unexpected(std::string("could not create a tray menu item"));
    if (entry.id) {
      g_object_set_data(G_OBJECT(item), kIdKey, const_cast<char*>(entry.id));
      gtk_widget_set_sensitive(item, entry.enabled);
      // A visible accelerator only labels the item: the group is attached to no
      // window, so it is not a keyboard shortcut of the program.
      if (entry.accel_key)
        gtk_widget_add_accelerator(item, "activate", built->accels, entry.accel_key, entry.accel_mods,
                                   GTK_ACCEL_VISIBLE);
      g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), &app);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(built->menu), item);
  }
  gtk_widget_show_all(built->menu);

  // No icon theme path for the indicator: its fallback icon reads past the end of the theme's
  // search path when it has one. A host is given the file itself; the fallback icon, drawn in
  // this process, finds the name in the default theme, which gets the folder here instead.
  std::filesystem::path icon(decl.icon_path);
  built->icon_file = icon.string();
  built->icon_name = icon.stem().string();
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon.parent_path().c_str());
  built->indicator =
      app_indicator_new(decl.id.c_str(), built->icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!built->indicator) return std::unexpected(std::string("could not create the tray icon"));
  app_indicator_set_title(built->indicator, decl.tooltip.c_str());
  built->tooltip = decl.tooltip;
  g_signal_connect(built->indicator, "connection-changed", G_CALLBACK(on_connection_changed), built);
  app_indicator_set_icon_full(built->indicator, built->icon_name.c_str(), decl.tooltip.c_str());
  app_indicator_set_status(built->indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(built->indicator, GTK_MENU(built->menu));
  if (app_indicator_get_menu(built->indicator) != GTK_MENU(built->menu))
    return std::unexpected(std::string("could not set the tray menu"));

  // The host's secondary activation of the icon (the only click it reports
  // besides opening the menu) brings the window back, like "Open Nembrook".
  GList* items = gtk_container_get_children(GTK_CONTAINER(built->menu));
  for (GList* w = items; w; w = w->next) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w->data), kIdKey));
    if (id && std::string_view(id) == "show")
      app_indicator_set_secondary_activate_target(built->indicator, GTK_WIDGET(w->data));
  }
  g_list_free(items);

  tag_exported_items(built->indicator, built->menu);
  g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                   on_watcher_vanished, nullptr, nullptr);
  tray = built;
  return {};
}

bool tray_host_present() { return g_sni_host.load() == 1 || xembed_tray_present(); }

}  // namespace nb::tray
