#pragma once
// The Wayland clipboard watch: a data-control client of the compositor on
// WAYLAND_DISPLAY that hands each change of the selection to the monitor on
// its standard output, a Unix socket.

namespace nb::clipboard {

// Runs until the monitor goes (0) or the compositor cannot be watched (1,
// with the cause on standard error).
int run_data_control_watch();

}  // namespace nb::clipboard
