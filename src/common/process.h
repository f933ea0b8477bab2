#pragma once
// Starting child processes.
#include <spawn.h>
#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace nb {

// How every child of the program starts: default signal handling whatever this
// process ignores or blocks, and nothing but the three standard streams (a
// browser opened from a link must not keep the LAN server's socket after we quit).
class SpawnSetup {
 public:
  SpawnSetup();
  ~SpawnSetup();
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void open_null(int fd, int flags);
  void dup_to(int from, int to);
  // The child leads a session of its own (and so, where the kernel groups
  // tasks by session, gets a CPU share of its own).
  void new_session();
  // Starts argv (PATH lookup, no shell). Returns 0 or an errno value.
  int spawn(const std::vector<std::string>& argv, pid_t& pid);

 private:
  posix_spawn_file_actions_t fa_;
  posix_spawnattr_t attr_;
};

// Starts a program by argument vector (PATH lookup, no shell), inheriting the
// standard streams, and does not wait for it. Children are reaped in the
// background so none is left as a zombie. Error: the system's message.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv);

}  // namespace nb
