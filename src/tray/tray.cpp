#include <filesystem>
#include <vector>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "tray.h"

namespace nb::tray {
namespace {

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
};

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

  // The host looks the icon up by name in the theme path we give it.
  std::filesystem::path icon(decl.icon_path);
  std::string icon_dir = icon.parent_path().string();
  std::string icon_name = icon.stem().string();
  built->indicator = app_indicator_new_with_path(decl.id.c_str(), icon_name.c_str(),
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  if (!built->indicator) return std::unexpected(std::string("could not create the tray icon"));
  app_indicator_set_title(built->indicator, decl.tooltip.c_str());
  app_indicator_set_icon_full(built->indicator, icon_name.c_str(), decl.tooltip.c_str());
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
  tray = built;
  return {};
}

}  // namespace nb::tray
