#include "monitor.h"

namespace nb::clipboard {
void start_monitor_thread(AppHandle&, AppStatePtr) {}
}  // namespace nb::clipboard
