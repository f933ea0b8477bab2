#pragma once
// What the program says when its X display or its session bus goes away.

namespace nb::shell {

// Once GDK has opened an X display: when the connection to it is lost, a
// "[Nembrook] " line naming the display goes to standard error before the
// process ends with status 1, as it does without it. Nothing on Wayland.
void say_lost_x_display();

// The same for the session bus: a "[Nembrook] " line, then status 1. Nothing without a bus.
void say_lost_session_bus();

}  // namespace nb::shell
