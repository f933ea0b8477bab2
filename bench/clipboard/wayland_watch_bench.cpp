// Wayland watch on a busy desktop: distinct texts copied with wl-copy a fifth
// of a second apart, counted by the program's watch and by a plain
// `wl-paste --watch sh -c 'cat; echo'` beside it, with 0, 4 and 12 busy
// processes, with xdg-mime on the search path (when it is installed) and
// without. Runs its own headless compositor.
// Usage: wayland_watch_bench [copies] [busy counts, e.g. 0,4,12]
#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "clipboard/child.h"
#include "clipboard/monitor.h"
#include "commands/clipboard_commands.h"
#include "common/logging.h"
#include "support.h"

using namespace nbtest;
using Clock = std::chrono::steady_clock;
namespace clip = nb::clipboard;

namespace {

constexpr auto kGap = std::chrono::milliseconds(200);

class MonitorRun {
 public:
  MonitorRun(FakeApp& app, nb::AppStatePtr state)
      : thread_(
            [this, &app, state](std::stop_token stop) { clip::run_clipboard_monitor(app, state, timings_, stop); }) {}
  ~MonitorRun() {
    thread_.request_stop();
    thread_.join();
  }

 private:
  clip::MonitorTimings timings_{.start_delay = std::chrono::milliseconds(0)};
  std::jthread thread_;
};

std::vector<std::string> lines_of(const std::string& all, const std::set<std::string>& copies) {
  std::vector<std::string> out;
  std::istringstream in(all);
  for (std::string line; std::getline(in, line);)
    if (copies.count(line)) out.push_back(line);
  return out;
}

// Whether `got` holds each of `want` in order, nothing twice and nothing else.
bool in_order_once(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  std::size_t i = 0;
  for (auto& g : got) {
    while (i < want.size() && want[i] != g) ++i;
    if (i++ == want.size()) return false;
  }
  return true;
}

struct Outcome {
  std::size_t watcher = 0;
  std::size_t program = 0;
  std::size_t missed = 0;  // kept by the watcher, not by the program
  bool order = true;       // the program's reports in the watcher's order, each once
};

// Waits until `count` stops growing for a second, at most `limit`.
void wait_quiet(const std::function<std::size_t()>& count, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  std::size_t last = count();
  auto changed = Clock::now();
  while (Clock::now() < deadline && Clock::now() - changed < std::chrono::seconds(1)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (std::size_t now = count(); now != last) {
      last = now;
      changed = Clock::now();
    }
  }
}

Outcome round(int busy, bool hide_xdg_mime, int copies, int number) {
  std::optional<PathSandbox> tools;
  if (hide_xdg_mime)
    tools.emplace(std::vector<std::string>{"wl-copy", "wl-paste", "sh", "cat", "rm", "mkdir", "rmdir", "setsid"});
  std::vector<Child> loops;
  // Each outside process in a session of its own, as programs started from a
  // desktop or a terminal are (the kernel shares CPU between sessions first).
  for (int i = 0; i < busy; ++i)
    loops.push_back(start({"setsid", "/bin/sh", "-c", "while :; do :; done"}, "/dev/null"));

  LogCapture logs({nb::log::kClipboardWayland});
  FakeApp app;
  auto state = std::make_shared<nb::AppState>(nb::DisplayServer::Wayland);
  (void)nb::commands::start_listening(*state);
  MonitorRun monitor(app, state);
  (void)logs.wait_for("info", nb::log::kClipboardWayland, "Wayland clipboard monitor started",
                      std::chrono::seconds(10));
  TempDir dir;
  Child watcher = start({"setsid", "wl-paste", "--watch", "sh", "-c", "cat; echo"}, (dir / "seen").string());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  std::vector<std::string> texts;
  for (int i = 0; i < copies; ++i)
    texts.push_back("round " + std::to_string(number) + ", copy " + std::to_string(i) + ": a line of text");
  const std::set<std::string> all(texts.begin(), texts.end());
  std::vector<std::thread> copiers;
  const auto t0 = Clock::now();
  for (int i = 0; i < copies; ++i) {
    std::this_thread::sleep_until(t0 + i * kGap);
    copiers.emplace_back([text = texts[i]] {
      (void)clip::run_with_input({"setsid", "-w", "wl-copy"}, text, std::chrono::seconds(20));
    });
  }
  for (auto& c : copiers) c.join();
  wait_quiet([&] { return app.events().size() + lines_of(read_file(dir / "seen"), all).size(); },
             std::chrono::seconds(20));

  Outcome out;
  const auto seen = lines_of(read_file(dir / "seen"), all);
  std::vector<std::string> reported;
  for (auto& c : app.contents())
    if (all.count(c)) reported.push_back(c);
  out.watcher = seen.size();
  out.program = reported.size();
  for (auto& s : seen)
    if (std::find(reported.begin(), reported.end(), s) == reported.end()) ++out.missed;
  std::vector<std::string> common;
  for (auto& r : reported)
    if (std::find(seen.begin(), seen.end(), r) != seen.end()) common.push_back(r);
  // (The watch's first report may be what the clipboard held before the round.)
  out.order =
      in_order_once(common, seen) && std::set<std::string>(reported.begin(), reported.end()).size() == reported.size();
  // The last owner goes before the tools it runs leave the search path.
  (void)run({"wl-copy", "--clear"});
  return out;
}

std::vector<int> busy_counts(const char* arg) {
  std::vector<int> out;
  std::istringstream in(arg ? arg : "0,4,12");
  for (std::string n; std::getline(in, n, ',');) out.push_back(std::stoi(n));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int copies = argc > 1 ? std::atoi(argv[1]) : 50;
  const auto busy = busy_counts(argc > 2 ? argv[2] : nullptr);
  WaylandServer server;
  if (!server.ok()) {
    std::fprintf(stderr, "no headless compositor: %s\n", server.why_not().c_str());
    return 1;
  }
  const bool have_xdg_mime = run({"sh", "-c", "command -v xdg-mime"}) == 0;
  std::printf("%d copies %lld ms apart, %u cores\n", copies, static_cast<long long>(kGap.count()),
              std::thread::hardware_concurrency());
  std::printf("%-6s %-10s %-14s %-14s %-8s %s\n", "busy", "xdg-mime", "plain watcher", "program", "missed", "order");
  int number = 0;
  for (int b : busy) {
    for (bool hide : have_xdg_mime ? std::vector<bool>{false, true} : std::vector<bool>{true}) {
      auto o = round(b, hide, copies, ++number);
      std::printf("%-6d %-10s %3zu / %-8d %3zu / %-8d %-8zu %s\n", b, hide ? "no" : "yes", o.watcher, copies, o.program,
                  copies, o.missed, o.order ? "ok" : "DIFFERS");
      std::fflush(stdout);
    }
  }
  return 0;
}
