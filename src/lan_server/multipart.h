#pragma once
// Streaming reader of the multipart bodies peers upload.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nb::lan {

// Headers of one multipart/form-data part that matter here.
struct PartHeaders {
  std::optional<std::string> name;      // Content-Disposition name
  std::optional<std::string> filename;  // Content-Disposition filename
  std::optional<std::string> content_type;
};

// Incremental multipart/form-data reader. The caller writes body bytes straight into the
// reader's buffer (prepare/commit) and pulls events; memory stays bounded whatever a part's size.
class MultipartReader {
 public:
  enum class Kind { NeedMore, PartBegin, Data, PartEnd, Done, Error };
  struct Event {
    Kind kind;
    std::string_view data;  // Kind::Data: valid until the next prepare()
  };

  explicit MultipartReader(std::string boundary);

  std::span<char> prepare(std::size_t n);
  void commit(std::size_t n);
  // The body ended (or broke); events after the buffered bytes end in Done or Error.
  void end_of_input();

  Event next();
  const PartHeaders& part() const { return part_; }
  const std::string& error() const { return error_; }
  std::size_t buffer_capacity() const { return buf_.capacity(); }

  static constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

 private:
  enum class State { Preamble, AfterBoundary, Headers, Body, Done, Error };
  Event fail(std::string why);
  std::string_view avail() const { return {buf_.data() + begin_, end_ - begin_}; }
  bool parse_header_line(std::string_view line);

  std::string dash_boundary_;  // "--" boundary
  std::string delimiter_;      // CRLF "--" boundary
  std::vector<char> buf_;
  std::size_t begin_ = 0, end_ = 0;
  bool eof_ = false;
  State state_ = State::Preamble;
  std::size_t header_bytes_ = 0;
  bool pending_end_ = false;  // a part's data ended; PartEnd not yet reported
  PartHeaders part_;
  std::string error_;
};

// Charset-aware text of a part: a byte-order mark picks UTF-8 or UTF-16, else the charset
// named (UTF-8 when none or unknown); malformed sequences become U+FFFD.
std::string decode_part_text(std::string_view bytes, const std::optional<std::string>& content_type);

// Containers nested deeper than this make a peer's JSON unreadable: the values are copied and
// written out recursively further on, so depth must be bounded where they come in.
inline constexpr int kMaxPeerJsonDepth = 64;

// The JSON value of a "metadata" part, or none when the text is not valid JSON or nests deeper
// than kMaxPeerJsonDepth. Neither check recurses.
std::optional<nlohmann::json> read_metadata_json(std::string_view text);

}  // namespace nb::lan
