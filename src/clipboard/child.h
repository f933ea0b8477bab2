#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Child processes of the clipboard tools: started by argument vector with a
// PATH lookup, never through a shell.
namespace nb::clipboard {

// The system's message for an errno value, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int err);

struct Captured {
  int wait_status = 0;
  std::string out;
  std::string err;
  bool exited_zero() const;
};

// Runs to completion with standard input on /dev/null and both outputs
// captured. Error: why the program could not be started.
std::expected<Captured, std::string> run_capture(const std::vector<std::string>& argv);

// Runs with `input` on a pipe as standard input, the outputs inherited.
// The exit status is not examined.
struct InputRunError {
  enum Stage { Spawn, Write, Wait } stage;
  std::string cause;
};
std::expected<void, InputRunError> run_with_input(const std::vector<std::string>& argv,
                                                  std::string_view input);

// A long-running child whose standard output is a pipe read by the caller;
// standard error goes to /dev/null and standard input is inherited.
struct PipedChild {
  pid_t pid = -1;
  int out_fd = -1;
};
std::expected<PipedChild, std::string> spawn_piped(const std::vector<std::string>& argv);

// Waits for a child, retrying on EINTR. Error: the system's message.
std::expected<int, std::string> wait_child(pid_t pid);

// Reaps a child in the background so it does not linger as a zombie.
void reap_in_background(pid_t pid);

}  // namespace nb::clipboard
