// The clipboard record helper, next to the program's executable.
//
//   nembrook-clipboard-record --watch
//     The Wayland watch (data_control_watch.h): the monitor runs it with a
//     Unix socket as its standard output.
//   nembrook-clipboard-record MAX_BYTES TIME_LIMIT_MS
//     Writes its standard input to standard output as one record
//     (watch_record.h), at most MAX_BYTES of it within the time limit.
#include <cerrno>
#include <csignal>
#include <charconv>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "data_control_watch.h"
#include "watch_record.h"

namespace {

using Clock = std::chrono::steady_clock;
using nb::clipboard::RecordKind;

bool parse_number(const char* text, std::size_t& out) {
  const std::string_view s(text);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

int left_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Reads standard input to its end, keeping at most `max` bytes.
RecordKind read_input(std::string& content, std::size_t max, Clock::time_point deadline) {
  bool over = false;
  char buf[65536];
  for (;;) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int rc = ::poll(&p, 1, left_ms(deadline));
    if (rc == 0) return over ? RecordKind::TooLarge : RecordKind::TimedOut;
    if (rc < 0) {
      if (errno == EINTR) continue;
      return RecordKind::Failed;
    }
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0) return over ? RecordKind::TooLarge : RecordKind::Text;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return RecordKind::Failed;
    }
    // Past the bound the rest is still read (and dropped), so the owner can
    // finish its transfer, until the time limit.
    if (over || content.size() + static_cast<std::size_t>(n) > max) {
      over = true;
      content.clear();
      continue;
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
}

bool write_all(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--watch") return nb::clipboard::run_data_control_watch();
  std::size_t max = 0;
  std::size_t limit_ms = 0;
  if (argc != 3 || !parse_number(argv[1], max) || !parse_number(argv[2], limit_ms)) {
    static constexpr char kUsage[] =
        "usage: nembrook-clipboard-record --watch\n       nembrook-clipboard-record MAX_BYTES TIME_LIMIT_MS\n";
    (void)!::write(STDERR_FILENO, kUsage, sizeof kUsage - 1);
    return 2;
  }
  // A closed output is seen as EPIPE below, not as a signal.
  ::signal(SIGPIPE, SIG_IGN);
  const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
  std::string content;
  const RecordKind kind = read_input(content, max, deadline);
  if (kind != RecordKind::Text) content.clear();
  const bool written = write_all(nb::clipboard::record_header(kind, content.size())) && write_all(content) &&
                       write_all(nb::clipboard::kRecordEnd);
  return written ? 0 : 1;
}
