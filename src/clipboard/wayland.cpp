#include <algorithm>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/socket.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child.h"
#include "common/fd.h"
#include "common/logging.h"
#include "road.h"
#include "transfer.h"
#include "utf8.h"
#include "watch_record.h"

namespace nb::clipboard {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxMessage = 1024;

// A watch child that ends this soon without a record, this many times in a
// row, cannot watch here (a compositor without data-control).
constexpr auto kQuickEnd = std::chrono::seconds(1);
constexpr int kQuickEndsToGiveUp = 3;

// The helper's watch hands each change of the clipboard's text on with the
// types of the offer it came from. Offers without text (images only) and a
// cleared clipboard start nothing.
std::vector<std::string> watch_argv(const std::string& helper) { return {helper, "--watch"}; }

// The record helper next to this program's executable.
std::expected<std::string, std::string> record_helper() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find this program's folder: " + ec.message());
  const auto helper = exe.parent_path() / kRecordHelperName;
  if (::access(helper.c_str(), X_OK) != 0) return std::unexpected(helper.string() + ": " + os_error_text(errno));
  return helper.string();
}

enum class WatchEnd { Ended, Stopped };

struct WatchRun {
  WatchEnd end = WatchEnd::Ended;
  bool had_record = false;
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

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// The file list of the copy whose text is `text` and whose offer lists
// `types`. A record read as text/uri-list is that list, from the change's own
// offer. Otherwise the tools see the clipboard as it is now, so their answers
// count only while it still holds that copy: not once a later change is
// waiting in the watch's output, nor when the text read after them is another.
std::string file_list_of(const std::string& text, const std::vector<std::string>& types, const std::string& text_type,
                         const std::function<bool()>& later_change) {
  if (text_type == "text/uri-list") return text;
  if (later_change()) return {};
  if (std::find(types.begin(), types.end(), "text/uri-list") == types.end()) return {};
  std::string list = query_uri_list(DisplayServer::Wayland);
  if (list.empty() || later_change()) return {};
  auto now = wl_paste_read_type(text_type);
  return now && *now == text ? list : std::string();
}

// The record is the offer's content in the type the watch read
// (`watched_text_type`). It is the copy's text when that is a plain text type;
// copied files with no text beside them are a text/uri-list (the list stands
// for the copy); any other (HTML only, say) is no text item. `text_type` is
// the type the record was read in.
std::optional<std::string> plain_text_of(std::string record, const std::vector<std::string>& types,
                                         std::string& text_type) {
  text_type = "text/plain;charset=utf-8";
  // A record that came without its offer's types is taken as it is.
  if (types.empty()) return record;
  const auto read_in = watched_text_type(types);
  if (!read_in || (!choose_text_type(types) && *read_in != "text/uri-list")) return std::nullopt;
  text_type = *read_in;
  return record;
}

// A change whose content the watch handed on: read here, whole, within the
// tool limit and the size bound.
struct Transfer {
  WatchRecord record;
  OfferFacts offer;  // as the watch saw it at the change
  bool secret = false;
  Fd fd;
  Clock::time_point deadline;
  bool over = false;
  Transfer(WatchRecord r, Clock::time_point d) : record(std::move(r)), deadline(d) {}
  Transfer(Transfer&& o) noexcept
      : record(std::move(o.record)),
        offer(std::move(o.offer)),
        secret(o.secret),
        fd(o.fd.release()),
        deadline(o.deadline),
        over(o.over) {}
  bool complete() const { return fd.fd < 0; }
  // Reads what is there; false once nothing more can come.
  void read_some(char* buf, std::size_t size) {
    for (;;) {
      const ssize_t n = ::read(fd.fd, buf, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n <= 0) {
        record.kind = n < 0 ? RecordKind::Failed : over ? RecordKind::TooLarge : RecordKind::Text;
        break;
      }
      // Past the bound the rest is still read (and dropped), so the owner can finish.
      if (over || record.content.size() + static_cast<std::size_t>(n) > kMaxWatchedText) {
        over = true;
        record.content.clear();
        record.content.shrink_to_fit();
        continue;
      }
      record.content.append(buf, static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < size) return;
    }
    if (record.kind != RecordKind::Text) record.content.clear();
    fd.reset();
  }
  void give_up() {
    record.kind = over ? RecordKind::TooLarge : RecordKind::TimedOut;
    record.content.clear();
    fd.reset();
  }
};

// Copies whose content is still coming; more at once are dropped (and said).
constexpr std::size_t kMaxTransfers = 32;

// Receives from the watch's socket: bytes, and the descriptors handed on with them.
ssize_t receive(int fd, char* buf, std::size_t size, std::deque<Fd>& handed) {
  iovec iov{buf, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 64)];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
  if (n < 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t k = 0; k < count; ++k) {
      int got;
      std::memcpy(&got, CMSG_DATA(c) + k * sizeof(int), sizeof(int));
      handed.emplace_back(got);
    }
  }
  return n;
}

WatchRun watch_child(Road& road, PipedChild child) {
  auto logger = log::get(log::kClipboardWayland);
  const auto started = Clock::now();
  WatchRun run;
  RecordParser parser;
  char buf[65536];
  bool done = false;
  bool eof = false;
  std::deque<Fd> handed;
  // Changes in the order the watch saw them; the first is reported first.
  std::deque<Transfer> changes;
  const auto later_change = [&] { return !changes.empty() || parser.has_more() || readable(child.out_fd); };

  // One change: gate it, then report it. False: leave the child.
  auto on_record = [&](Transfer change) -> bool {
    WatchRecord& record = change.record;
    run.had_record = true;
    if (!road.listening()) {
      ::kill(child.pid, SIGKILL);
      return false;
    }
    if (change.secret) {
      logger->debug("A copy its owner marks secret was passed over");
      return true;
    }
    switch (record.kind) {
      case RecordKind::Text: {
        // Content that is not text is dropped, as a failed read is.
        if (validate_utf8(record.content)) break;
        const auto& types = change.offer.types;
        std::string text_type;
        auto text = plain_text_of(std::move(record.content), types, text_type);
        if (!text) break;
        road.offer(
            std::move(*text), [&] { return file_list_of(*text, types, text_type, later_change); },
            log::kClipboardWayland);
        break;
      }
      case RecordKind::TooLarge:
        logger->warn("A copied text larger than {} MiB was not reported", kMaxWatchedText >> 20);
        break;
      case RecordKind::TimedOut:
        logger->warn("A copied text was not reported: its owner did not send it within {} s",
                     kToolLimit.count() / 1000);
        break;
      case RecordKind::Handed:
      case RecordKind::Failed: break;
    }
    return true;
  };

  // A parsed record joins the changes; a handed one takes its descriptor.
  auto queue = [&](WatchRecord record) {
    Transfer t(std::move(record), Clock::now() + kToolLimit);
    if (t.record.kind == RecordKind::Handed) {
      t.offer = read_offer(t.record.content);
      t.record.content.clear();
      t.record.kind = RecordKind::Failed;
      // A secret copy is not read at all: its descriptor is closed unread.
      t.secret = t.offer.hint && is_secret_hint(*t.offer.hint);
      if (!handed.empty()) {
        if (!t.secret && changes.size() < kMaxTransfers) {
          t.fd.fd = handed.front().release();
          (void)::fcntl(t.fd.fd, F_SETFL, ::fcntl(t.fd.fd, F_GETFL) | O_NONBLOCK);
        } else if (!t.secret) {
          logger->warn("A copied text was not reported: {} copies were still arriving", kMaxTransfers);
        }
        handed.pop_front();
      }
    }
    changes.push_back(std::move(t));
  };

  // Reports the changes at the front whose content is all here.
  auto deliver = [&] {
    while (!done && !changes.empty() && changes.front().complete()) {
      Transfer change = std::move(changes.front());
      changes.pop_front();
      if (!on_record(std::move(change))) done = true;
    }
  };

  while (!done) {
    Transfer* front = changes.empty() ? nullptr : &changes.front();
    pollfd fds[4] = {{child.out_fd, POLLIN, 0},
                     {road.stop_fd(), POLLIN, 0},
                     {child.err_fd, POLLIN, 0},
                     {front ? front->fd.fd : -1, POLLIN, 0}};
    int timeout = -1;
    if (front) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(front->deadline - Clock::now()).count();
      timeout = left <= 0 ? 0 : static_cast<int>(left);
    }
    if (::poll(fds, 4, timeout) < 0 && errno != EINTR) break;
    if (road.stopped()) {
      ::kill(child.pid, SIGKILL);
      run.end = WatchEnd::Stopped;
      break;
    }
    if (child.err_fd >= 0 && fds[2].revents != 0) {
      ssize_t n = ::read(child.err_fd, buf, sizeof buf);
      if (n > 0) {
        keep_message(run.message, {buf, static_cast<std::size_t>(n)});
      } else if (n == 0 || errno != EINTR) {
        ::close(child.err_fd);
        child.err_fd = -1;
      }
    }
    if (front) {
      if (fds[3].revents != 0) front->read_some(buf, sizeof buf);
      else if (Clock::now() >= front->deadline) front->give_up();
      deliver();
      if (done) break;
    }
    if (fds[0].revents == 0) continue;
    ssize_t n = receive(child.out_fd, buf, sizeof buf, handed);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      int err = errno;
      if (road.listening()) logger->error("Error reading the clipboard watch's output: {}", os_error_text(err));
      ::kill(child.pid, SIGKILL);
      break;
    }
    // The end of the output; a record cut short by it is no copy.
    if (n == 0) {
      eof = true;
      break;
    }
    parser.feed({buf, static_cast<std::size_t>(n)});
    while (!done) {
      auto record = parser.next();
      if (!record) {
        if (road.listening()) logger->error("Error reading the clipboard watch's output: {}", record.error());
        ::kill(child.pid, SIGKILL);
        done = true;
      } else if (!*record) {
        break;
      } else {
        queue(std::move(**record));
      }
    }
    deliver();
  }
  // Changes still coming when the watch ends are finished first, each within its limit.
  while (eof && !done && !changes.empty()) {
    Transfer& front = changes.front();
    if (!front.complete()) {
      pollfd fds[2] = {{front.fd.fd, POLLIN, 0}, {road.stop_fd(), POLLIN, 0}};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(front.deadline - Clock::now()).count();
      if (::poll(fds, 2, left <= 0 ? 0 : static_cast<int>(left)) < 0 && errno != EINTR) break;
      if (road.stopped()) break;
      if (fds[0].revents != 0) front.read_some(buf, sizeof buf);
      else if (Clock::now() >= front.deadline) front.give_up();
    }
    deliver();
  }
  ::close(child.out_fd);
  if (child.err_fd >= 0) {
    if (eof) drain_message(child.err_fd, run.message);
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

TextResult wayland_whole_text() { return read_whole_text(DisplayServer::Wayland); }

// The compositor cannot watch: the X11 clipboard when an X server (such as
// Xwayland, kept in step with the Wayland clipboard) is on DISPLAY, else polling.
// Writes take the X11 road with the watch.
void fall_back(Road& road, const WatchRun& last) {
  auto logger = log::get(log::kClipboardWayland);
  const char* display = std::getenv("DISPLAY");
  std::string why;
  auto x11 = display && *display ? set_up_x11_watch(why) : nullptr;
  logger->warn("The clipboard watch is not supported by this compositor: {}. {}", describe_end(last),
               x11 ? "Watching the X11 clipboard instead." : "Falling back to polling.");
  if (x11) {
    write_wayland_through_x11();
    run_x11_watch(
        road, *x11, [] { return read_whole_text(DisplayServer::Unknown); }, log::kClipboardWayland);
    return;
  }
  road.poll_forever(wayland_whole_text, DisplayServer::Wayland, log::kClipboardWayland);
}

}  // namespace

void run_wayland_road(Road& road) {
  log::get(log::kClipboard)->info("Starting Wayland clipboard monitor");
  auto logger = log::get(log::kClipboardWayland);
  int quick_ends = 0;
  auto helper = record_helper();
  if (!helper) {
    logger->error("Cannot watch the clipboard without its record helper: {}. Falling back to polling.", helper.error());
    road.poll_forever(wayland_whole_text, DisplayServer::Wayland, log::kClipboardWayland);
    return;
  }
  while (road.wait_until_listening()) {
    // In a session of its own: the watch must not wait for CPU behind this
    // program's own work (the web view drawing the last copy, say).
    auto child = spawn_piped(watch_argv(*helper), true);
    if (!child) {
      logger->error("Failed to start the clipboard watch: {}.", child.error());
      road.poll_forever(wayland_whole_text, DisplayServer::Wayland, log::kClipboardWayland);
      return;
    }
    logger->info("Wayland clipboard monitor started (data-control watch)");
    WatchRun run = watch_child(road, *child);
    if (run.end == WatchEnd::Stopped) return;
    // A child that worked for a while is restarted as usual.
    quick_ends = !run.had_record && run.lived < kQuickEnd ? quick_ends + 1 : 0;
    if (quick_ends >= kQuickEndsToGiveUp) {
      fall_back(road, run);
      return;
    }
    if (!road.sleep(road.timings().restart_pause)) return;
  }
}

}  // namespace nb::clipboard
