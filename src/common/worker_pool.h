#pragma once
// Worker lanes: the threads that run the commands' blocking work off the GTK thread.
#include <functional>

namespace nb {

// Async work runs in lanes with threads of their own, so work of one kind that
// waits on an outside party (a LAN peer that never answers, a secret-store
// prompt the user has not answered) cannot hold up the others. HTTP transfers
// of the service client need no lane: they run on the HTTP loop.
enum class Lane {
  Local,    // short local work
  Lan,      // LAN client requests (each bounded by its own total time-out)
  Secrets,  // the desktop secret store, one call at a time
  // Clipboard tool runs, one at a time in the order given. They may wait on a
  // selection owner, which can be the GTK thread itself, so they never run there.
  Clipboard,
};

void run_on_worker(Lane lane, std::function<void()> task);
inline void run_on_worker(std::function<void()> task) { run_on_worker(Lane::Local, std::move(task)); }

}  // namespace nb
