#pragma once
#include <functional>

namespace nb {

// The one shared pool that runs async commands and HTTP fetches.
void run_on_worker(std::function<void()> task);

}  // namespace nb
