#include "watch_record.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <sys/socket.h>

#include "common/text.h"

namespace nb::clipboard {
namespace {

constexpr std::array<std::pair<RecordKind, std::string_view>, 5> kKindNames = {{
    {RecordKind::Text, "text"},
    {RecordKind::TooLarge, "large"},
    {RecordKind::TimedOut, "late"},
    {RecordKind::Failed, "failed"},
    {RecordKind::Handed, "handed"},
}};

// What the parser keeps of its buffer's room between records.
constexpr std::size_t kKeptRoom = std::size_t{1} << 20;

// Longer than any header the watch writes.
constexpr std::size_t kMaxHeader = 32;

std::string_view kind_name(RecordKind kind) {
  for (auto& [k, name] : kKindNames)
    if (k == kind) return name;
  return "failed";
}

std::optional<RecordKind> kind_of(std::string_view name) {
  for (auto& [k, n] : kKindNames)
    if (n == name) return k;
  return std::nullopt;
}

}  // namespace

bool hand_on(int socket_fd, int content_fd, std::string_view offer) {
  const std::string record = frame_record(RecordKind::Handed, offer.substr(0, kMaxOfferText));
  iovec iov{const_cast<char*>(record.data()), record.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &content_fd, sizeof(int));
  // The descriptor goes with the first byte; the rest follows as plain bytes.
  std::size_t sent = 0;
  while (sent < record.size()) {
    const ssize_t n = sent == 0 ? ::sendmsg(socket_fd, &msg, MSG_NOSIGNAL)
                                : ::send(socket_fd, record.data() + sent, record.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string describe_offer(const OfferFacts& facts) {
  std::string out;
  for (const auto& type : facts.types) {
    if (type.empty() || type.find('\n') != std::string::npos) continue;
    out += type;
    out += '\n';
  }
  if (facts.hint) {
    out += '\n';
    out += facts.hint->substr(0, kMaxHint);
  }
  return out.substr(0, kMaxOfferText);
}

bool is_secret_hint(std::string_view value) { return text::trim_unicode(value) == "secret"; }

OfferFacts read_offer(std::string_view text) {
  OfferFacts facts;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == 0) {
      facts.hint = std::string(text.substr(1, kMaxHint));
      break;
    }
    facts.types.emplace_back(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return facts;
}

std::string record_header(RecordKind kind, std::size_t size) {
  return std::string(kind_name(kind)) + ' ' + std::to_string(size) + '\n';
}

std::string frame_record(RecordKind kind, std::string_view content) {
  std::string out = record_header(kind, content.size());
  out.append(content);
  out.append(kRecordEnd);
  return out;
}

std::expected<std::optional<WatchRecord>, std::string> RecordParser::next() {
  const std::size_t nl = buffer_.find('\n');
  if (nl == std::string::npos) {
    if (buffer_.size() > kMaxHeader) return std::unexpected("a record header without its end");
    return std::nullopt;
  }
  if (nl > kMaxHeader) return std::unexpected("a record header without its end");
  const std::string_view header(buffer_.data(), nl);
  const std::size_t space = header.find(' ');
  const auto kind = kind_of(header.substr(0, space));
  std::size_t size = 0;
  const std::string_view digits = space == std::string_view::npos ? std::string_view() : header.substr(space + 1);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (!kind || digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return std::unexpected("not a clipboard record: \"" + std::string(header) + "\"");
  if (size > (*kind == RecordKind::Text ? max_content_ : *kind == RecordKind::Handed ? kMaxOfferText : 0))
    return std::unexpected("a clipboard record of " + std::to_string(size) + " bytes");
  const std::size_t whole = nl + 1 + size + kRecordEnd.size();
  if (buffer_.size() < whole) {
    buffer_.reserve(whole);
    return std::nullopt;
  }
  if (std::string_view(buffer_).substr(whole - kRecordEnd.size(), kRecordEnd.size()) != kRecordEnd)
    return std::unexpected("a clipboard record without its end");
  WatchRecord record{*kind, buffer_.substr(nl + 1, size)};
  buffer_.erase(0, whole);
  // The room a large record took is given back, not kept for the life of the watch.
  if (buffer_.capacity() > kKeptRoom && buffer_.size() < kKeptRoom) buffer_.shrink_to_fit();
  return record;
}

}  // namespace nb::clipboard
