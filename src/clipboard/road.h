#pragma once
// The state every clipboard monitor road shares.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "clipboard.h"
#include "monitor.h"

namespace nb::clipboard {

// What every monitor road shares: the last reported text, the listening gate
// and stop-aware pauses.
class Road {
 public:
  Road(AppHandle& app, AppState& state, const MonitorTimings& timings, std::stop_token stop);
  ~Road();
  Road(const Road&) = delete;
  Road& operator=(const Road&) = delete;

  const MonitorTimings& timings() const { return timings_; }
  bool stopped() const { return stop_.stop_requested(); }
  // Readable once a stop is requested; for poll().
  int stop_fd() const { return stop_fd_; }

  // Sleeps; false when a stop cut it short.
  bool sleep(std::chrono::milliseconds d);
  bool listening();
  // Idle passes until listening is on; false when stopped.
  bool wait_until_listening();
  // Reports `text` when it is non-empty and differs from the last report; the text is moved
  // into the report (only then, and after `uri_list` has run).
  void offer(std::string&& text, DisplayServer display_server, const char* log_target);
  // The same, with the file list asked for by `uri_list` only for a text that is reported.
  void offer(std::string&& text, const std::function<std::string()>& uri_list, const char* log_target);
  // Polls the clipboard with `read` while listening, until stopped.
  void poll_forever(const std::function<TextResult()>& read, DisplayServer display_server, const char* log_target);

 private:
  AppHandle& app_;
  AppState& state_;
  const MonitorTimings& timings_;
  std::stop_token stop_;
  int stop_fd_ = -1;
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
  std::mutex sleep_mutex_;
  std::condition_variable_any sleep_cv_;
  // What was last reported, as its size and hash: the text itself goes on to the page and is
  // not kept here (two texts of one size and hash count as one).
  bool same_as_last(const std::string& text);
  std::size_t last_size_ = 0;
  std::size_t last_hash_ = 0;
};

void run_x11_road(Road& road);

// The XFIXES watch of CLIPBOARD on the display DISPLAY names: null when it
// cannot be set up, with the reason in `why`.
struct XWatch;
std::shared_ptr<XWatch> set_up_x11_watch(std::string& why);
// Reports each owner change read with `read`, under `log_target`, until stopped.
void run_x11_watch(Road& road, XWatch& watch, const std::function<TextResult()>& read, const char* log_target);

void run_wayland_road(Road& road);

}  // namespace nb::clipboard
