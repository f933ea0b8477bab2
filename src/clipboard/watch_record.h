#pragma once
// The records the Wayland watch writes, one per clipboard change.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The watch writes one record per change to the monitor: a header line
// "<kind> <size>\n", `size` bytes of content, then "\n". So each copy arrives
// whole and alone, whatever its lines.
namespace nb::clipboard {

// Largest copied text the monitor takes; a larger copy is said, not reported.
inline constexpr std::size_t kMaxWatchedText = std::size_t{64} << 20;

// Name of the helper program, found next to the program's executable.
inline constexpr const char* kRecordHelperName = "nembrook-clipboard-record";

enum class RecordKind {
  Text,      // the whole content
  TooLarge,  // more than the size bound; no content
  TimedOut,  // the owner did not finish sending within the time limit; no content
  Failed,    // standard input could not be read; no content
  Handed,    // the watch handed the content's pipe on (below); the content tells of the offer
};

// The watch does not wait for the owner to send the content: it passes the
// read end of the pipe the owner writes to with a Handed record (SCM_RIGHTS,
// on the record's first byte) and goes on to the next change. The monitor
// reads the content itself. The record's content describes the offer the
// content comes from (`describe_offer`): later the clipboard may hold another
// copy.
bool hand_on(int socket_fd, int content_fd, std::string_view offer);

// The type password managers add to a copy, with the content "secret", so
// that clipboard tools leave it alone.
inline constexpr const char* kPasswordHintType = "x-kde-passwordManagerHint";

// What the watch learnt of an offer: its types in order, and the content of
// the password managers' hint when it offers one.
struct OfferFacts {
  std::vector<std::string> types;
  std::optional<std::string> hint;
};
// Bounds of a Handed record's content, and of the hint kept in it.
inline constexpr std::size_t kMaxOfferText = std::size_t{64} << 10;
inline constexpr std::size_t kMaxHint = 256;
// One type a line; then, with a hint, an empty line and the hint.
std::string describe_offer(const OfferFacts& facts);
OfferFacts read_offer(std::string_view text);
// Whether `value`, the content of the password managers' hint type, marks the copy secret.
bool is_secret_hint(std::string_view value);

struct WatchRecord {
  RecordKind kind = RecordKind::Text;
  std::string content;
};

// The header line of a record with `size` bytes of content, and what ends it.
std::string record_header(RecordKind kind, std::size_t size);
inline constexpr std::string_view kRecordEnd = "\n";
// The bytes of one whole record.
std::string frame_record(RecordKind kind, std::string_view content);

// Cuts the watch's output into records, holding at most one record's bytes.
class RecordParser {
 public:
  explicit RecordParser(std::size_t max_content = kMaxWatchedText) : max_content_(max_content) {}
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole record; nothing while more bytes are needed; an error text
  // when the output is not a record stream (then nothing more can be read).
  std::expected<std::optional<WatchRecord>, std::string> next();
  // Whether bytes of a further record are already here.
  bool has_more() const { return !buffer_.empty(); }

 private:
  std::size_t max_content_;
  std::string buffer_;
};

}  // namespace nb::clipboard
