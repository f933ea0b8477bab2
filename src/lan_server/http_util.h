#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nb::lan {

inline constexpr std::uint64_t kBodyLimit = 536870912;  // 512 MiB, every route

// One "[LAN] ..." line on standard error, written in one piece, whatever the log filter says.
// Its text is passed through escape_controls: lines carry names and texts from peers.
void lan_line(const std::string& text);

// Text safe for a terminal: C0 and C1 control characters, DEL, backslashes and bytes that are
// not UTF-8 written as \n, \t, \\ or \xNN (C1 as \u0080 to \u009f); all else unchanged.
std::string escape_controls(std::string_view text);

// "Address already in use (os error 98)": the operating system's text and its number.
std::string os_error_text(int err);

// Standard reason phrase, or nullptr for a code without one.
const char* reason_phrase(unsigned code);

// Visible ASCII, blanks, tabs and bytes from 0x80 up; no other control characters.
bool valid_header_value(std::string_view v);

// A parsed media type: lower-cased type and subtype, parameters looked up by lower-cased name.
struct MediaType {
  std::string type, subtype;
  std::string params;  // raw "; a=b; c=d" tail
  std::optional<std::string> param(std::string_view name) const;
};
std::optional<MediaType> parse_media_type(std::string_view text);

// application/json or application/<name>+json, parameters allowed.
bool is_json_content_type(std::string_view content_type);

// The boundary of a multipart/form-data content type.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// Appends the UTF-8 form of one code point.
void push_utf8(std::uint32_t cp, std::string& out);

// Form decoding: "+" is a blank, percent escapes decoded, bad UTF-8 replaced by U+FFFD.
std::string form_decode(std::string_view s);

// The `id` of a GET /file query, or the reason it has none ("missing field `id`", "duplicate field `id`").
std::expected<std::string, std::string> query_id(std::string_view query);

// A name from a peer reduced to what follows its last "/", each NUL (the one other byte a file
// name cannot hold) replaced by "_"; "", "." and ".." become "file".
std::string reduce_file_name(const std::string& name);

// Milliseconds since the Unix epoch; 0 before it.
std::int64_t unix_millis();

}  // namespace nb::lan
