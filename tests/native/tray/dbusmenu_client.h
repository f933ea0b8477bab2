/*
 * Gives tests a D-Bus client that calls methods and reads properties synchronously and parses a
 * menu layout into nested Item values. It waits by turning the default main context until the
 * asynchronous reply arrives. spin_until is the shared waiting step: Client::call relies on it,
 * and callers use it to poll for conditions. Each Item owns its property variants through Variant,
 * so a parsed tree frees itself when it goes out of scope.
 */
#pragma once
// Reads and drives an exported tray menu the way a tray host does.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Turns the default main context until done() or the time is up.
inline bool spin_until(const std::function<bool()>& done, int timeout_ms = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Dispatches at most one ready source without blocking; when nothing was ready it sleeps 1 ms
    // rather than spinning the CPU.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

struct Unref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, Unref>;

// A client connection of its own, answered while the main loop turns.
class Client {
 public:
  Client() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A private connection rather than the process's shared one, so closing it in the destructor
    // leaves the shared session connection open; on failure conn_ stays null.
    conn_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
  }
  ~Client() {
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
  }

  // Returns the reply, or null with the error text in `error`.
  Variant call(const std::string& bus, const std::string& path, const char* iface, const char* method, GVariant* params,
               std::string* error = nullptr) {
    struct Pending {
      bool done = false;
      GVariant* reply = nullptr;
      std::string error;
    } p;
    // The reply callback is dispatched from the default main context, so it fires only while
    // spin_until below iterates it. Pending lives in this stack frame and is filled in by that
    // callback.
    g_dbus_connection_call(
        conn_, bus.c_str(), path.c_str(), iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GError* err = nullptr;
          p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
          if (err) {
            p->error = err->message;
            g_error_free(err);
          }
          p->done = true;
        },
        &p);
    spin_until([&] { return p.done; }, 10000);
    if (error) *error = p.error;
    return Variant(p.reply);
  }

  Variant property(const std::string& bus, const std::string& path, const char* iface, const char* name) {
    auto r = call(bus, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name));
    if (!r) return nullptr;
    GVariant* inner = nullptr;
    // The (v) format returns a new reference to the inner value, which the returned Variant now
    // owns, while r releases the outer tuple.
    g_variant_get(r.get(), "(v)", &inner);
    return Variant(inner);
  }

 private:
  GDBusConnection* conn_ = nullptr;
};

struct Item {
  int id = 0;
  std::map<std::string, Variant> props;
  std::vector<Item> children;

  std::string str(const std::string& key, const std::string& fallback = "") const {
    auto it = props.find(key);
    return it == props.end() ? fallback : g_variant_get_string(it->second.get(), nullptr);
  }
  bool enabled() const {
    auto it = props.find("enabled");
    return it == props.end() || g_variant_get_boolean(it->second.get());
  }
  // Shortcut as "Super+v"; empty when none.
  std::string shortcut() const {
    auto it = props.find("shortcut");
    if (it == props.end()) return "";
    std::string out;
    GVariantIter outer;
    g_variant_iter_init(&outer, it->second.get());
    GVariant* combo;
    // The value is a list of key combos, each a list of key names. For example, [[Super, v],
    // [Control, q]] gives "Super+v Control+q". A + goes between keys unless the text is empty or
    // ends in the space that separates combos, and the trailing space is dropped at the end.
    while ((combo = g_variant_iter_next_value(&outer))) {
      GVariantIter keys;
      g_variant_iter_init(&keys, combo);
      const gchar* k;
      while (g_variant_iter_next(&keys, "&s", &k))
        out += (out.empty() || out.back() == ' ' ? "" : "+") + std::string(k);
      g_variant_unref(combo);
      out += " ";
    }
    if (!out.empty()) out.pop_back();
    return out;
  }
};

inline Item parse_item(GVariant* v) {
  Item item;
  GVariant* props = nullptr;
  GVariant* kids = nullptr;
  g_variant_get(v, "(i@a{sv}@av)", &item.id, &props, &kids);
  GVariantIter it;
  g_variant_iter_init(&it, props);
  const gchar* key;
  // Each key is borrowed from props but copied into the map's string key. Each value is a new
  // reference that the map then owns, and emplace keeps the first of any duplicate key.
  GVariant* value;
  while (g_variant_iter_next(&it, "{&sv}", &key, &value)) item.props.emplace(key, Variant(value));
  g_variant_iter_init(&it, kids);
  GVariant* child;
  while (g_variant_iter_next(&it, "v", &child)) {
    item.children.push_back(parse_item(child));
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(kids);
  return item;
}
