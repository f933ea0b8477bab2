#pragma once
// Time limits of clipboard transfers, and their one-at-a-time lock.
#include <chrono>
#include <mutex>

// Limits of clipboard reads, shared by the tool runs and the monitor's own
// X11 requests.
namespace nb::clipboard {

// Longest a clipboard tool may run before it is killed: an owner that never
// answers must not hold a reader for ever.
inline constexpr std::chrono::milliseconds kToolLimit{5000};

// Longest a text read may run in all while its owner keeps sending within kToolLimit.
inline constexpr std::chrono::milliseconds kLargeReadLimit{60000};

// Owners such as xclip serve one transfer at a time, and a second reader of
// a large selection waits for ever; so this process reads one at a time. The
// lock is not owned when the wait for it ran out; `wait` is the longest
// transfer the caller itself would make.
std::unique_lock<std::timed_mutex> hold_transfer(std::chrono::milliseconds wait = kToolLimit);

}  // namespace nb::clipboard
