/*
 * UTF-8 and ASCII text helpers with no state of their own. trim_unicode walks code points from
 * each end with decode_at and is_white_space. The HTTP checks look at single bytes. The case,
 * validity and error-text helpers defer to GLib and the C library.
 */
#include "common/text.h"

#include <glib.h>

#include <cstring>

namespace nb::text {
namespace {

// The first code point at `s` (its length in `len`); a byte that starts no
// sequence stands for itself.
char32_t decode_at(std::string_view s, std::size_t& len) {
  // An ASCII byte, or a view too short for any sequence, gives the byte itself with length 1; a
  // lead byte whose sequence would run past the end also falls back to length 1 below.
  auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80 || s.size() < 2) {
    len = 1;
    return b;
  }
  auto c = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k]) & 0x3F); };
  if (b < 0xE0) {
    len = 2;
    return (static_cast<char32_t>(b & 0x1F) << 6) | c(1);
  }
  if (b < 0xF0 && s.size() >= 3) {
    len = 3;
    return (static_cast<char32_t>(b & 0x0F) << 12) | (c(1) << 6) | c(2);
  }
  if (s.size() >= 4) {
    len = 4;
    return (static_cast<char32_t>(b & 0x07) << 18) | (c(1) << 12) | (c(2) << 6) | c(3);
  }
  len = 1;
  return b;
}

}  // namespace

std::string_view trim(std::string_view s, std::string_view chars) {
  auto start = s.find_first_not_of(chars);
  if (start == std::string_view::npos) return {};
  // trim("  ab ") gives "ab"; a view of blanks only gives an empty view.
  return s.substr(start, s.find_last_not_of(chars) - start + 1);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view s) {
  while (!s.empty()) {
    std::size_t len;
    if (!is_white_space(decode_at(s, len))) break;
    s.remove_prefix(len);
  }
  // Stepping back stops after at most three continuation bytes, since a code point spans four
  // bytes at most.
  while (!s.empty()) {
    // Step back to the start of the last code point.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    std::size_t len;
    char32_t c = decode_at(s.substr(start), len);
    // If the decoded sequence does not end exactly at the end of s, the tail is not one complete
    // code point and trimming stops.
    if (start + len != s.size() || !is_white_space(c)) break;
    s.remove_suffix(len);
  }
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // g_ascii_tolower ignores the locale, so only A-Z change.
  for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

bool valid_utf8(std::string_view s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

std::string os_error_text(int err) {
  char buf[256];
  // This is the GNU strerror_r, which returns a pointer that may or may not be buf; that pointer
  // is what is used.
  const char* s = strerror_r(err, buf, sizeof buf);
  return std::string(s) + " (os error " + std::to_string(err) + ")";
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (g_ascii_isalnum(c)) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

bool valid_header_value(std::string_view v) {
  // Tab is the one control byte allowed, DEL is refused, and bytes from 0x80 up pass.
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

bool breaks_header_line(std::string_view v) {
  // The explicit length 3 puts the NUL itself into the set; a plain literal would end at it.
  return v.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace nb::text
