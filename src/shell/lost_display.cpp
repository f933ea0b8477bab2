#include "lost_display.h"

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <string>
#include <unistd.h>

namespace nb::shell {
namespace {

// GDK's own handler ends the process with the reason in debug output only.
int on_lost_x_display(Display* display) {
  const char* name = display ? DisplayString(display) : nullptr;
  const std::string line =
      "[Nembrook] Lost the connection to the X display " + std::string(name ? name : "") + ", exiting\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  _exit(1);
}

// GLib would end the process itself, without a word, when the bus connection closes.
void on_lost_session_bus(GDBusConnection*, gboolean, GError*, gpointer) {
  static constexpr char kLine[] = "[Nembrook] Lost the connection to the session bus, exiting\n";
  (void)!::write(STDERR_FILENO, kLine, sizeof kLine - 1);
  _exit(1);
}

}  // namespace

void say_lost_x_display() {
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(on_lost_x_display);
}

void say_lost_session_bus() {
  // The shared connection, the one the application and every other bus user here get.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_signal_connect(bus, "closed", G_CALLBACK(on_lost_session_bus), nullptr);
  // Kept for the process's life: the singleton must not go with a last reference.
}

}  // namespace nb::shell
