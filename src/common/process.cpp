/*
 * Builds posix_spawn file actions and attributes for child processes and starts them. SpawnSetup's
 * constructor gives the child an empty signal mask and default SIGPIPE. open_null, dup_to and
 * new_session add to that, and spawn() comes last because it appends the close-above-2 action.
 * spawn_detached uses a plain set-up and leaves reaping to a background thread.
 */
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "common/text.h"

extern char** environ;

namespace nb {

SpawnSetup::SpawnSetup() {
  posix_spawn_file_actions_init(&fa_);
  posix_spawnattr_init(&attr_);
  sigset_t none, def;
  sigemptyset(&none);
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigmask(&attr_, &none);
  posix_spawnattr_setsigdefault(&attr_, &def);
  // These flags make the mask and default set take effect; without them posix_spawn applies
  // neither.
  posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

SpawnSetup::~SpawnSetup() {
  posix_spawn_file_actions_destroy(&fa_);
  posix_spawnattr_destroy(&attr_);
}

void SpawnSetup::open_null(int fd, int flags) { posix_spawn_file_actions_addopen(&fa_, fd, "/dev/null", flags, 0); }

void SpawnSetup::dup_to(int from, int to) { posix_spawn_file_actions_adddup2(&fa_, from, to); }

void SpawnSetup::new_session() {
  short flags = 0;
  posix_spawnattr_getflags(&attr_, &flags);
  // The current flags are read back and OR-ed, so the signal flags set in the constructor stay on.
  posix_spawnattr_setflags(&attr_, static_cast<short>(flags | POSIX_SPAWN_SETSID));
}

int SpawnSetup::spawn(const std::vector<std::string>& argv, pid_t& pid) {
  if (argv.empty()) return EINVAL;
  // Closed last, after any descriptors the set-up moved onto 0-2.
  posix_spawn_file_actions_addclosefrom_np(&fa_, 3);
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  // posix_spawnp returns the error number itself rather than setting errno.
  return posix_spawnp(&pid, cargv[0], &fa_, &attr_, cargv.data(), environ);
}

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string("empty command"));
  SpawnSetup setup;
  pid_t pid;
  int rc = setup.spawn(argv, pid);
  if (rc != 0) return std::unexpected(text::os_error_text(rc));
  // The thread holds only the pid; waitpid is retried after EINTR so the child is reaped once it
  // exits.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }).detach();
  return {};
}

}  // namespace nb
