#include "sni_watcher.h"

namespace {
constexpr const char* kXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";
}

SniWatcher::SniWatcher(bool host) : host_(host) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mutex_);
  // The ready_ flag covers a notify that lands before the wait, so owns_name() is settled once
  // construction returns.
  ready_cv_.wait(lock, [this] { return ready_; });
}

SniWatcher::~SniWatcher() {
  // The quit runs inside the watcher's own context, so the loop ends on its thread; the loop and
  // context are released only after the join.
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void SniWatcher::run() {
  // Made thread default before connecting so the connection delivers its calls and signals in
  // context_, on this thread.
  g_main_context_push_thread_default(context_);
  GError* err = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (address)
    conn_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
  g_free(address);
  guint reg = 0;
  // Without a connection nothing is exported and owned_ stays false, but ready_ is still set so
  // the constructor returns.
  if (conn_) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
    reg = g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this,
                                            nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* r =
        g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) {
      guint code = 0;
      g_variant_get(r, "(u)", &code);
      // Set only when the bus replies 1, the standard code for becoming primary owner; a failed
      // call also leaves it false.
      owned_ = code == 1;
      g_variant_unref(r);
    }
  }
  if (err) g_error_free(err);
  {
    std::lock_guard lock(mutex_);
    ready_ = true;
  }
  ready_cv_.notify_all();
  g_main_loop_run(loop_);
  if (conn_) {
    if (reg) g_dbus_connection_unregister_object(conn_, reg);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
  }
  g_main_context_pop_thread_default(context_);
}

void SniWatcher::on_call(GDBusConnection* conn, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                         GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
  auto* w = static_cast<SniWatcher*>(self);
  if (g_str_equal(method, "RegisterStatusNotifierItem")) {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // Path-only registrations are keyed by the caller's unique name. Sender :1.42 with
    // /StatusNotifierItem is stored as :1.42/StatusNotifierItem, while a bus name is stored as
    // given.
    std::string item = service[0] == '/' ? std::string(sender) + service : std::string(service);
    {
      std::lock_guard lock(w->mutex_);
      w->items_.push_back(item);
    }
    g_dbus_connection_emit_signal(conn, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
  }
  // Both methods get an empty reply; a host registration changes nothing here.
  g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* SniWatcher::on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**,
                             gpointer self) {
  auto* w = static_cast<SniWatcher*>(self);
  if (g_str_equal(prop, "RegisteredStatusNotifierItems")) {
    std::lock_guard lock(w->mutex_);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (auto& i : w->items_) g_variant_builder_add(&b, "s", i.c_str());
    return g_variant_builder_end(&b);
  }
  if (g_str_equal(prop, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(w->host_.load());
  // ProtocolVersion, the one remaining declared property, reads as 0.
  return g_variant_new_int32(0);
}

void SniWatcher::set_host(bool host) {
  // Atomic because on_get reads it on the watcher thread while this runs on the caller's.
  host_ = host;
  if (conn_)
    g_dbus_connection_emit_signal(conn_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
                                  nullptr);
}
