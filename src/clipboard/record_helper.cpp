// The record helper: run by `wl-paste --watch` once per clipboard change, with
// the new content on standard input. Writes that content to standard output as
// one record (watch_record.h), so the monitor reading the watch's output can
// tell where each copy ends.
//
//   nembrook-clipboard-record MAX_BYTES TIME_LIMIT_MS
//
// wl-paste waits for it before it looks at the next change, so it does little:
// when its output is a Unix socket it lists the offer's types (and reads the
// password managers' hint when there is one) with wl-paste, at once, before a
// later copy can take the clipboard; then it hands its input on there instead
// of reading it, and wl-paste goes on to the next change.
#include <cerrno>
#include <csignal>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>
#include <string>
#include <string_view>
#include <unistd.h>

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

// What `argv` writes on its standard output within `deadline`, at most `max`
// bytes; nothing when it fails or is too slow (it is killed then).
std::optional<std::string> output_of(std::vector<const char*> argv, std::size_t max, Clock::time_point deadline) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, p[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(p[1]);
  if (rc != 0) {
    ::close(p[0]);
    return std::nullopt;
  }
  std::string out;
  bool ok = true;
  char buf[4096];
  for (;;) {
    pollfd pf{p[0], POLLIN, 0};
    const int n = ::poll(&pf, 1, left_ms(deadline));
    if (n == 0) {
      ok = false;
      break;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    const ssize_t got = ::read(p[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (out.size() < max) out.append(buf, std::min(static_cast<std::size_t>(got), max - out.size()));
  }
  ::close(p[0]);
  if (!ok) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// The types of the offer that holds the clipboard now, and its hint.
nb::clipboard::OfferFacts current_offer(Clock::time_point deadline) {
  nb::clipboard::OfferFacts facts;
  auto listed = output_of({"wl-paste", "--list-types"}, nb::clipboard::kMaxOfferText, deadline);
  if (!listed) return facts;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view type = rest.substr(0, nl);
    if (!type.empty()) facts.types.emplace_back(type);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  const std::string hint_type = nb::clipboard::kPasswordHintType;
  for (const auto& type : facts.types) {
    if (type != hint_type) continue;
    // An owner that does not answer for its hint is taken at its word.
    facts.hint = output_of({"wl-paste", "--type", hint_type.c_str(), "--no-newline"}, nb::clipboard::kMaxHint, deadline)
                     .value_or("secret");
  }
  return facts;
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
  std::size_t max = 0;
  std::size_t limit_ms = 0;
  if (argc != 3 || !parse_number(argv[1], max) || !parse_number(argv[2], limit_ms)) {
    static constexpr char kUsage[] = "usage: nembrook-clipboard-record MAX_BYTES TIME_LIMIT_MS\n";
    (void)!::write(STDERR_FILENO, kUsage, sizeof kUsage - 1);
    return 2;
  }
  // A closed output is seen as EPIPE below, not as a signal.
  ::signal(SIGPIPE, SIG_IGN);
  const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
  int type = 0;
  socklen_t type_size = sizeof type;
  const bool socket_out = ::getsockopt(STDOUT_FILENO, SOL_SOCKET, SO_TYPE, &type, &type_size) == 0;
  if (socket_out) {
    if (nb::clipboard::hand_on(STDOUT_FILENO, STDIN_FILENO, nb::clipboard::describe_offer(current_offer(deadline))))
      return 0;
    if (errno == EPIPE || errno == ECONNRESET) {
      if (::getppid() > 1) ::kill(::getppid(), SIGTERM);
      return 1;
    }
  }
  std::string content;
  const RecordKind kind = read_input(content, max, deadline);
  if (kind != RecordKind::Text) content.clear();
  const bool written = write_all(nb::clipboard::record_header(kind, content.size())) && write_all(content) &&
                       write_all(nb::clipboard::kRecordEnd);
  // Nobody reads the watch any more (the program has gone): end the watch
  // that runs this helper rather than leave it watching for ever.
  if (!written && errno == EPIPE && ::getppid() > 1) ::kill(::getppid(), SIGTERM);
  return written ? 0 : 1;
}
