// A stand-in tray host for end-to-end tests: serves the watcher, waits for the
// program's indicator, then answers line commands on stdin with JSON lines:
//   layout          -> [{"id": "...", "label": "...", "enabled": true, "type": "standard"}, ...]
//   click <item id> -> {"clicked": "<item id>"} once the event was delivered
//   host on|off     -> {"host": true|false} once the watcher said so
// With --no-host the watcher starts without a host.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "dbusmenu_client.h"
#include "sni_watcher.h"

// Starts the watcher (with a host unless the first argument is --no-host) and polls it for up to
// 30000 via spin_until until an item registers, exiting with 1 if the name is taken or nothing
// registers. It then reads that item's Menu path and answers stdin commands. The layout lambda
// refetches the menu on each use, so click ids are matched against the current menu.
int main(int argc, char** argv) {
  SniWatcher watcher(!(argc > 1 && std::string(argv[1]) == "--no-host"));
  if (!watcher.owns_name()) {
    std::cout << R"({"error":"watcher name taken"})" << std::endl;
    return 1;
  }
  std::cout << R"({"watching":true})" << std::endl;
  Client client;
  std::string bus, item_path;
  spin_until(
      [&] {
        auto items = client.property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                     "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
        if (!items || g_variant_n_children(items.get()) == 0) return false;
        const gchar* first = nullptr;
        // Only the first registered entry is used; later indicators are ignored.
        g_variant_get_child(items.get(), 0, "&s", &first);
        std::string entry = first;
        // Entries are "bus/path", e.g. ":1.42/StatusNotifierItem" splits at the first slash into
        // bus ":1.42" and path "/StatusNotifierItem", which keeps its slash.
        auto slash = entry.find('/');
        bus = entry.substr(0, slash);
        item_path = entry.substr(slash);
        return true;
      },
      30000);
  // bus stays empty only when the poll gave up without a registered item.
  if (bus.empty()) {
    std::cout << R"({"error":"no indicator registered"})" << std::endl;
    return 1;
  }
  auto menu = client.property(bus, item_path, "org.kde.StatusNotifierItem", "Menu");
  // With no Menu property the path is empty and later calls go to "".
  std::string menu_path = menu ? g_variant_get_string(menu.get(), nullptr) : "";
  std::cout << nlohmann::json{{"ready", true}, {"bus", bus}, {"item", item_path}, {"menu", menu_path}} << std::endl;

  auto layout = [&] {
    auto r = client.call(bus, menu_path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    Item root;
    if (r) {
      GVariant* node = nullptr;
      guint revision = 0;
      // The revision is read and ignored; node is a new reference, hence the unref.
      g_variant_get(r.get(), "(u@(ia{sv}av))", &revision, &node);
      root = parse_item(node);
      g_variant_unref(node);
    }
    return root;
  };

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "layout") {
      auto out = nlohmann::json::array();
      for (auto& c : layout().children)
        out.push_back({{"id", c.str("x-nembrook-id")},
                       {"label", c.str("label")},
                       {"enabled", c.enabled()},
                       {"type", c.str("type", "standard")},
                       {"shortcut", c.shortcut()}});
      std::cout << out << std::endl;
    } else if (line == "host on" || line == "host off") {
      watcher.set_host(line == "host on");
      std::cout << nlohmann::json{{"host", line == "host on"}} << std::endl;
    } else if (line.rfind("click ", 0) == 0) {
      // Skips the six characters of "click ".
      std::string id = line.substr(6);
      int dbus_id = -1;
      // With no match dbus_id stays -1; with duplicate ids the last match wins.
      for (auto& c : layout().children)
        if (c.str("x-nembrook-id") == id) dbus_id = c.id;
      std::string error;
      client.call(bus, menu_path, "com.canonical.dbusmenu", "Event",
                  g_variant_new("(isvu)", dbus_id, "clicked", g_variant_new_int32(0), 0u), &error);
      // error is empty when the call succeeded, otherwise it holds the reported failure.
      std::cout << nlohmann::json{{"clicked", id}, {"error", error}} << std::endl;
    }
  }
  return 0;
}
