#pragma once
// Reading the clip a peer posts to /clip.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace nb::lan {

// One clip as a peer posts it to /clip. Field order is the array form's order.
struct ClipPayload {
  std::string content;
  std::string content_type;
  std::string sender_id;
  std::string sender_name;
  std::string sender_platform;
  std::int64_t timestamp = 0;
  std::optional<std::string> file_id;
  std::optional<std::string> file_name;
  std::optional<std::uint64_t> file_size;
  std::optional<std::string> file_mime_type;
  std::optional<std::uint16_t> sender_lan_port;
};

struct ClipReadError {
  // A body that is not one well-formed JSON value answers 400; a well-formed value of the wrong
  // shape answers 422.
  bool data = false;
  // Ends with " at line L column C".
  std::string message;
};

// Reads a body in two steps, the whole text as JSON first and then the value as a clip, with the
// messages and positions that peers of other platforms expect from their JSON libraries.
std::expected<ClipPayload, ClipReadError> read_clip_payload(std::string_view body);

// All eleven keys, absent optional fields as null.
nlohmann::json clip_payload_to_json(ClipPayload p);

// Shortest round-trip text of a double, positional, with ".0" when integral ("1e20" -> "100000000000000000000.0").
std::string float_text(double v);

}  // namespace nb::lan
