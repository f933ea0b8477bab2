#pragma once
#include "common/app_handle.h"
#include "common/app_state.h"

namespace nb::clipboard {

// Starts the detached clipboard monitor thread; never joined.
void start_monitor_thread(AppHandle& app, AppStatePtr state);

}  // namespace nb::clipboard
