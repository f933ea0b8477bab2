/*
 * Runs external clipboard tools as child processes under time limits. run_capture collects stdout
 * and stderr through pipes; run_with_input writes to stdin and then waits for the exit;
 * spawn_piped hands back a socket for stdout and a pipe for stderr for the caller to read. Each
 * spawns through SpawnSetup and closes the parent's copies of the child's ends right after
 * spawning, so a reader sees end-of-file once the child is gone. Waiting goes through wait_until,
 * which polls a pidfd when one can be opened and otherwise sleeps in steps. A child past its limit
 * is killed with SIGKILL and reaped, by a detached thread if it has not gone within a second.
 */
#include "child.h"

#include "common/fd.h"
#include "common/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace nb::clipboard {
namespace {

// Both ends are created close-on-exec; on false, errno from pipe2 is left for the caller's
// message.
bool make_pipe(Fd& r, Fd& w) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  r.fd = p[0];
  w.fd = p[1];
  return true;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, for poll(); 0 once it has passed.
int left_ms(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Rounds up, so a deadline 0.3 ms away still waits 1 ms instead of spinning at 0, and caps at
  // 2^30 ms to fit poll's int timeout.
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Writes everything before `deadline` to a non-blocking descriptor; 0, an
// errno value, or ETIMEDOUT. EPIPE is reported instead of raising SIGPIPE.
int write_all(int fd, std::string_view data, Clock::time_point deadline) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  // SIGPIPE is blocked on this thread only, so a reader that has closed makes write fail with
  // EPIPE instead of triggering the signal's default action.
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  sigset_t pending;
  sigpending(&pending);
  // Records whether a SIGPIPE was already pending, so that only one raised by these writes is
  // consumed below.
  bool was_pending = sigismember(&pending, SIGPIPE);

  int result = 0;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      result = errno;
      break;
    }
    // EAGAIN means the pipe is full: wait until it can take more or the deadline passes, then
    // retry the write; an interrupted poll just loops back.
    pollfd p{fd, POLLOUT, 0};
    int rc = ::poll(&p, 1, left_ms(deadline));
    if (rc == 0) {
      result = ETIMEDOUT;
      break;
    }
    if (rc < 0 && errno != EINTR) {
      result = errno;
      break;
    }
  }
  // Consumes the SIGPIPE this write raised while it was blocked, so it is not delivered when the
  // old mask comes back; the zero timeout makes sigtimedwait return at once.
  if (result == EPIPE && !was_pending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {}
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return result;
}

// Waits for a child to exit until `deadline`; its wait status, or nothing
// when it is still running then. A failed wait counts as an abnormal end.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
  // Through syscall(): this glibc declares pidfd_open without C linkage for C++.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // Checks with WNOHANG before each wait, so a child that has already exited returns at once; the
  // pidfd becomes readable when the child exits.
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {
      if (pidfd >= 0) ::close(pidfd);
      // W_EXITCODE(255, 0) is a normal-exit status with code 255, so a failed waitpid such as
      // ECHILD reads as a non-zero exit.
      return r == pid ? status : W_EXITCODE(255, 0);
    }
    if (r < 0) continue;
    if (Clock::now() >= deadline) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      (void)::poll(&p, 1, left_ms(deadline));
    } else {
      // Without a pidfd, checks again every 5 ms, or sooner when the deadline is nearer.
      std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(5), deadline - Clock::now()));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return std::nullopt;
}

RunError timed_out() { return RunError{RunError::TimedOut, {}}; }

}  // namespace

bool Captured::exited_zero() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

// Blocks until the child ends and retries when a signal interrupts waitpid; any other error
// returns its text and leaves the child unreaped.
std::expected<int, std::string> wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(os_error_text(errno));
  }
  return status;
}

// The detached thread reaps the child so it does not stay a zombie, without holding up the caller;
// its status is dropped.
void reap_in_background(pid_t pid) {
  std::thread([pid] { (void)wait_child(pid); }).detach();
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  // A killed child normally goes at once; one stuck in the kernel is left to a reaper.
  if (!wait_until(pid, Clock::now() + std::chrono::seconds(1))) reap_in_background(pid);
}

// The one limit serves as both the overall and the idle bound, with no cap on stdout size.
std::expected<Captured, RunError> run_capture(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  return run_capture(argv, CaptureBounds{limit, limit, std::string::npos});
}

std::expected<Captured, RunError> run_capture(const std::vector<std::string>& argv, const CaptureBounds& bounds) {
  // end bounds the whole run, while deadline is the nearer of end and now plus idle and moves
  // forward whenever stdout yields data. With total 10 s and idle 2 s, output every second lasts
  // until 10 s, and 2 s of silence ends the run.
  const auto end = Clock::now() + bounds.total;
  auto deadline = std::min(end, Clock::now() + bounds.idle);
  Fd out_r, out_w, err_r, err_w;
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w))
    return std::unexpected(RunError{RunError::Spawn, os_error_text(errno)});
  SpawnSetup setup;
  setup.open_null(0, O_RDONLY);
  setup.dup_to(out_w.fd, 1);
  setup.dup_to(err_w.fd, 2);
  pid_t pid;
  if (int rc = setup.spawn(argv, pid); rc != 0) return std::unexpected(RunError{RunError::Spawn, os_error_text(rc)});
  // Closes the parent's write ends, so each read end sees end-of-file once every holder in the
  // child has closed it.
  out_w.reset();
  err_w.reset();

  Captured result;
  pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    int rc = ::poll(fds, 2, left_ms(deadline));
    // Nothing on either stream before the deadline: the child is killed and the run fails as timed
    // out.
    if (rc == 0) {
      kill_and_reap(pid);
      return std::unexpected(timed_out());
    }
    if (rc < 0) {
      if (errno == EINTR) continue;
      // Any other poll error leaves the loop and goes on to wait for the exit.
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
        if (i == 0) {
          // Only stdout is capped, and only its data renews the idle deadline; stderr is collected
          // without limit.
          if (result.out.size() > bounds.max_out) {
            kill_and_reap(pid);
            return std::unexpected(RunError{RunError::TooLarge, {}});
          }
          deadline = std::min(end, Clock::now() + bounds.idle);
        }
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // end of stream, or a read error: stop reading it
        --open_count;
      }
    }
  }
  out_r.reset();
  err_r.reset();
  // Both streams are done; the child gets whatever remains of the current deadline to exit.
  auto status = wait_until(pid, deadline);
  if (!status) {
    kill_and_reap(pid);
    return std::unexpected(timed_out());
  }
  result.wait_status = *status;
  return result;
}

std::expected<void, RunError> run_with_input(const std::vector<std::string>& argv, std::string_view input,
                                             std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  Fd in_r, in_w;
  if (!make_pipe(in_r, in_w)) return std::unexpected(RunError{RunError::Spawn, os_error_text(errno)});
  SpawnSetup setup;
  setup.dup_to(in_r.fd, 0);
  pid_t pid;
  if (int rc = setup.spawn(argv, pid); rc != 0) return std::unexpected(RunError{RunError::Spawn, os_error_text(rc)});
  in_r.reset();
  // Non-blocking, so a tool that never reads cannot hold the write past the limit.
  (void)fcntl(in_w.fd, F_SETFL, fcntl(in_w.fd, F_GETFL) | O_NONBLOCK);
  if (int rc = write_all(in_w.fd, input, deadline); rc != 0) {
    in_w.reset();
    if (rc == ETIMEDOUT) {
      kill_and_reap(pid);
      return std::unexpected(timed_out());
    }
    // On a write error such as EPIPE the child is not killed, only reaped once it exits by itself.
    reap_in_background(pid);
    return std::unexpected(RunError{RunError::Write, os_error_text(rc)});
  }
  // Closing stdin before waiting gives the tool end-of-file, which a tool reading to the end needs
  // before it can exit.
  in_w.reset();
  if (!wait_until(pid, deadline)) {
    kill_and_reap(pid);
    return std::unexpected(timed_out());
  }
  return {};
}

// Stdout goes over a Unix socket pair and stderr over a pipe. The read ends pass to the caller
// through release(), and the child is not reaped here.
std::expected<PipedChild, std::string> spawn_piped(const std::vector<std::string>& argv, bool own_session) {
  Fd out_r, out_w, err_r, err_w;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return std::unexpected(os_error_text(errno));
  out_r.fd = sv[0];
  out_w.fd = sv[1];
  if (!make_pipe(err_r, err_w)) return std::unexpected(os_error_text(errno));
  SpawnSetup setup;
  setup.dup_to(out_w.fd, 1);
  setup.dup_to(err_w.fd, 2);
  // When own_session is set, the child runs in a session of its own.
  if (own_session) setup.new_session();
  pid_t pid;
  if (int rc = setup.spawn(argv, pid); rc != 0) return std::unexpected(os_error_text(rc));
  out_w.reset();
  err_w.reset();
  return PipedChild{pid, out_r.release(), err_r.release()};
}

}  // namespace nb::clipboard
