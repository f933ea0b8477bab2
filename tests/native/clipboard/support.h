#pragma once
// Fixtures for the clipboard tests: a recording app handle, private X and
// Wayland servers, a selection owner with chosen targets, PATH sandboxes and
// log capture.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <spdlog/spdlog.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "clipboard/monitor.h"
#include "common/app_handle.h"
#include "common/app_state.h"

namespace nbtest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Event {
  std::string name;
  nlohmann::json payload;
  std::chrono::steady_clock::time_point at;
};

class FakeApp : public nb::AppHandle {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) override;
  bool has_main_window() override { return true; }
  void show_main_window() override {}
  void focus_main_window() override {}
  [[noreturn]] void exit(int) override { std::abort(); }

  // Waits until at least `n` events were emitted.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = 5000ms);
  std::vector<Event> events();
  std::vector<std::string> contents();
  std::string fail_with;  // when set, emit throws this text

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

struct TempDir {
  fs::path path;
  TempDir();
  ~TempDir();
  fs::path operator/(const std::string& name) const { return path / name; }
};

void write_file(const fs::path& p, const std::string& bytes);
std::string read_file(const fs::path& p);
// An executable /bin/sh script.
void write_script(const fs::path& p, const std::string& body);

// Replaces PATH for its lifetime with a folder holding links to `real_tools`
// (found on the old PATH) and whatever scripts the test adds.
class PathSandbox {
 public:
  explicit PathSandbox(const std::vector<std::string>& real_tools = {});
  ~PathSandbox();
  void add_script(const std::string& name, const std::string& body);
  fs::path dir() const { return dir_.path; }

 private:
  TempDir dir_;
  std::string old_path_;
};

// A child process killed (SIGTERM) and waited for on destruction.
class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  Child& operator=(Child&& o) noexcept;
  ~Child() { stop(); }
  void stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Private Xvfb; sets DISPLAY while it lives.
class XServer {
 public:
  explicit XServer(const std::vector<std::string>& extra_args = {});
  ~XServer();
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  Child proc_;
  std::string display_;
  std::string old_display_;
  bool had_display_ = false;
};

// How a busy owner answers (a word processor still preparing a large copy):
// its TARGETS answer only after `targets_after`, its first `short_answers`
// text requests with success but only a part of the text, each part longer.
struct OwnerPace {
  std::chrono::milliseconds targets_after{0};
  int short_answers = 0;
};

// Owns CLIPBOARD on the current DISPLAY offering each target's bytes until
// destroyed or replaced by another owner.
class SelectionOwner {
 public:
  explicit SelectionOwner(std::map<std::string, std::string> targets, OwnerPace pace = {});
  ~SelectionOwner();

 private:
  void serve();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

// Owns CLIPBOARD on the current DISPLAY and never answers a request, like a
// hung application, until destroyed.
class SilentOwner {
 public:
  SilentOwner();
  ~SilentOwner();
  SilentOwner(const SilentOwner&) = delete;
  SilentOwner& operator=(const SilentOwner&) = delete;

 private:
  void* conn_ = nullptr;
};

// A real GTK 3 program holding `text` on CLIPBOARD until destroyed: set as an
// editor sets it, or (`secret`) as a password manager does, with the hint
// type; `owned()` once it holds it.
class GtkCopy {
 public:
  explicit GtkCopy(const std::string& text, bool secret = false);
  bool owned() const { return owned_; }

 private:
  TempDir dir_;
  Child proc_;
  bool owned_ = false;
};

// Leaves CLIPBOARD on the current DISPLAY without an owner.
void clear_x11_clipboard();

// Headless compositor with the data-control protocol; sets WAYLAND_DISPLAY
// and XDG_RUNTIME_DIR while it lives. `why_not` tells why it did not start.
class WaylandServer {
 public:
  WaylandServer();
  ~WaylandServer();
  bool ok() const { return ok_; }
  const std::string& why_not() const { return why_not_; }

 private:
  TempDir dir_;
  Child proc_;
  bool ok_ = false;
  std::string why_not_;
};

// Collects the lines logged under the given targets (all levels).
class LogCapture {
 public:
  explicit LogCapture(const std::vector<const char*>& targets);
  ~LogCapture();
  std::vector<std::string> lines();  // "level|target|text"
  bool has(const std::string& level, const std::string& target, const std::string& text_prefix);
  // Waits until `has` holds.
  bool wait_for(const std::string& level, const std::string& target, const std::string& text_prefix,
                std::chrono::milliseconds timeout = 5000ms);

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::vector<std::shared_ptr<spdlog::logger>> loggers_;
};

// The write tools return before their background owner has taken the
// selection; waits until `read` sees `want` (true) or 3 s pass (false).
bool settle(const std::function<std::expected<std::string, std::string>()>& read, const std::string& want);

// Waits until `condition` holds, at most `limit`.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Starts a program by argument vector with its output appended to `out_file`.
Child start(const std::vector<std::string>& argv, const std::string& out_file);

// Runs a program by argument vector and waits, at most `limit` (then it is killed); returns its
// exit status or -1.
int run(const std::vector<std::string>& argv, std::chrono::milliseconds limit = 30s);

// Copies a text with the real wl-copy, its type given: with none, wl-copy asks xdg-mime when that
// is installed, which may offer a short text as application/octet-stream only.
bool wl_copy(const std::string& text);

// Sets an environment variable while it lives.
class EnvOverride {
 public:
  EnvOverride(const char* name, const std::string& value);
  ~EnvOverride();

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A Unix socket where no compositor answers: each connection is closed at
// once, or, with an `answer`, sent that and held open until the end.
class ClosingSocket {
 public:
  explicit ClosingSocket(const fs::path& path, std::string answer = "");
  ~ClosingSocket();

 private:
  int fd_;
  std::vector<int> held_;
  std::thread thread_;
};

// The Wayland watches the monitor runs from this process.
std::vector<pid_t> watch_children();

// The clipboard monitor on a thread of its own, with short pauses, until destroyed.
class QuickMonitor {
 public:
  QuickMonitor(FakeApp& app, nb::AppStatePtr state)
      : thread_([this, &app, state](std::stop_token stop) {
          nb::clipboard::run_clipboard_monitor(app, state, timings_, stop);
        }) {}
  ~QuickMonitor() {
    thread_.request_stop();
    thread_.join();
  }

 private:
  nb::clipboard::MonitorTimings timings_{.start_delay = 0ms,
                                         .idle = 20ms,
                                         .poll_period = 100ms,
                                         .settle = 50ms,
                                         .event_error_pause = 100ms,
                                         .restart_pause = 200ms};
  std::jthread thread_;
};

}  // namespace nbtest
