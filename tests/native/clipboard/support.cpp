/*
 * Test support for the clipboard tests: it starts and stops child processes (Xvfb, sway, helper
 * scripts), fakes the app's event sink, and stands in for clipboard owners on X11. Several helpers
 * change process-wide environment variables in their constructors and put them back in their
 * destructors: DISPLAY, PATH, WAYLAND_DISPLAY and XDG_RUNTIME_DIR. Objects that touch the same
 * variable should therefore end in reverse order of creation. Child owns one pid. Reassigning it
 * stops the old process first, and stop is what reaps it. Most waits here poll against a
 * steady-clock deadline rather than block.
 */
#include "support.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <cstdio>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "common/logging.h"

// Used as the default environment for spawn, so children inherit this process's current variables
// unless an explicit envp is given.
extern char** environ;

namespace nbtest {
namespace {

// The child's stdin is /dev/null and its stdout is appended to out_file, with stderr a copy of
// stdout. The pairs in `dups` are applied last, so they can put an inherited descriptor at a fixed
// number such as 3. Returns -1 when posix_spawnp fails.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::pair<int, int>>& dups = {},
            const std::string& out_file = "/dev/null", char** envp = environ) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // dup2 clears close-on-exec on the target, so a pipe end opened O_CLOEXEC still reaches the
  // child at `to`.
  for (auto [from, to] : dups) posix_spawn_file_actions_adddup2(&fa, from, to);
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Keeps the difference between an empty variable and an absent one when restoring.
void set_env(const char* name, const std::string& value, bool present) {
  if (present) setenv(name, value.c_str(), 1);
  else unsetenv(name);
}

// With only_if_exists 0 the atom is created if new. A failed request yields XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
  auto reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.c_str()), nullptr);
  xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return a;
}

}  // namespace

void FakeApp::emit(const std::string& event, const nlohmann::json& payload) {
  // The throw comes before the lock, so a failing emit records nothing and wakes no waiter.
  if (!fail_with.empty()) throw std::runtime_error(fail_with);
  std::lock_guard lock(m_);
  events_.push_back({event, payload, std::chrono::steady_clock::now()});
  cv_.notify_all();
}

// Counts all events ever recorded, not new ones since the call. It is true at once when n events
// are already in.
bool FakeApp::wait_for(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
}

std::vector<Event> FakeApp::events() {
  std::lock_guard lock(m_);
  return events_;
}

std::vector<std::string> FakeApp::contents() {
  std::vector<std::string> out;
  for (auto& e : events()) out.push_back(e.payload.value("content", std::string("<none>")));
  return out;
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "nb-clip-XXXXXX").string();
  // mkdtemp fills the XXXXXX in place inside tmpl's buffer. Failure aborts the whole test run.
  if (!mkdtemp(tmpl.data())) std::abort();
  path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_script(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body + "\n");
  // The script is executable by owner and group only, which is enough for the test process that
  // runs it.
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Each real tool is linked from the first PATH entry where it is executable. After that, PATH
// holds only the sandbox directory, so a tool that is not found is simply absent. A tool named
// twice makes create_symlink throw, because the link already exists.
PathSandbox::PathSandbox(const std::vector<std::string>& real_tools) {
  const char* old = std::getenv("PATH");
  old_path_ = old ? old : "/usr/bin:/bin";
  for (auto& tool : real_tools) {
    std::stringstream ss(old_path_);
    std::string d;
    while (std::getline(ss, d, ':')) {
      fs::path cand = fs::path(d) / tool;
      if (access(cand.c_str(), X_OK) == 0) {
        fs::create_symlink(cand, dir_ / tool);
        break;
      }
    }
  }
  setenv("PATH", dir_.path.c_str(), 1);
}

PathSandbox::~PathSandbox() { setenv("PATH", old_path_.c_str(), 1); }

void PathSandbox::add_script(const std::string& name, const std::string& body) {
  // The scripts run with the sandboxed PATH, so they call helpers by full path.
  write_script(dir_ / name, "PATH=/usr/bin:/bin\n" + body);
}

// Stops this object's own child before taking the other's pid. Self-assignment changes nothing.
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    stop();
    pid_ = o.pid_;
    o.pid_ = -1;
  }
  return *this;
}

// Sends SIGTERM and polls every 5ms for up to 2s, then sends SIGKILL and waits blocking. pid_ is
// cleared, so a second stop does nothing.
void Child::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // A server still starting up may not act on SIGTERM yet.
  auto deadline = std::chrono::steady_clock::now() + 2s;
  int st;
  for (;;) {
    pid_t r = waitpid(pid_, &st, WNOHANG);
    // r == 0 means still running. Any error other than EINTR (for example, no such child) ends the
    // wait.
    if (r == pid_ || (r < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {}
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  pid_ = -1;
}

// Xvfb's -displayfd 3 makes it choose a free display and write its number and a newline to fd 3.
// That descriptor is the pipe's write end, dup'ed by spawn.
XServer::XServer(const std::vector<std::string>& extra_args) {
  const char* old = std::getenv("DISPLAY");
  had_display_ = old != nullptr;
  old_display_ = old ? old : "";
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return;
  std::vector<std::string> argv = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  pid_t pid = spawn(argv, {{p[1], 3}});
  // The parent's copy of the write end must close so that read sees end-of-file if Xvfb dies
  // before writing.
  close(p[1]);
  if (pid < 0) {
    close(p[0]);
    return;
  }
  proc_ = Child(pid);
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // For example, reading "99\n" gives DISPLAY ":99". Partial reads are joined until the newline,
  // for up to 10s.
  while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
    pollfd pfd{p[0], POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0) continue;
    char buf[32];
    ssize_t n = read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  close(p[0]);
  // Without a full number the server is stopped and DISPLAY is left as it was.
  if (number.find('\n') == std::string::npos) {
    proc_.stop();
    return;
  }
  display_ = ":" + number.substr(0, number.find('\n'));
  setenv("DISPLAY", display_.c_str(), 1);
}

XServer::~XServer() {
  // Background xclip owners lose their server and end with it.
  proc_.stop();
  // Puts back the earlier DISPLAY, or unsets it if there was none.
  set_env("DISPLAY", old_display_, had_display_);
}

// `data` maps each offered target atom to its bytes. TARGETS requests that come before busy_until
// wait in `held`. short_given counts the truncated answers given so far, across all targets.
struct SelectionOwner::Impl {
  xcb_connection_t* c = nullptr;
  xcb_window_t win = 0;
  int stop_fd = -1;
  std::map<xcb_atom_t, std::string> data;
  xcb_atom_t targets_atom = 0;
  xcb_atom_t clipboard = 0;
  OwnerPace pace;
  std::chrono::steady_clock::time_point busy_until;
  std::vector<xcb_selection_request_event_t> held;  // TARGETS requests not answered yet
  int short_given = 0;
};

// Claims CLIPBOARD on a 1x1 input-only window of a new connection to DISPLAY. TARGETS replies are
// delayed until pace.targets_after from now.
SelectionOwner::SelectionOwner(std::map<std::string, std::string> targets, OwnerPace pace)
    : impl_(std::make_unique<Impl>()) {
  auto& d = *impl_;
  d.pace = pace;
  d.busy_until = std::chrono::steady_clock::now() + pace.targets_after;
  d.c = xcb_connect(nullptr, nullptr);
  d.stop_fd = eventfd(0, EFD_CLOEXEC);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(d.c)).data;
  d.win = xcb_generate_id(d.c);
  xcb_create_window(d.c, XCB_COPY_FROM_PARENT, d.win, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  d.clipboard = atom(d.c, "CLIPBOARD");
  d.targets_atom = atom(d.c, "TARGETS");
  for (auto& [name, bytes] : targets) d.data[atom(d.c, name)] = bytes;
  xcb_set_selection_owner(d.c, d.win, d.clipboard, XCB_CURRENT_TIME);
  std::free(xcb_get_input_focus_reply(d.c, xcb_get_input_focus(d.c), nullptr));  // round trip: owner is set
  // The thread starts only after the ownership round trip, so serve never sees requests from
  // before the claim.
  thread_ = std::thread([this] { serve(); });
}

SelectionOwner::~SelectionOwner() {
  std::uint64_t one = 1;
  (void)!write(impl_->stop_fd, &one, sizeof one);
  thread_.join();
  xcb_disconnect(impl_->c);
  close(impl_->stop_fd);
}

void SelectionOwner::serve() {
  auto& d = *impl_;
  int xfd = xcb_get_file_descriptor(d.c);
  const auto answer = [&](const xcb_selection_request_event_t& req) {
    // A requestor that names no property gets the reply in a property named after the target,
    // which is the old ICCCM convention.
    xcb_atom_t property = req.property ? req.property : req.target;
    if (req.target == d.targets_atom) {
      // TARGETS lists itself first, then the data atoms in ascending atom order, which is the
      // map's order and not the order they were given in.
      std::vector<xcb_atom_t> list = {d.targets_atom};
      for (auto& [a, _] : d.data) list.push_back(a);
      xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, req.requestor, property, XCB_ATOM_ATOM, 32, list.size(),
                          list.data());
    } else if (auto it = d.data.find(req.target); it != d.data.end()) {
      std::string_view bytes = it->second;
      // The first pace.short_answers data replies are cut to 570·k² bytes for the k-th one. With
      // 10000 bytes and short_answers 2, the replies are 570, then 2280, then all 10000.
      if (d.short_given < d.pace.short_answers) {
        ++d.short_given;
        bytes = bytes.substr(0, std::min(bytes.size(), std::size_t{570} * d.short_given * d.short_given));
      }
      xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, req.requestor, property, req.target, 8, bytes.size(),
                          bytes.data());
    } else {
      // An unknown target is refused with a notify whose property is None.
      property = XCB_ATOM_NONE;
    }
    xcb_selection_notify_event_t note{};
    note.response_type = XCB_SELECTION_NOTIFY;
    note.time = req.time;
    note.requestor = req.requestor;
    note.selection = req.selection;
    note.target = req.target;
    note.property = property;
    xcb_send_event(d.c, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&note));
    xcb_flush(d.c);
  };
  for (;;) {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(d.c)) {
      // Masking 0x7F drops the bit that marks events sent by other clients.
      if ((ev->response_type & 0x7F) == XCB_SELECTION_REQUEST) {
        auto* req = reinterpret_cast<xcb_selection_request_event_t*>(ev);
        // Only TARGETS is held while busy. Data targets are answered at once even then.
        if (req->target == d.targets_atom && std::chrono::steady_clock::now() < d.busy_until) d.held.push_back(*req);
        else answer(*req);
      }
      std::free(ev);
    }
    // A broken connection, such as the server going away, ends the thread.
    if (xcb_connection_has_error(d.c)) return;
    int wait = -1;
    if (!d.held.empty()) {
      // Once the delay is over, held requests are answered in their arrival order. The loop then
      // drains events again before it polls.
      if (std::chrono::steady_clock::now() >= d.busy_until) {
        for (auto& req : d.held) answer(req);
        d.held.clear();
        continue;
      }
      // Rounding up keeps poll from waking just before busy_until and spinning.
      wait = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(d.busy_until - std::chrono::steady_clock::now()).count());
    }
    pollfd fds[2] = {{xfd, POLLIN, 0}, {d.stop_fd, POLLIN, 0}};
    poll(fds, 2, wait);
    // The eventfd is never read, so once written it stays readable, and every later poll would
    // return at once.
    if (fds[1].revents) return;
  }
}

// The script writes "owned" to dir_/out once it holds the clipboard. owned_ records whether that
// happened within 20s.
GtkCopy::GtkCopy(const std::string& text, bool secret) {
  const std::string out = (dir_ / "out").string();
  std::vector<std::string> argv = {"/usr/bin/python3", NB_GTK_COPY};
  if (secret) argv.emplace_back("--secret");
  argv.push_back(text);
  proc_ = start(argv, out);
  owned_ = wait_until([&] { return read_file(out).find("owned") != std::string::npos; }, 20s);
}

namespace {

// A new connection that owns CLIPBOARD once this returns; null when there is no display.
xcb_connection_t* take_clipboard() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t win = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_set_selection_owner(c, win, atom(c, "CLIPBOARD"), XCB_CURRENT_TIME);
  // A round trip makes sure the server has handled the ownership claim before the caller goes on.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return c;
}

}  // namespace

// No one ever reads this connection's events, so requests go unanswered.
SilentOwner::SilentOwner() : conn_(take_clipboard()) {}

SilentOwner::~SilentOwner() {
  // Closing the connection destroys its window, and so drops its clipboard ownership.
  if (conn_) xcb_disconnect(static_cast<xcb_connection_t*>(conn_));
}

void clear_x11_clipboard() {
  // The previous owner got SelectionClear; closing drops ownership to None.
  if (xcb_connection_t* c = take_clipboard()) xcb_disconnect(c);
}

// Starts sway headless with the pixman renderer and Xwayland disabled, in a private runtime
// folder. On failure why_not_ says which step failed and ok_ stays false.
WaylandServer::WaylandServer() {
  const bool root = geteuid() == 0;
  // The compositor refuses to run as root, so it runs as nobody then; root
  // clients can still reach its socket.
  if (root && chown(dir_.path.c_str(), 65534, 65534) != 0) {
    why_not_ = "cannot hand the runtime folder to nobody";
    return;
  }
  // After the chown, mode 0700 lets only the owner (nobody when run as root) and root into the
  // folder.
  chmod(dir_.path.c_str(), 0700);
  const fs::path config = dir_ / "config";
  write_file(config, "xwayland disable\n");
  chmod(config.c_str(), 0644);
  const std::string log = (dir_ / "compositor.log").string();

  // sway gets only these variables, not this process's environment. WLR_LIBINPUT_NO_DEVICES lets
  // it start with no input devices.
  std::vector<std::string> env_strings = {
      "PATH=/usr/bin:/bin",    "HOME=" + dir_.path.string(), "XDG_RUNTIME_DIR=" + dir_.path.string(),
      "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",        "WLR_LIBINPUT_NO_DEVICES=1"};
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv;
  if (root) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  argv.insert(argv.end(), {"sway", "-c", config.string()});
  pid_t pid = spawn(argv, {}, "/dev/null", envp.data());
  if (pid < 0) {
    why_not_ = "sway could not be started";
    return;
  }
  proc_ = Child(pid);

  // Ready once the IPC socket exists: it is made after the Wayland globals.
  std::string socket;
  bool ipc = false;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline && !(ipc && !socket.empty())) {
    int st;
    // If sway exited early, it has just been reaped here, so no stop is needed later.
    if (waitpid(pid, &st, WNOHANG) == pid) {
      proc_ = Child();
      why_not_ = "sway exited at start";
      return;
    }
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir_.path, ec)) {
      std::string name = e.path().filename().string();
      // The Wayland socket is a "wayland-N" entry. Its "wayland-N.lock" companion is skipped.
      if (name.starts_with("wayland-") && !name.ends_with(".lock")) socket = name;
      if (name.starts_with("sway-ipc.")) ipc = true;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (socket.empty() || !ipc) {
    why_not_ = "sway did not open its socket";
    proc_.stop();
    return;
  }
  (void)log;
  // Clients in this process now reach sway. DISPLAY is unset so that nothing falls back to X11.
  setenv("XDG_RUNTIME_DIR", dir_.path.c_str(), 1);
  setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
  unsetenv("DISPLAY");
  ok_ = true;
}

WaylandServer::~WaylandServer() {
  proc_.stop();
  unsetenv("WAYLAND_DISPLAY");
}

// One ring buffer of the last 1000 lines is shared by all captured loggers. Its pattern gives
// lines like "warning|<target>|message", which has relies on. Levels drop to trace so that every
// message is kept.
LogCapture::LogCapture(const std::vector<const char*>& targets)
    : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)) {
  sink_->set_pattern("%l|%n|%v");
  for (auto* t : targets) {
    auto logger = nb::log::get(t);
    logger->sinks().push_back(sink_);
    logger->set_level(spdlog::level::trace);
    loggers_.push_back(logger);
  }
}

// Afterwards the loggers stay at err, not at whatever level they had before.
LogCapture::~LogCapture() {
  for (auto& l : loggers_) {
    auto& sinks = l->sinks();
    std::erase(sinks, sink_);
    l->set_level(spdlog::level::err);
  }
}

std::vector<std::string> LogCapture::lines() {
  auto out = sink_->last_formatted();
  // Trailing CR and LF are cut so that callers can match whole lines.
  for (auto& l : out)
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
  return out;
}

// Matches the level and target exactly, and the message only by its start.
bool LogCapture::has(const std::string& level, const std::string& target, const std::string& text_prefix) {
  const std::string head = level + "|" + target + "|" + text_prefix;
  for (auto& l : lines())
    if (l.starts_with(head)) return true;
  return false;
}

bool LogCapture::wait_for(const std::string& level, const std::string& target, const std::string& text_prefix,
                          std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!has(level, target, text_prefix)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Re-reads every 5ms for up to 3s. A read that returns an error counts as not yet, not as failure.
bool settle(const std::function<std::expected<std::string, std::string>()>& read, const std::string& want) {
  auto deadline = std::chrono::steady_clock::now() + 3s;
  for (;;) {
    auto got = read();
    if (got && *got == want) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

// The condition is checked before the first sleep, so one already true returns at once.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

Child start(const std::vector<std::string>& argv, const std::string& out_file) {
  // When spawn fails, the Child holds pid -1 and stop ignores it.
  return Child(spawn(argv, {}, out_file));
}

// Returns the exit status. It returns -1 if the process could not start, was killed by a signal,
// or ran past the limit, and in that last case it is killed and reaped first.
int run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  pid_t pid = spawn(argv);
  if (pid < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int st = 0;
  for (;;) {
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
      return -1;
    }
    std::this_thread::sleep_for(2ms);
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool wl_copy(const std::string& text) {
  TempDir dir;
  write_file(dir / "text", text);
  // The file's path is passed as $0, so the text is never quoted into the shell line. exec makes
  // wl-copy the very process that run waits on.
  return run({"sh", "-c", "exec wl-copy --type 'text/plain;charset=utf-8' < \"$0\"", (dir / "text").string()}) == 0;
}

EnvOverride::EnvOverride(const char* name, const std::string& value) : name_(name) {
  // An absent variable leaves old_ empty, so the destructor unsets it rather than setting it to
  // "".
  if (const char* old = std::getenv(name)) old_ = old;
  setenv(name, value.c_str(), 1);
}

EnvOverride::~EnvOverride() { set_env(name_, old_.value_or(""), old_.has_value()); }

// Each accepted connection is closed at once when `answer` is empty. Otherwise it is sent `answer`
// and kept open until destruction. If bind or listen fails, no thread starts.
ClosingSocket::ClosingSocket(const fs::path& path, std::string answer)
    : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) return;
  thread_ = std::thread([this, answer = std::move(answer)] {
    for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) {
      if (answer.empty()) {
        ::close(c);
        continue;
      }
      (void)!::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      held_.push_back(c);
    }
  });
}

ClosingSocket::~ClosingSocket() {
  ::shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  for (int c : held_) ::close(c);
  ::close(fd_);
}

// Only direct children of this process's threads are found. /proc cmdline separates arguments with
// NULs, so the 8-byte needle matches an argument that starts with --watch.
std::vector<pid_t> watch_children() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::istringstream children(read_file(task.path() / "children"));
    for (pid_t pid; children >> pid;) {
      const std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
      if (cmdline.find("nembrook-clipboard-record") != std::string::npos &&
          cmdline.find(std::string("\0--watch", 8)) != std::string::npos)
        out.push_back(pid);
    }
  }
  return out;
}

}  // namespace nbtest
