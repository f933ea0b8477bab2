#include "base64.h"

#include <glib.h>

namespace nb {

std::string base64_encode(std::string_view bytes) {
  gchar* enc = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(enc);
  g_free(enc);
  return out;
}

static int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// GLib's decoder skips invalid characters silently, so validate first.
std::expected<std::string, std::string> base64_decode(std::string_view text) {
  std::size_t n = text.size();
  std::size_t pad = 0;
  while (pad < 2 && pad < n && text[n - 1 - pad] == '=') ++pad;
  for (std::size_t i = 0; i < n - pad; ++i) {
    if (sextet(text[i]) < 0)
      return std::unexpected("Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) +
                             ", offset " + std::to_string(i) + ".");
  }
  if (n % 4 != 0) return std::unexpected(std::string("Invalid padding"));
  if (n == 0) return std::string();
  gsize out_len = 0;
  std::string copy(text);
  guchar* dec = g_base64_decode(copy.c_str(), &out_len);
  std::string out(reinterpret_cast<char*>(dec), out_len);
  g_free(dec);
  return out;
}

}  // namespace nb
