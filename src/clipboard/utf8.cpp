#include "utf8.h"

namespace nb::clipboard {
namespace {

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the valid character at `i`, or the error found there.
// Returns 0 and fills `err` on failure.
std::size_t char_at(std::string_view s, std::size_t i, Utf8Error& err) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = at(i);
  if (b < 0x80) return 1;
  std::size_t width = 0;
  if (b >= 0xC2 && b <= 0xDF) width = 2;
  else if (b >= 0xE0 && b <= 0xEF) width = 3;
  else if (b >= 0xF0 && b <= 0xF4) width = 4;
  err.valid_up_to = i;
  if (width == 0) {
    err.error_len = 1;
    return 0;
  }
  // Allowed range of the second byte keeps out overlongs, surrogates and > U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b == 0xE0) lo = 0xA0;
  else if (b == 0xED) hi = 0x9F;
  else if (b == 0xF0) lo = 0x90;
  else if (b == 0xF4) hi = 0x8F;
  for (std::size_t k = 1; k < width; ++k) {
    if (i + k >= s.size()) {
      err.error_len.reset();
      return 0;
    }
    unsigned char c = at(i + k);
    bool ok = k == 1 ? (c >= lo && c <= hi) : is_cont(c);
    if (!ok) {
      err.error_len = k;
      return 0;
    }
  }
  return width;
}

}  // namespace

std::string Utf8Error::message() const {
  if (error_len)
    return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
           std::to_string(valid_up_to);
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

std::optional<Utf8Error> validate_utf8(std::string_view bytes) {
  std::size_t i = 0;
  Utf8Error err;
  while (i < bytes.size()) {
    std::size_t n = char_at(bytes, i, err);
    if (n == 0) return err;
    i += n;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  Utf8Error err;
  while (i < bytes.size()) {
    std::size_t n = char_at(bytes, i, err);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += err.error_len ? *err.error_len : bytes.size() - i;
      continue;
    }
    out.append(bytes.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace nb::clipboard
