#pragma once
// The clipboard monitor thread: reports each change as a clipboard-changed event.
#include <chrono>
#include <stop_token>

#include "common/app_handle.h"
#include "common/app_state.h"

namespace nb::clipboard {

// Pauses of the monitor loops; tests shorten them.
struct MonitorTimings {
  std::chrono::milliseconds start_delay{2000};
  std::chrono::milliseconds idle{500};          // listening off: check again after this
  std::chrono::milliseconds poll_period{1000};  // polling roads, after each read
  std::chrono::milliseconds settle{50};         // after an X11 owner change, before reading
  std::chrono::milliseconds event_error_pause{1000};
  std::chrono::milliseconds restart_pause{2000};  // before a new watch child
};

// Starts the detached clipboard monitor thread; never joined.
void start_monitor_thread(AppHandle& app, AppStatePtr state);

// Body of that thread: waits, announces itself on stderr and runs the monitor. Never returns.
void start_clipboard_monitor(AppHandle& app, AppStatePtr state);

// Reports clipboard changes as clipboard-changed events through `app` while the
// listening flag is set, on the road the display server calls for. Returns only
// once `stop` is requested.
void run_clipboard_monitor(AppHandle& app, AppStatePtr state, const MonitorTimings& timings = {},
                           std::stop_token stop = {});

}  // namespace nb::clipboard
