// X11 monitor: time from the CLIPBOARD owner change made by `xclip -i` to the
// clipboard-changed emission, against a reference of the same run (50 ms wait
// and one xclip text read), and the monitor thread's wake-ups while idle.
// Runs on its own Xvfb. Usage: clipboard_bench [copies]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/xfixes.h>

#include "clipboard/clipboard.h"
#include "clipboard/monitor.h"
#include "commands/clipboard_commands.h"
#include "support.h"

using namespace nbtest;
using Clock = std::chrono::steady_clock;
namespace clip = nb::clipboard;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Timestamps every CLIPBOARD owner change on a connection of its own.
class OwnerWatch {
 public:
  OwnerWatch() {
    c_ = xcb_connect(nullptr, nullptr);
    auto* ext = xcb_get_extension_data(c_, &xcb_xfixes_id);
    std::free(xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 5, 0), nullptr));
    first_event_ = ext->first_event;
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    auto* a = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, 9, "CLIPBOARD"), nullptr);
    xcb_xfixes_select_selection_input(c_, w, a->atom, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    std::free(a);
    xcb_flush(c_);
    thread_ = std::thread([this] {
      while (!done_) {
        pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
        poll(&p, 1, 50);
        while (auto* ev = xcb_poll_for_event(c_)) {
          if ((ev->response_type & 0x7F) == first_event_ + XCB_XFIXES_SELECTION_NOTIFY) {
            std::lock_guard lock(m_);
            times_.push_back(Clock::now());
          }
          std::free(ev);
        }
      }
    });
  }
  ~OwnerWatch() {
    done_ = true;
    thread_.join();
    xcb_disconnect(c_);
  }
  std::vector<Clock::time_point> times() {
    std::lock_guard lock(m_);
    return times_;
  }

 private:
  xcb_connection_t* c_;
  std::uint8_t first_event_ = 0;
  std::atomic<bool> done_{false};
  std::mutex m_;
  std::vector<Clock::time_point> times_;
  std::thread thread_;
};

struct ThreadUsage {
  long switches = 0;  // voluntary + involuntary context switches
  double cpu_ms = 0;
};

ThreadUsage usage(pid_t tid) {
  ThreadUsage u;
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
      u.switches += std::stol(line.substr(line.find(':') + 1));
  }
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  u.cpu_ms = 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return u;
}

class Monitor {
 public:
  Monitor(FakeApp& app, nb::AppStatePtr state)
      : thread_([this, &app, state](std::stop_token stop) {
          tid_ = static_cast<pid_t>(syscall(SYS_gettid));
          clip::run_clipboard_monitor(app, state, clip::MonitorTimings{}, stop);
        }) {
    while (tid_ == 0) std::this_thread::sleep_for(1ms);
  }
  ~Monitor() {
    thread_.request_stop();
    thread_.join();
  }
  pid_t tid() const { return tid_; }

 private:
  std::atomic<pid_t> tid_{0};
  std::jthread thread_;
};

// Waits until the watch has seen more than `n` owner changes; the time of the next one.
std::optional<Clock::time_point> next_owner_change(OwnerWatch& watch, std::size_t n) {
  auto deadline = Clock::now() + 2s;
  while (Clock::now() < deadline) {
    auto times = watch.times();
    if (times.size() > n) return times[n];
    std::this_thread::sleep_for(200us);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const int copies = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
  XServer x;
  if (!x.ok()) {
    std::fprintf(stderr, "Xvfb could not be started\n");
    return 1;
  }
  auto state = std::make_shared<nb::AppState>(nb::DisplayServer::X11);
  state->listening = true;
  FakeApp app;
  OwnerWatch watch;
  Monitor monitor(app, state);
  std::this_thread::sleep_for(300ms);  // XFIXES set-up

  // Rounds alternate, so load changes touch both sides alike. A monitor round
  // copies a new text and times owner change -> clipboard-changed. A reference
  // round, with listening off, copies the same text again and times owner
  // change -> 50 ms wait + one xclip text read done.
  std::vector<double> monitor_ms, reference_ms, from_spawn_ms;
  for (int i = 0; i < copies; ++i) {
    const std::string text = "copy number " + std::to_string(i);
    const std::size_t before = app.events().size();
    std::size_t owners = watch.times().size();
    const auto spawned = Clock::now();
    (void)clip::xclip_write_text(text);
    auto owner = next_owner_change(watch, owners);
    if (!app.wait_for(before + 1, 2000ms) || !owner) {
      std::fprintf(stderr, "copy %d was not reported\n", i);
      return 1;
    }
    monitor_ms.push_back(ms(app.events().back().at - *owner));
    from_spawn_ms.push_back(ms(app.events().back().at - spawned));
    std::this_thread::sleep_for(100ms);

    (void)nb::commands::stop_listening(*state);
    owners = watch.times().size();
    (void)clip::xclip_write_text(text);
    owner = next_owner_change(watch, owners);
    if (!owner) {
      std::fprintf(stderr, "reference copy %d was not seen\n", i);
      return 1;
    }
    std::this_thread::sleep_until(*owner + 50ms);
    (void)clip::xclip_read_text();
    reference_ms.push_back(ms(Clock::now() - *owner));
    // The monitor takes the held notification once listening is on again,
    // reads the same text and reports nothing; let it settle before the next round.
    (void)nb::commands::start_listening(*state);
    std::this_thread::sleep_for(700ms);
  }
  if (app.events().size() != static_cast<std::size_t>(copies)) {
    std::fprintf(stderr, "%zu events for %d copies\n", app.events().size(), copies);
    return 1;
  }

  const double med = percentile(monitor_ms, 0.5), p95 = percentile(monitor_ms, 0.95);
  const double ref_med = percentile(reference_ms, 0.5), ref_p95 = percentile(reference_ms, 0.95);
  std::printf("X11 copy-to-event latency over %d copies (owner change -> clipboard-changed)\n", copies);
  std::printf("  monitor:   median %.1f ms   p95 %.1f ms   max %.1f ms\n", med, p95,
              *std::max_element(monitor_ms.begin(), monitor_ms.end()));
  std::printf("  reference: median %.1f ms   p95 %.1f ms   (50 ms wait + one xclip text read, same run)\n", ref_med,
              ref_p95);
  std::printf("  ratio monitor/reference: median %.3f (target <= 1.03)   p95 %.3f (target <= 1.10)\n", med / ref_med,
              p95 / ref_p95);
  std::printf("  from starting xclip -i: median %.1f ms   p95 %.1f ms\n", percentile(from_spawn_ms, 0.5),
              percentile(from_spawn_ms, 0.95));
  double load[1] = {0};
  getloadavg(load, 1);
  std::printf("  load average during the run: %.1f on %ld CPUs\n", load[0], sysconf(_SC_NPROCESSORS_ONLN));

  // Idle: listening on, nothing copied.
  std::this_thread::sleep_for(300ms);
  const auto idle_start = usage(monitor.tid());
  std::this_thread::sleep_for(3s);
  const auto idle_end = usage(monitor.tid());

  // Reference for the idle figure: the polling road over the same time.
  auto polled = std::make_shared<nb::AppState>(nb::DisplayServer::Unknown);
  polled->listening = true;
  ThreadUsage poll_start, poll_end;
  {
    FakeApp sink;
    Monitor poller(sink, polled);
    std::this_thread::sleep_for(300ms);
    poll_start = usage(poller.tid());
    std::this_thread::sleep_for(3s);
    poll_end = usage(poller.tid());
  }

  std::printf("Monitor thread over 3 s idle with listening on\n");
  std::printf("  XFIXES road: %ld wake-ups, %.1f ms CPU\n", idle_end.switches - idle_start.switches,
              idle_end.cpu_ms - idle_start.cpu_ms);
  std::printf("  reference, polling road: %ld wake-ups, %.1f ms CPU\n", poll_end.switches - poll_start.switches,
              poll_end.cpu_ms - poll_start.cpu_ms);
  return 0;
}
