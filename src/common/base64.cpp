/*
 * Converts between bytes and standard Base64 text. Encoding is handed to GLib. Decoding is done
 * here in two passes: the first rejects any symbol outside the alphabet before the padding, and
 * the second packs each four symbols into three bytes and checks the unused bits of a short final
 * group.
 */
#include "base64.h"

#include <cstdint>
#include <glib.h>

namespace nb {

// g_base64_encode returns newly allocated, NUL-terminated text; it is copied into a std::string
// and freed, so the caller holds no GLib memory.
std::string base64_encode(std::string_view bytes) {
  gchar* enc = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(enc);
  g_free(enc);
  return out;
}

// Maps one symbol to its 6-bit value, e.g. 'a' gives 26 and '/' gives 63; any other character, '='
// included, gives -1.
static int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The byte is printed as an unsigned number, so a byte with the high bit set reads as 128 to 255,
// not negative.
static std::string invalid_symbol(char c, std::size_t offset) {
  return "Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " + std::to_string(offset) + ".";
}

// Our own decoder: GLib's skips invalid characters silently, and padding and
// unused trailing bits must be exact so one text has one meaning.
std::expected<std::string, std::string> base64_decode(std::string_view text) {
  // At most two trailing '=' count as padding; a third '=' stays in the data part and fails the
  // symbol check. Empty text passes every check and decodes to an empty string.
  const std::size_t n = text.size();
  std::size_t pad = 0;
  while (pad < 2 && pad < n && text[n - 1 - pad] == '=') ++pad;
  // Symbols are checked before the length, so "ab!" reports the '!' at offset 2 rather than a
  // padding error.
  for (std::size_t i = 0; i < n - pad; ++i) {
    if (sextet(text[i]) < 0) return std::unexpected(invalid_symbol(text[i], i));
  }
  if (n % 4 != 0) return std::unexpected(std::string("Invalid padding"));

  std::string out;
  out.reserve(n / 4 * 3);
  const std::size_t data = n - pad;
  std::size_t i = 0;
  // A full group gives 24 bits, e.g. "TWFu" gives 19, 22, 5, 46, packed to 0x4D616E, which is
  // "Man".
  for (; i + 4 <= data; i += 4) {
    std::uint32_t v =
        (sextet(text[i]) << 18) | (sextet(text[i + 1]) << 12) | (sextet(text[i + 2]) << 6) | sextet(text[i + 3]);
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
    out.push_back(static_cast<char>(v & 0xff));
  }
  const std::size_t rest = data - i;  // 0, 2 or 3 symbols before the padding
  // Two symbols carry 12 bits for one byte, so the low 4 bits of the second must be zero: "QQ=="
  // decodes to "A", while "QR==" is rejected.
  if (rest == 2) {
    int a = sextet(text[i]), b = sextet(text[i + 1]);
    if (b & 0x0f) return std::unexpected(invalid_symbol(text[i + 1], i + 1) + " Trailing bits are not zero.");
    out.push_back(static_cast<char>((a << 2) | (b >> 4)));
  } else if (rest == 3) {
    int a = sextet(text[i]), b = sextet(text[i + 1]), c = sextet(text[i + 2]);
    if (c & 0x03) return std::unexpected(invalid_symbol(text[i + 2], i + 2) + " Trailing bits are not zero.");
    out.push_back(static_cast<char>((a << 2) | (b >> 4)));
    out.push_back(static_cast<char>(((b & 0x0f) << 4) | (c >> 2)));
  }
  return out;
}

}  // namespace nb
