/*
 * Helpers the LAN server uses for HTTP text. They escape peer text for the standard-error log,
 * parse media types and their parameters, decode form-encoded query strings and reduce file names
 * sent by peers. parse_media_type splits a content type into a lower-cased type and subtype plus a
 * raw parameter tail. MediaType::param scans that tail only when asked, and is_json_content_type
 * and multipart_boundary build on both. query_id runs form_decode on each key and value. None of
 * these functions keep state between calls.
 */
#include "http_util.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <glib.h>
#include <unistd.h>

#include "common/fs_util.h"
#include "common/text.h"

namespace nb::lan {

// ASCII is handled byte by byte. Other bytes are checked by GLib, and a byte that does not start a
// valid sequence is escaped alone, so decoding resumes at the next byte. For example, "\xC3("
// becomes "\xc3(".
std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // "%0*x" pads to the given width. Values passed here never exceed 0x9f, so the result fits in
  // buf.
  auto hex = [&out](const char* prefix, unsigned v, int digits) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, v);
    out += buf;
  };
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      if (c == '\\') out += "\\\\";
      else if (c == '\n') out += "\\n";
      else if (c == '\r') out += "\\r";
      else if (c == '\t') out += "\\t";
      else if (c < 0x20 || c == 0x7f) hex("\\x", c, 2);
      else out += static_cast<char>(c);
      ++p;
      continue;
    }
    // -1 means an invalid sequence and -2 means one cut off by the end of the text. Both are
    // escaped the same way.
    gunichar cp = g_utf8_get_char_validated(p, end - p);
    if (cp == static_cast<gunichar>(-1) || cp == static_cast<gunichar>(-2)) {
      hex("\\x", c, 2);
      ++p;
      continue;
    }
    const char* next = g_utf8_next_char(p);
    if (cp >= 0x80 && cp <= 0x9f) hex("\\u", cp, 4);
    else out.append(p, next);
    p = next;
  }
  return out;
}

void lan_line(const std::string& text) {
  std::string line = "[LAN] " + escape_controls(text) + "\n";
  const char* p = line.data();
  std::size_t left = line.size();
  // Short writes continue from where they stopped. Any error or a zero-byte write ends the loop,
  // so the line may be written only in part.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The token characters of HTTP: letters, digits and the listed punctuation.
static bool is_tchar(unsigned char c) { return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr; }

// "Multipart/Form-Data ; boundary=x" gives type "multipart", subtype "form-data" and params ";
// boundary=x". "text/plain x" is rejected because 'x' is not ';'. Leading blanks are rejected
// because the first token is empty.
std::optional<MediaType> parse_media_type(std::string_view t) {
  std::size_t i = 0;
  auto token = [&]() {
    std::size_t start = i;
    while (i < t.size() && is_tchar(static_cast<unsigned char>(t[i]))) ++i;
    return t.substr(start, i - start);
  };
  MediaType m;
  auto type = token();
  if (type.empty() || i >= t.size() || t[i] != '/') return std::nullopt;
  ++i;
  auto sub = token();
  if (sub.empty()) return std::nullopt;
  m.type = text::ascii_lower(type);
  m.subtype = text::ascii_lower(sub);
  std::string_view rest = t.substr(i);
  // Only blanks may precede the first ';'.
  std::size_t k = 0;
  while (k < rest.size() && (rest[k] == ' ' || rest[k] == '\t')) ++k;
  if (k < rest.size() && rest[k] != ';') return std::nullopt;
  m.params = std::string(rest.substr(k));
  return m;
}

// Returns the first parameter whose lower-cased key equals name, so callers pass names in lower
// case. A key without '=' has an empty value. For example, `; Boundary="a\"b" ; x` gives
// "boundary" the value `a"b`.
std::optional<std::string> MediaType::param(std::string_view name) const {
  std::size_t i = 0;
  const std::string& p = params;
  while (i < p.size()) {
    if (p[i] != ';') return std::nullopt;
    ++i;
    while (i < p.size() && (p[i] == ' ' || p[i] == '\t')) ++i;
    std::size_t ks = i;
    while (i < p.size() && p[i] != '=' && p[i] != ';') ++i;
    std::string key = text::ascii_lower(std::string_view(p).substr(ks, i - ks));
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    std::string value;
    if (i < p.size() && p[i] == '=') {
      ++i;
      if (i < p.size() && p[i] == '"') {
        ++i;
        while (i < p.size() && p[i] != '"') {
          // A backslash takes the next character literally. A backslash that ends the text is kept
          // as it is.
          if (p[i] == '\\' && i + 1 < p.size()) ++i;
          value += p[i++];
        }
        // An unclosed quote takes the rest of the tail as the value.
        if (i < p.size()) ++i;
        while (i < p.size() && p[i] != ';') ++i;
      } else {
        std::size_t vs = i;
        while (i < p.size() && p[i] != ';') ++i;
        value = p.substr(vs, i - vs);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      }
    }
    if (key == name) return value;
  }
  return std::nullopt;
}

// "application/vnd.api+json; charset=utf-8" is accepted; "text/json" is not.
bool is_json_content_type(std::string_view ct) {
  auto m = parse_media_type(ct);
  if (!m || m->type != "application") return false;
  if (m->subtype == "json") return true;
  auto plus = m->subtype.rfind('+');
  return plus != std::string::npos && m->subtype.substr(plus + 1) == "json";
}

std::optional<std::string> multipart_boundary(std::string_view ct) {
  auto m = parse_media_type(ct);
  if (!m || m->type != "multipart" || m->subtype != "form-data") return std::nullopt;
  auto b = m->param("boundary");
  // A boundary parameter that is present but empty is treated like a missing one.
  if (!b || b->empty()) return std::nullopt;
  return b;
}

void push_utf8(std::uint32_t cp, std::string& out) {
  // Six bytes is the most g_unichar_to_utf8 writes.
  char buf[6];
  out.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(cp), buf)));
}

std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  // Decoded bytes may form bad UTF-8, which is repaired here.
  return nb::lossy_utf8(out);
}

std::expected<std::string, std::string> query_id(std::string_view q) {
  std::optional<std::string> id;
  std::size_t i = 0;
  // Using "<=" lets the last pair be read when the query has no trailing '&'. Empty pairs, as from
  // "&&", are skipped.
  while (i <= q.size()) {
    std::size_t amp = q.find('&', i);
    if (amp == std::string_view::npos) amp = q.size();
    std::string_view pair = q.substr(i, amp - i);
    i = amp + 1;
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    // Keys are decoded before comparison, so "id=1&%69d=2" is reported as a duplicate.
    std::string key = form_decode(pair.substr(0, eq));
    if (key != "id") continue;
    if (id) return std::unexpected(std::string("duplicate field `id`"));
    // A bare "id" with no '=' yields an empty id.
    id = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
  }
  if (!id) return std::unexpected(std::string("missing field `id`"));
  return *id;
}

std::string reduce_file_name(const std::string& name) {
  auto slash = name.rfind('/');
  // Only '/' splits the name. "a/b/.." reduces to "..", and "dir/" reduces to "", and both then
  // become "file".
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  // A NUL would end the name at the system call while the event and the result still carried
  // the rest: give the saved file, the event and the result the same name.
  std::replace(last.begin(), last.end(), '\0', '_');
  if (last.empty() || last == "." || last == "..") return "file";
  return last;
}

std::int64_t unix_millis() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace nb::lan
