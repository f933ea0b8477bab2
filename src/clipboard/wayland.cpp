#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

#include "child.h"
#include "common/logging.h"
#include "road.h"

namespace nb::clipboard {
namespace {

// wl-paste runs `wc -c` once per clipboard change; it drains the offered data
// (so the source never sees a broken pipe) and prints one line. The line is
// only a signal: the whole text is then read with wl-paste.
const std::vector<std::string> kWatchArgv = {"wl-paste", "--watch", "wc", "-c"};
constexpr std::size_t kMaxLine = 4096;

enum class WatchEnd { Ended, Stopped };

WatchEnd watch_child(Road& road, PipedChild child) {
  auto logger = log::get(log::kClipboardWayland);
  std::string partial;
  char buf[8192];
  bool done = false;
  bool stopped = false;

  // One signal line: gate it, then read the clipboard. False: leave the child.
  auto on_line = [&]() -> bool {
    if (!road.listening()) {
      ::kill(child.pid, SIGKILL);
      return false;
    }
    if (auto text = wl_paste_read_text()) road.offer(*text, DisplayServer::Wayland, log::kClipboardWayland);
    return true;
  };

  while (!done) {
    pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {road.stop_fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (road.stopped()) {
      ::kill(child.pid, SIGKILL);
      stopped = true;
      break;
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
  (void)wait_child(child.pid);
  return stopped ? WatchEnd::Stopped : WatchEnd::Ended;
}

}  // namespace

void run_wayland_road(Road& road) {
  log::get(log::kClipboard)->info("Starting Wayland clipboard monitor");
  auto logger = log::get(log::kClipboardWayland);
  while (road.wait_until_listening()) {
    auto child = spawn_piped(kWatchArgv);
    if (!child) {
      logger->error("Failed to start wl-paste --watch: {}. Is wl-clipboard installed?", child.error());
      road.poll_forever(wl_paste_read_text, DisplayServer::Wayland, log::kClipboardWayland);
      return;
    }
    logger->info("Wayland clipboard monitor started (wl-paste --watch)");
    if (watch_child(road, *child) == WatchEnd::Stopped) return;
    if (!road.sleep(road.timings().restart_pause)) return;
  }
}

}  // namespace nb::clipboard
