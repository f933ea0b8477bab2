#pragma once
// Running the clipboard tools as child processes, with time limits.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "common/text.h"

// Child processes of the clipboard tools: started by argument vector with a
// PATH lookup, never through a shell.
namespace nb::clipboard {

using text::os_error_text;

struct Captured {
  int wait_status = 0;
  std::string out;
  std::string err;
  bool exited_zero() const;
};

// Why a bounded run gave no result: the program could not be started, or it
// was still running when its time was up (it has then been killed).
struct RunError {
  enum Stage { Spawn, Write, Wait, TimedOut, TooLarge } stage;
  std::string cause;
};

// Runs to completion with standard input on /dev/null and both outputs
// captured, for at most `limit`.
std::expected<Captured, RunError> run_capture(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// Bounds of a read whose output may be large: it may run while its output keeps coming (no
// pause longer than `idle`) for at most `total`, and is killed (TooLarge) once its standard
// output passes `max_out` bytes.
struct CaptureBounds {
  std::chrono::milliseconds idle;
  std::chrono::milliseconds total;
  std::size_t max_out;
};
std::expected<Captured, RunError> run_capture(const std::vector<std::string>& argv, const CaptureBounds& bounds);

// Runs with `input` on a pipe as standard input, the outputs inherited, for
// at most `limit`. The exit status is not examined.
std::expected<void, RunError> run_with_input(const std::vector<std::string>& argv, std::string_view input,
                                             std::chrono::milliseconds limit);

// A long-running child whose standard output (a Unix stream socket, so it can
// hand descriptors over) and error (a pipe) are read by the caller; standard
// input is inherited. With `own_session` it leads a
// session of its own.
struct PipedChild {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};
std::expected<PipedChild, std::string> spawn_piped(const std::vector<std::string>& argv, bool own_session = false);

// Waits for a child, retrying on EINTR. Error: the system's message.
std::expected<int, std::string> wait_child(pid_t pid);

// Reaps a child in the background so it does not linger as a zombie.
void reap_in_background(pid_t pid);

// Kills a child and reaps it, in the background if it is slow to go.
void kill_and_reap(pid_t pid);

}  // namespace nb::clipboard
