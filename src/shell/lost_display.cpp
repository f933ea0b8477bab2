#include "lost_display.h"

#include <gdk/gdkx.h>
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

}  // namespace

void say_lost_x_display() {
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(on_lost_x_display);
}

}  // namespace nb::shell
