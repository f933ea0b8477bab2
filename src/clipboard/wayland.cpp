#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child.h"
#include "common/logging.h"
#include "road.h"
#include "utf8.h"

namespace nb::clipboard {
namespace {

using Clock = std::chrono::steady_clock;

// wl-paste runs `wc -c` once per clipboard change; it drains the offered data
// (so the source never sees a broken pipe) and prints one line. The line is
// only a signal: the whole text is then read with wl-paste.
const std::vector<std::string> kWatchArgv = {"wl-paste", "--watch", "wc", "-c"};
constexpr std::size_t kMaxLine = 4096;
constexpr std::size_t kMaxMessage = 1024;

// A watch child that ends this soon without a line, this many times in a row,
// cannot watch here (a compositor without data-control).
constexpr auto kQuickEnd = std::chrono::seconds(1);
constexpr int kQuickEndsToGiveUp = 3;

enum class WatchEnd { Ended, Stopped };

struct WatchRun {
  WatchEnd end = WatchEnd::Ended;
  bool had_line = false;
  Clock::duration lived{};
  std::string message;  // what the child wrote on its standard error (last part)
  int wait_status = 0;
};

// Keeps the last kMaxMessage bytes the child wrote on its standard error.
void keep_message(std::string& message, std::string_view chunk) {
  message.append(chunk);
  if (message.size() > kMaxMessage) message.erase(0, message.size() - kMaxMessage);
}

// Reads what is left on the error pipe, for a short while at most.
void drain_message(int fd, std::string& message) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(500);
  char buf[1024];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    keep_message(message, {buf, static_cast<std::size_t>(n)});
  }
}

WatchRun watch_child(Road& road, PipedChild child) {
  auto logger = log::get(log::kClipboardWayland);
  const auto started = Clock::now();
  WatchRun run;
  std::string partial;
  char buf[8192];
  bool done = false;
  bool out_open = true;

  // One signal line: gate it, then read the clipboard. False: leave the child.
  auto on_line = [&]() -> bool {
    run.had_line = true;
    if (!road.listening()) {
      ::kill(child.pid, SIGKILL);
      return false;
    }
    if (auto text = wl_paste_read_text()) road.offer(*text, DisplayServer::Wayland, log::kClipboardWayland);
    return true;
  };

  while (!done && out_open) {
    pollfd fds[3] = {{child.out_fd, POLLIN, 0}, {road.stop_fd(), POLLIN, 0}, {child.err_fd, POLLIN, 0}};
    const nfds_t count = child.err_fd >= 0 ? 3 : 2;
    if (::poll(fds, count, -1) < 0 && errno != EINTR) break;
    if (road.stopped()) {
      ::kill(child.pid, SIGKILL);
      run.end = WatchEnd::Stopped;
      break;
    }
    if (count == 3 && fds[2].revents != 0) {
      ssize_t n = ::read(child.err_fd, buf, sizeof buf);
      if (n > 0) {
        keep_message(run.message, {buf, static_cast<std::size_t>(n)});
      } else if (n == 0 || errno != EINTR) {
        ::close(child.err_fd);
        child.err_fd = -1;
      }
    }
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(child.out_fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      int err = errno;
      if (road.listening()) logger->error("Error reading wl-paste output: {}", os_error_text(err));
      ::kill(child.pid, SIGKILL);
      break;
    }
    if (n == 0) {
      // A last line without a newline still counts.
      if (!partial.empty()) on_line();
      out_open = false;
      break;
    }
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = chunk.find('\n')) != std::string_view::npos) {
      chunk.remove_prefix(nl + 1);
      partial.clear();
      if (!on_line()) {
        done = true;
        break;
      }
    }
    if (partial.size() < kMaxLine) partial.append(chunk.substr(0, kMaxLine - partial.size()));
  }
  ::close(child.out_fd);
  if (child.err_fd >= 0) {
    if (!out_open) drain_message(child.err_fd, run.message);
    ::close(child.err_fd);
  }
  if (auto st = wait_child(child.pid)) run.wait_status = *st;
  run.lived = Clock::now() - started;
  return run;
}

// The child's own words on one line, or how it ended when it said nothing.
std::string describe_end(const WatchRun& run) {
  std::string text = utf8_lossy(run.message);
  for (char& ch : text)
    if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  if (!text.empty()) return text;
  if (WIFEXITED(run.wait_status)) return "it exited with status " + std::to_string(WEXITSTATUS(run.wait_status));
  if (WIFSIGNALED(run.wait_status)) return "it ended on signal " + std::to_string(WTERMSIG(run.wait_status));
  return "it ended without output";
}

// The compositor cannot watch: the X11 clipboard when an X server (such as
// Xwayland, kept in step with the Wayland clipboard) is on DISPLAY, else polling.
void fall_back(Road& road, const WatchRun& last) {
  auto logger = log::get(log::kClipboardWayland);
  const char* display = std::getenv("DISPLAY");
  std::string why;
  auto x11 = display && *display ? set_up_x11_watch(why) : nullptr;
  logger->warn("wl-paste --watch is not supported by this compositor: {}. {}", describe_end(last),
               x11 ? "Watching the X11 clipboard instead." : "Falling back to polling.");
  if (x11) {
    run_x11_watch(
        road, *x11, [] { return read_clipboard_text(DisplayServer::Unknown); }, log::kClipboardWayland);
    return;
  }
  road.poll_forever(wl_paste_read_text, DisplayServer::Wayland, log::kClipboardWayland);
}

}  // namespace

void run_wayland_road(Road& road) {
  log::get(log::kClipboard)->info("Starting Wayland clipboard monitor");
  auto logger = log::get(log::kClipboardWayland);
  int quick_ends = 0;
  while (road.wait_until_listening()) {
    auto child = spawn_piped(kWatchArgv);
    if (!child) {
      logger->error("Failed to start wl-paste --watch: {}. Is wl-clipboard installed?", child.error());
      road.poll_forever(wl_paste_read_text, DisplayServer::Wayland, log::kClipboardWayland);
      return;
    }
    logger->info("Wayland clipboard monitor started (wl-paste --watch)");
    WatchRun run = watch_child(road, *child);
    if (run.end == WatchEnd::Stopped) return;
    // A child that worked for a while is restarted as usual.
    quick_ends = !run.had_line && run.lived < kQuickEnd ? quick_ends + 1 : 0;
    if (quick_ends >= kQuickEndsToGiveUp) {
      fall_back(road, run);
      return;
    }
    if (!road.sleep(road.timings().restart_pause)) return;
  }
}

}  // namespace nb::clipboard
