// A stand-in file manager on the session bus for tests: serves
// org.freedesktop.FileManager1 and writes every call it gets as a JSON line
//   {"method":"ShowItems","uris":["file:///..."],"startup_id":""}
// after a first line {"ready":true}. With --refuse every call is answered
// with an error instead.
#include <gio/gio.h>

#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

namespace {

// Introspection XML for the three FileManager1 methods. Each takes a string array of URIs and a
// startup-id string, the (as s) shape that on_call unpacks.
constexpr const char* kInterface = R"XML(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)XML";

// Set in main from --refuse before the loop starts.
bool g_refuse = false;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  GVariantIter* iter = nullptr;
  const gchar* startup_id = nullptr;
  // &s borrows the string from params instead of copying it, while iter is owned and freed below.
  g_variant_get(params, "(as&s)", &iter, &startup_id);
  nlohmann::json uris = nlohmann::json::array();
  const gchar* uri = nullptr;
  while (g_variant_iter_next(iter, "&s", &uri)) uris.push_back(uri);
  g_variant_iter_free(iter);
  // std::endl flushes, so a test reading the pipe sees each line at once.
  std::cout << nlohmann::json{{"method", method}, {"uris", uris}, {"startup_id", startup_id}} << std::endl;
  if (g_refuse) g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused");
  else g_dbus_method_invocation_return_value(invocation, nullptr);
}

void on_bus(GDBusConnection* conn, const gchar*, gpointer) {
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  // Registered when the bus connection arrives, before the name is owned, so calls that follow the
  // ready line are served.
  g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  g_dbus_node_info_unref(info);
}

// Printed once the name is owned, the point from which the test may call.
void on_name(GDBusConnection*, const gchar*, gpointer) { std::cout << R"({"ready":true})" << std::endl; }

// With DO_NOT_QUEUE, failing to get the name or losing it ends the probe with exit 1.
void on_lost(GDBusConnection*, const gchar*, gpointer) {
  std::cout << R"({"error":"file manager name not ours"})" << std::endl;
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // Only a first argument of exactly --refuse counts.
  g_refuse = argc > 1 && std::strcmp(argv[1], "--refuse") == 0;
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus,
                 on_name, on_lost, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
