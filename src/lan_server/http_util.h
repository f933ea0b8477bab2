#pragma once
// HTTP helpers of the LAN server.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/http_status.h"
#include "common/text.h"

namespace nb::lan {

inline constexpr std::uint64_t kBodyLimit = 536870912;  // 512 MiB, every route

// One "[LAN] ..." line on standard error, written in one piece, whatever the log filter says.
// Its text is passed through escape_controls: lines carry names and texts from peers.
void lan_line(const std::string& text);

// Text safe for a terminal: C0 and C1 control characters, DEL, backslashes and bytes that are
// not UTF-8 written as \n, \t, \\ or \xNN (C1 as \u0080 to \u009f); all else unchanged.
std::string escape_controls(std::string_view text);

// Shared with the other modules.
using nb::http::reason_phrase;
using nb::text::os_error_text;
using nb::text::valid_header_value;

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
