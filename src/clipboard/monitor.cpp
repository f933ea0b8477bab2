#include "monitor.h"

#include <cstdio>
#include <malloc.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include "common/logging.h"
#include "road.h"

namespace nb::clipboard {

Road::Road(AppHandle& app, AppState& state, const MonitorTimings& timings, std::stop_token stop)
    : app_(app), state_(state), timings_(timings), stop_(std::move(stop)) {
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  on_stop_.emplace(stop_, std::function<void()>([this] {
                     std::uint64_t one = 1;
                     if (stop_fd_ >= 0) (void)!::write(stop_fd_, &one, sizeof one);
                     std::lock_guard lock(sleep_mutex_);
                     sleep_cv_.notify_all();
                   }));
}

Road::~Road() {
  on_stop_.reset();
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

bool Road::sleep(std::chrono::milliseconds d) {
  std::unique_lock lock(sleep_mutex_);
  sleep_cv_.wait_for(lock, stop_, d, [] { return false; });
  return !stop_.stop_requested();
}

bool Road::listening() {
  // A lock that cannot be taken throws and ends the process.
  std::lock_guard lock(state_.listening_mutex);
  return state_.listening;
}

bool Road::wait_until_listening() {
  while (!stopped()) {
    if (listening()) return true;
    if (!sleep(timings_.idle)) return false;
  }
  return false;
}

bool Road::same_as_last(const std::string& text) {
  const std::size_t hash = std::hash<std::string_view>{}(text);
  if (text.size() == last_size_ && hash == last_hash_) return true;
  last_size_ = text.size();
  last_hash_ = hash;
  return false;
}

void Road::offer(std::string&& text, DisplayServer display_server, const char* log_target) {
  if (text.empty() || same_as_last(text)) return;
  emit_clipboard_changed(app_, std::move(text), display_server, log_target);
}

void Road::offer(std::string&& text, const std::function<std::string()>& uri_list, const char* log_target) {
  if (text.empty() || same_as_last(text)) return;
  std::string list = uri_list();
  emit_clipboard_payload(app_, build_clipboard_payload_from_list(std::move(text), list), log_target);
}

void Road::poll_forever(const std::function<TextResult()>& read, DisplayServer display_server, const char* log_target) {
  while (wait_until_listening()) {
    if (auto text = read()) offer(std::move(*text), display_server, log_target);
    if (!sleep(timings_.poll_period)) return;
  }
}

void run_clipboard_monitor(AppHandle& app, AppStatePtr state, const MonitorTimings& timings, std::stop_token stop) {
  Road road(app, *state, timings, std::move(stop));
  switch (state->display_server) {
    case DisplayServer::X11: run_x11_road(road); return;
    case DisplayServer::Wayland: run_wayland_road(road); return;
    case DisplayServer::Unknown: break;
  }
  log::get(log::kClipboard)->warn("Unknown display server. Falling back to polling-based clipboard monitor.");
  road.poll_forever([] { return read_whole_text(DisplayServer::Unknown); }, DisplayServer::Unknown, log::kClipboard);
}

void start_clipboard_monitor(AppHandle& app, AppStatePtr state) {
  // A copied text of megabytes passes through several buffers; blocks this large go back to
  // the system when freed, instead of staying in the allocator's heaps for the rest of the run.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  MonitorTimings timings;
  std::this_thread::sleep_for(timings.start_delay);
  std::fputs("[Nembrook] Starting clipboard monitor...\n", stderr);
  run_clipboard_monitor(app, std::move(state), timings);
}

void start_monitor_thread(AppHandle& app, AppStatePtr state) {
  std::thread(start_clipboard_monitor, std::ref(app), std::move(state)).detach();
}

}  // namespace nb::clipboard
