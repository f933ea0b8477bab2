#pragma once
// Base64 encoding and decoding.
#include <expected>
#include <string>
#include <string_view>

namespace nb {

// Standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);
// Strict decoding: error text names the first offending symbol or a bad length.
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace nb
