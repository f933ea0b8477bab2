/*
 * Parses the JSON body a LAN peer posts as a clip, in two passes over the same text, each with a
 * fresh Reader. check_document first walks the whole body as plain JSON and reports syntax
 * failures. read then maps a top-level object, or an array of exactly eleven elements in kFields
 * order, onto ClipPayload and reports values that do not fit as data failures. Failures travel as
 * thrown Failure values whose position is filled in where they are caught, so the messages carry a
 * line and column. Nesting never recurses: check_value keeps its own stack, and typed fields
 * reject containers without entering them.
 */
#include "clip_payload.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <variant>
#include <vector>

#include "http_util.h"

namespace nb::lan {

// Takes the shortest round-trip digits and exponent from the scientific form, then moves the
// decimal point by the exponent. The three cases below cover a point before the first digit, at or
// past the last digit, and between digits.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  // std::to_chars with a format but no precision gives the shortest digits that read back to the
  // same double, for example "1.2345e+02".
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string out;
  // The sign is set aside so the mantissa holds only digits and a point; -0.0 comes out as "-0.0".
  if (sci[0] == '-') {
    out = "-";
    sci.erase(0, 1);
  }
  auto e = sci.find('e');
  std::string mant = sci.substr(0, e);
  // The exponent text after 'e' keeps its sign and zero padding, so "e-03" gives -3 and "e+20"
  // gives 20.
  int exp = std::atoi(sci.c_str() + e + 1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  // digits d0 d1 d2 ... with the decimal point after d0, shifted by exp.
  int point = 1 + exp;
  // 1.5e-3 gives digits "15" and point -2, so two zeros go after "0." and the result is "0.0015".
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // An integral value gets zeros up to the point and then ".0": 1e20 has digits "1" and point
    // 21, so twenty zeros follow.
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    // 1.2345e+02 has digits "12345" and point 3, giving "123.45".
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

namespace {

struct Failure {
  std::string code;
  bool data = false;
  std::size_t line = 0;  // 0: no position yet
  std::size_t column = 0;
};

// A number as the reader classifies it.
using Number = std::variant<std::uint64_t, std::int64_t, double>;

std::string debug_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char b[16];
          std::snprintf(b, sizeof b, "\\u{%x}", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Both integer alternatives are called "integer", so "5" and "-5" read alike apart from the sign;
// a double goes through float_text.
std::string unexpected_number(const Number& n) {
  if (auto u = std::get_if<std::uint64_t>(&n)) return "integer `" + std::to_string(*u) + "`";
  if (auto i = std::get_if<std::int64_t>(&n)) return "integer `" + std::to_string(*i) + "`";
  return "floating point `" + float_text(std::get<double>(n)) + "`";
}

// A cursor i_ over the body s_. Each method advances i_ past what it read and throws Failure on
// error, so one Reader serves one pass only.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  ClipPayload read() {
    ClipPayload p = read_struct();
    // After the record only white space may follow.
    if (parse_whitespace()) throw peek_error("trailing characters");
    return p;
  }

  // The body must be one well-formed JSON value with only white space after it.
  void check_document() {
    check_value();
    if (parse_whitespace()) throw peek_error("trailing characters");
  }

 private:
  // Moves over one well-formed JSON value. Nesting is kept on a heap stack of its own: no depth
  // a peer sends reaches the call stack.
  void check_value() {
    // Objects and arrays are told apart here so that the matching closer and the error texts fit
    // the container being closed.
    std::vector<bool> open;  // one entry per open container, true for an object
    for (;;) {
      auto c = parse_whitespace();
      if (!c) throw peek_error("EOF while parsing a value");
      // Set when a non-empty container was opened; for an object its first key and colon are
      // already read, so the loop goes straight on to the first value.
      bool entered = false;
      switch (*c) {
        case 'n':
          eat();
          parse_ident("ull");
          break;
        case 't':
          eat();
          parse_ident("rue");
          break;
        case 'f':
          eat();
          parse_ident("alse");
          break;
        // start includes the sign so a float's text converts with it; parse_integer also converts,
        // so an exponent like 1e400 already fails here as out of range.
        case '-': {
          std::size_t start = i_;
          eat();
          parse_integer(false, start);
          break;
        }
        case '"':
          eat();
          scan_str(nullptr);
          break;
        case '[':
        case '{': {
          bool object = *c == '{';
          eat();
          auto d = parse_whitespace();
          if (!d) throw peek_error(object ? "EOF while parsing an object" : "EOF while parsing a list");
          // An empty container is a finished value, just like a scalar.
          if (*d == (object ? '}' : ']')) {
            eat();
            break;
          }
          open.push_back(object);
          if (object) check_key();
          entered = true;
          break;
        }
        default:
          if (!is_digit(*c)) throw peek_error("expected value");
          // A non-negative number starts at its first digit, which is not eaten yet.
          parse_integer(true, i_);
      }
      if (entered) continue;
      // A value ended: close the containers it completes, then go on to the next element.
      for (;;) {
        // With no container left open the top value is complete; whatever follows it is judged by
        // the caller.
        if (open.empty()) return;
        bool object = open.back();
        const unsigned char close = object ? '}' : ']';
        auto d = parse_whitespace();
        if (!d) throw peek_error(object ? "EOF while parsing an object" : "EOF while parsing a list");
        if (*d == close) {
          eat();
          open.pop_back();
          continue;
        }
        if (*d != ',') throw peek_error(object ? "expected `,` or `}`" : "expected `,` or `]`");
        eat();
        auto e = parse_whitespace();
        if (!e) throw peek_error("EOF while parsing a value");
        // A comma followed directly by the closer, as in [1,], is rejected.
        if (*e == close) throw peek_error("trailing comma");
        if (object) check_key();
        // The next element's value is read by the outer loop; for an object its key and colon are
        // already read.
        break;
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;

  // --- positions -------------------------------------------------------------------------
  Failure at(const std::string& code, std::size_t index) const {
    Failure f{code, false, 1, 0};
    for (std::size_t k = 0; k < index; ++k) {
      if (s_[k] == '\n') {
        ++f.line;
        f.column = 0;
      } else {
        ++f.column;
      }
    }
    return f;
  }
  Failure error(const std::string& code) const { return at(code, i_); }
  Failure peek_error(const std::string& code) const { return at(code, std::min(i_ + 1, s_.size())); }
  static Failure data(const std::string& msg) { return Failure{msg, true, 0, 0}; }
  // Uses error, not peek_error, so a scalar that peek_invalid_type consumed is reported at its
  // last byte.
  Failure fix_position(Failure f) const {
    if (f.line == 0) {
      Failure p = error(f.code);
      p.data = f.data;
      return p;
    }
    return f;
  }

  // --- low level ---------------------------------------------------------------------------
  bool at_end() const { return i_ >= s_.size(); }
  // peek gives -1 at the end; peek_or_null gives 0, which is not a digit, '.', 'e' or a sign, so
  // the number loops stop there.
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(s_[i_]); }
  unsigned char peek_or_null() const { return at_end() ? 0 : static_cast<unsigned char>(s_[i_]); }
  void eat() { ++i_; }
  int next_char() { return at_end() ? -1 : static_cast<unsigned char>(s_[i_++]); }
  // Returns the next byte that is not white space without eating it, or nullopt at the end of the
  // body.
  std::optional<unsigned char> parse_whitespace() {
    while (!at_end()) {
      char c = s_[i_];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++i_;
        continue;
      }
      return static_cast<unsigned char>(c);
    }
    return std::nullopt;
  }
  static bool is_digit(int c) { return c >= '0' && c <= '9'; }

  // The mismatching byte is consumed before the throw, so the position points at it.
  void parse_ident(const char* rest) {
    for (const char* p = rest; *p; ++p) {
      int c = next_char();
      if (c < 0) throw error("EOF while parsing a value");
      if (c != static_cast<unsigned char>(*p)) throw error("expected ident");
    }
  }

  // --- strings -----------------------------------------------------------------------------
  std::uint16_t decode_hex_escape() {
    // With fewer than four bytes left the cursor jumps to the end, so the EOF message points at
    // the end of the body.
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      throw error("EOF while parsing a string");
    }
    std::uint16_t v = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_ + k];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) ok = false;
      v = static_cast<std::uint16_t>(v * 16 + (d < 0 ? 0 : d));
    }
    // All four bytes are consumed before the check, so a bad escape is reported at its fourth
    // digit.
    i_ += 4;
    if (!ok) throw error("invalid escape");
    return v;
  }

  void parse_unicode_escape(std::string* out) {
    std::uint16_t n = decode_hex_escape();
    // A low surrogate with no high surrogate before it is rejected.
    if (n >= 0xDC00 && n <= 0xDFFF) throw error("lone leading surrogate in hex escape");
    if (n < 0xD800 || n > 0xDBFF) {
      if (out) push_utf8(n, *out);
      return;
    }
    if (at_end()) throw error("EOF while parsing a string");
    // The byte that should have been a backslash is eaten first, so the error names it.
    if (peek() != '\\') {
      eat();
      throw error("unexpected end of hex escape");
    }
    eat();
    if (at_end()) throw error("EOF while parsing a string");
    if (peek() != 'u') {
      eat();
      throw error("unexpected end of hex escape");
    }
    eat();
    std::uint16_t n2 = decode_hex_escape();
    if (n2 < 0xDC00 || n2 > 0xDFFF) throw error("lone leading surrogate in hex escape");
    if (out) push_utf8(((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000, *out);
  }

  // Moves over characters that stand for themselves; returns the quote, backslash or control
  // character it stopped at.
  unsigned char skip_plain() {
    // Eight bytes at a time while none of them is a quote, a backslash or a control character:
    // contents run to hundreds of MiB and every body is scanned twice.
    while (s_.size() - i_ >= 8) {
      std::uint64_t w;
      // memcpy reads eight bytes with no alignment or aliasing requirement.
      std::memcpy(&w, s_.data() + i_, 8);
      // A word holding any stop byte is left to the byte loop below, which finds the exact byte.
      if (has_byte_below(w, 0x20) || has_byte(w, '"') || has_byte(w, '\\')) break;
      i_ += 8;
    }
    while (!at_end()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"' || c == '\\' || c < 0x20) return c;
      ++i_;
    }
    // The body ended before a closing quote.
    throw error("EOF while parsing a string");
  }

  // Called after the opening quote was eaten.
  std::string parse_str() {
    std::string out;
    scan_str(&out);
    return out;
  }

  // Reads a string after its opening quote into *out, or with out == nullptr only checks it.
  // Escapes always decode to whole characters, so checking the raw runs between them finds the
  // same bad UTF-8 as checking the decoded text.
  void scan_str(std::string* out) {
    // start marks the beginning of the raw run that has not been appended or checked yet.
    std::size_t start = i_;
    bool utf8_ok = true;
    // When decoding, the run is appended as it stands; when only checking, it is validated, and
    // once a run fails utf8_ok stays false.
    auto take = [&] {
      std::string_view run = s_.substr(start, i_ - start);
      if (out) out->append(run);
      else if (utf8_ok) utf8_ok = valid_utf8(run);
    };
    for (;;) {
      unsigned char c = skip_plain();
      if (c == '"') {
        // When nothing has been appended yet, the raw span from start is what will be appended, so
        // it is reserved in one step.
        if (out && out->empty()) out->reserve(i_ - start);
        take();
        ++i_;
        // The decoded text is validated as a whole, or the per-run result is used when only
        // checking; the error is placed after the closing quote.
        if (out ? !valid_utf8(*out) : !utf8_ok) throw error("invalid unicode code point");
        return;
      }
      if (c == '\\') {
        take();
        ++i_;
        int ch = next_char();
        if (ch < 0) throw error("EOF while parsing a string");
        char plain = 0;
        switch (ch) {
          case '"': plain = '"'; break;
          case '\\': plain = '\\'; break;
          case '/': plain = '/'; break;
          case 'b': plain = '\b'; break;
          case 'f': plain = '\f'; break;
          case 'n': plain = '\n'; break;
          case 'r': plain = '\r'; break;
          case 't': plain = '\t'; break;
          case 'u': parse_unicode_escape(out); break;
          default: throw error("invalid escape");
        }
        if (plain && out) *out += plain;
        // The next raw run starts after the escape.
        start = i_;
        continue;
      }
      // The control byte is consumed first, so the position points at it.
      ++i_;
      throw error("control character (\\u0000-\\u001F) found while parsing a string");
    }
  }

  // kOnes repeats a byte value across all eight lanes; kHighs selects the top bit of each byte.
  static constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  static constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // Whether some byte of w is below n (n <= 0x80).
  static bool has_byte_below(std::uint64_t w, unsigned char n) { return ((w - kOnes * n) & ~w & kHighs) != 0; }
  // XOR turns each byte equal to b into zero, and a zero byte is a byte below 1.
  static bool has_byte(std::uint64_t w, unsigned char b) { return has_byte_below(w ^ (kOnes * b), 1); }

  // Checks UTF-8 strictly: no overlong forms, no surrogates and nothing above U+10FFFF. Runs of
  // ASCII are skipped eight bytes at a time.
  static bool valid_utf8(std::string_view s) {
    std::size_t k = 0, n = s.size();
    while (k < n) {
      unsigned char c = static_cast<unsigned char>(s[k]);
      if (c < 0x80) {
        ++k;
        std::uint64_t w;
        while (n - k >= 8 && (std::memcpy(&w, s.data() + k, 8), (w & kHighs) == 0)) k += 8;
        continue;
      }
      // 0xC0 and 0xC1 could only start overlong two-byte forms, bytes from 0xF5 up would go past
      // U+10FFFF, and continuation bytes cannot start a character; all of these get length 0.
      int len = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
      if (!len || k + len > n) return false;
      std::uint32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
      for (int j = 1; j < len; ++j) {
        unsigned char d = static_cast<unsigned char>(s[k + j]);
        if ((d & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (d & 0x3F);
      }
      // ED A0 80 decodes to 0xD800, a surrogate, and E0 80 80 decodes to 0, an overlong form; both
      // are rejected.
      if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return false;
      k += len;
    }
    return true;
  }

  // --- numbers -----------------------------------------------------------------------------
  // Called with the sign already eaten. Scans like the reference reader and then converts.
  Number parse_integer(bool positive, std::size_t num_start) {
    // num_start is where strtod starts if the number turns out to be a float; for a negative
    // number it is at the '-'.
    int first = next_char();
    if (first < 0) throw error("EOF while parsing a value");
    bool overflow = false;
    std::uint64_t significand = 0;
    if (first == '0') {
      // A zero followed by another digit, as in 01, is rejected.
      if (is_digit(peek_or_null())) throw peek_error("invalid number");
    } else if (first >= '1' && first <= '9') {
      significand = static_cast<std::uint64_t>(first - '0');
      while (is_digit(peek_or_null())) {
        std::uint64_t d = static_cast<std::uint64_t>(peek_or_null() - '0');
        // Tests whether significand * 10 + d would exceed the maximum without computing it:
        // 18446744073709551616, which is 2^64, overflows at its last digit.
        if (!overflow && significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
        if (!overflow) significand = significand * 10 + d;
        eat();
      }
    } else {
      throw error("invalid number");
    }
    // An integer too big for 64 bits is read as a double from its text.
    bool is_float = overflow;
    unsigned char c = peek_or_null();
    if (c == '.') {
      eat();
      bool digit = false;
      while (is_digit(peek_or_null())) {
        eat();
        digit = true;
      }
      // "1." with no digit after the point is rejected, with an EOF message when the body ends
      // there.
      if (!digit) {
        if (at_end()) throw peek_error("EOF while parsing a value");
        throw peek_error("invalid number");
      }
      is_float = true;
      c = peek_or_null();
    }
    if (c == 'e' || c == 'E') {
      eat();
      if (peek_or_null() == '+' || peek_or_null() == '-') eat();
      // An exponent needs at least one digit after its optional sign.
      int d = next_char();
      if (d < 0) throw error("EOF while parsing a value");
      if (!is_digit(d)) throw error("invalid number");
      while (is_digit(peek_or_null())) eat();
      is_float = true;
    }
    if (!is_float) {
      if (positive) return significand;
      // "-0" and magnitudes above 2^63 become doubles, so "-0" is later reported as floating point
      // `-0.0`.
      if (significand == 0 || significand > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
        return -static_cast<double>(significand);
      // The subtraction wraps in unsigned arithmetic and the conversion is modular: "-5" gives
      // 2^64-5, which converts to -5, and 2^63 converts to the int64 minimum.
      return static_cast<std::int64_t>(0 - significand);
    }
    std::string text(s_.substr(num_start, i_ - num_start));
    double v = std::strtod(text.c_str(), nullptr);
    // Text like 1e400 converts to infinity and is rejected.
    if (std::isinf(v)) throw error("number out of range");
    return v;
  }

  // --- values ------------------------------------------------------------------------------
  // What a value that is not of the expected type is called; consumes scalars, not containers.
  Failure peek_invalid_type(unsigned char peek_c, const std::string& expected) {
    std::string found;
    switch (peek_c) {
      case 'n':
        eat();
        parse_ident("ull");
        return data("invalid type: null, expected " + expected);
      case 't':
        eat();
        parse_ident("rue");
        found = "boolean `true`";
        break;
      case 'f':
        eat();
        parse_ident("alse");
        found = "boolean `false`";
        break;
      case '-': {
        std::size_t start = i_;
        eat();
        found = unexpected_number(parse_integer(false, start));
        break;
      }
      case '"':
        eat();
        found = "string " + debug_string(parse_str());
        break;
      case '[': found = "sequence"; break;
      case '{': found = "map"; break;
      default:
        if (is_digit(peek_c)) {
          found = unexpected_number(parse_integer(true, i_));
          break;
        }
        throw peek_error("expected value");
    }
    return data("invalid type: " + found + ", expected " + expected);
  }

  // Reads a string field, or the failure naming what stood there instead, positioned at the
  // cursor.
  std::string read_string_value() {
    auto c = parse_whitespace();
    if (!c) throw peek_error("EOF while parsing a value");
    try {
      if (*c == '"') {
        eat();
        return parse_str();
      }
      throw peek_invalid_type(*c, "a string");
    } catch (Failure& f) {
      throw fix_position(f);
    }
  }

  // Reads any JSON number and classifies it; expected names the wanted type in a failure.
  Number read_number_value(const std::string& expected) {
    auto c = parse_whitespace();
    if (!c) throw peek_error("EOF while parsing a value");
    try {
      if (*c == '-') {
        std::size_t start = i_;
        eat();
        return parse_integer(false, start);
      }
      if (is_digit(*c)) return parse_integer(true, i_);
      throw peek_invalid_type(*c, expected);
    } catch (Failure& f) {
      throw fix_position(f);
    }
  }

  // A positive integer above the int64 maximum is an invalid value; a float such as 1.5 is an
  // invalid type, "invalid type: floating point `1.5`, expected i64".
  std::int64_t read_i64() {
    Number n = read_number_value("i64");
    if (auto u = std::get_if<std::uint64_t>(&n)) {
      if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw error_now("invalid value: " + unexpected_number(n) + ", expected i64");
      return static_cast<std::int64_t>(*u);
    }
    if (auto i = std::get_if<std::int64_t>(&n)) return *i;
    throw error_now("invalid type: " + unexpected_number(n) + ", expected i64");
  }

  // Accepts only a non-negative integer up to max. For "u16", 70000 is an invalid value and so is
  // -1, while 1.0 is an invalid type.
  std::uint64_t read_unsigned(std::uint64_t max, const std::string& name) {
    Number n = read_number_value(name);
    if (auto u = std::get_if<std::uint64_t>(&n)) {
      if (*u > max) throw error_now("invalid value: " + unexpected_number(n) + ", expected " + name);
      return *u;
    }
    if (std::holds_alternative<std::int64_t>(n))
      throw error_now("invalid value: " + unexpected_number(n) + ", expected " + name);
    throw error_now("invalid type: " + unexpected_number(n) + ", expected " + name);
  }

  // A data failure positioned at the cursor, which stands just after the number that was read.
  Failure error_now(const std::string& msg) const {
    Failure f = error(msg);
    f.data = true;
    return f;
  }

  // Option<T>: null is none, anything else is read as T.
  bool read_null_if_present() {
    // Only a byte 'n' is taken as null; any other value is left for the field's own reader.
    auto c = parse_whitespace();
    if (c && *c == 'n') {
      eat();
      parse_ident("ull");
      return true;
    }
    return false;
  }

  // An object's key and the ":" after it; the caller has seen that something follows.
  void check_key() {
    // nullopt also differs from '"', so the end of the body gives the same message.
    if (parse_whitespace() != '"') throw peek_error("key must be a string");
    eat();
    scan_str(nullptr);
    parse_colon();
  }

  // The ":" between an object's key and its value.
  void parse_colon() {
    auto c = parse_whitespace();
    if (!c) throw peek_error("EOF while parsing an object");
    if (*c != ':') throw peek_error("expected `:`");
    eat();
  }

  // --- the record ----------------------------------------------------------------------------
  static constexpr std::array<const char*, 11> kFields = {
      "content", "content_type", "sender_id", "sender_name",    "sender_platform", "timestamp",
      "file_id", "file_name",    "file_size", "file_mime_type", "sender_lan_port"};

  // seen records, per kFields index, which fields the object has set, for duplicate and missing
  // checks.
  struct Slots {
    std::array<bool, 11> seen{};
    ClipPayload p;
  };

  // k is an index into kFields and matches ClipPayload's field order. Fields 6 to 10 accept null
  // and stay empty then; a container in any field is reported by peek_invalid_type without being
  // entered.
  void read_field(int k, ClipPayload& p) {
    switch (k) {
      case 0: p.content = read_string_value(); break;
      case 1: p.content_type = read_string_value(); break;
      case 2: p.sender_id = read_string_value(); break;
      case 3: p.sender_name = read_string_value(); break;
      case 4: p.sender_platform = read_string_value(); break;
      case 5: p.timestamp = read_i64(); break;
      case 6:
        if (!read_null_if_present()) p.file_id = read_string_value();
        break;
      case 7:
        if (!read_null_if_present()) p.file_name = read_string_value();
        break;
      case 8:
        if (!read_null_if_present()) p.file_size = read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64");
        break;
      case 9:
        if (!read_null_if_present()) p.file_mime_type = read_string_value();
        break;
      case 10:
        if (!read_null_if_present()) p.sender_lan_port = static_cast<std::uint16_t>(read_unsigned(65535, "u16"));
        break;
    }
  }

  // Called after '{' was eaten. Stops at '}' without eating it, so end_map can consume it.
  ClipPayload visit_map() {
    Slots s;
    bool first = true;
    for (;;) {
      auto c = parse_whitespace();
      if (!c) throw peek_error("EOF while parsing an object");
      if (*c == '}') break;
      // A comma is accepted only between entries; a leading comma falls to the first branch and
      // then fails as "key must be a string".
      if (*c == ',' && !first) {
        eat();
        c = parse_whitespace();
      } else if (first) {
        first = false;
      } else {
        throw peek_error("expected `,` or `}`");
      }
      if (!c) throw peek_error("EOF while parsing a value");
      if (*c == '}') throw peek_error("trailing comma");
      if (*c != '"') throw peek_error("key must be a string");
      eat();
      std::string key = parse_str();
      int k = -1;
      for (int j = 0; j < 11; ++j)
        if (key == kFields[j]) k = j;
      // A repeated known field fails before its value is read; unknown keys may repeat freely.
      if (k >= 0 && s.seen[k]) throw data(std::string("duplicate field `") + kFields[k] + "`");
      parse_colon();
      if (k < 0) {
        check_value();  // the text is known to be well-formed: this only skips
        continue;
      }
      read_field(k, s.p);
      s.seen[k] = true;
    }
    for (int j = 0; j < 6; ++j)
      if (!s.seen[j]) throw data(std::string("missing field `") + kFields[j] + "`");
    return s.p;
  }

  // Called after '[' was eaten. Reads exactly eleven elements by position and leaves the cursor
  // before whatever follows the last one.
  ClipPayload visit_seq() {
    ClipPayload p;
    bool first = true;
    for (int k = 0; k < 11; ++k) {
      auto c = parse_whitespace();
      if (!c) throw peek_error("EOF while parsing a list");
      bool has = true;
      if (*c == ']') {
        has = false;
      } else if (*c == ',' && !first) {
        eat();
        c = parse_whitespace();
        if (!c) throw peek_error("EOF while parsing a value");
        if (*c == ']') throw peek_error("trailing comma");
      } else if (first) {
        first = false;
      } else {
        throw peek_error("expected `,` or `]`");
      }
      // ["a","b"] stops at k 2 and gives "invalid length 2, expected struct ClipPayload with 11
      // elements".
      if (!has) throw data("invalid length " + std::to_string(k) + ", expected struct ClipPayload with 11 elements");
      read_field(k, p);
    }
    return p;
  }

  // After a successful visit_map the cursor is always at '}'.
  void end_map() {
    auto c = parse_whitespace();
    if (c && *c == '}') {
      eat();
      return;
    }
    if (c && *c == ',') throw peek_error("trailing comma");
    if (c) throw peek_error("trailing characters");
    throw peek_error("EOF while parsing an object");
  }

  // A twelfth element shows up here as "trailing characters".
  void end_seq() {
    auto c = parse_whitespace();
    if (c && *c == ']') {
      eat();
      return;
    }
    if (c && *c == ',') {
      eat();
      auto d = parse_whitespace();
      if (d && *d == ']') throw peek_error("trailing comma");
      throw peek_error("trailing characters");
    }
    if (c) throw peek_error("trailing characters");
    throw peek_error("EOF while parsing a list");
  }

  ClipPayload read_struct() {
    auto c = parse_whitespace();
    if (!c) throw peek_error("EOF while parsing a value");
    std::optional<Failure> failure;
    ClipPayload p;
    if (*c == '[' || *c == '{') {
      bool map = *c == '{';
      eat();
      try {
        p = map ? visit_map() : visit_seq();
      } catch (Failure& f) {
        failure = f;
      }
      try {
        map ? end_map() : end_seq();
      } catch (Failure& f) {
        if (!failure) failure = f;
      }
    } else {
      try {
        failure = peek_invalid_type(*c, "struct ClipPayload");
      } catch (Failure& f) {
        failure = f;
      }
    }
    if (failure) throw fix_position(*failure);
    return p;
  }
};

}  // namespace

// Each pass gets its own Reader, so the second starts again at the first byte.
std::expected<ClipPayload, ClipReadError> read_clip_payload(std::string_view body) {
  auto text = [](const Failure& f) {
    std::string msg = f.code;
    if (f.line != 0) msg += " at line " + std::to_string(f.line) + " column " + std::to_string(f.column);
    return msg;
  };
  // Parse first, then map: a body that is not well-formed JSON is never judged by its shape.
  try {
    // Failures from this pass come only from error and peek_error, so their data flag is false.
    Reader(body).check_document();
  } catch (Failure& f) {
    return std::unexpected(ClipReadError{false, text(f)});
  }
  try {
    return Reader(body).read();
  } catch (Failure& f) {
    // The text is well-formed, so whatever the mapping meets (extra array elements included) is a
    // value that does not fit.
    return std::unexpected(ClipReadError{true, text(f)});
  }
}

// Takes the payload by value so that content, which can be very large, is moved rather than
// copied. An optional field that holds 0 is still written as 0, not as null.
nlohmann::json clip_payload_to_json(ClipPayload p) {
  nlohmann::json j = nlohmann::json::object();
  j["content"] = std::move(p.content);
  j["content_type"] = p.content_type;
  j["sender_id"] = p.sender_id;
  j["sender_name"] = p.sender_name;
  j["sender_platform"] = p.sender_platform;
  j["timestamp"] = p.timestamp;
  j["file_id"] = p.file_id ? nlohmann::json(*p.file_id) : nlohmann::json(nullptr);
  j["file_name"] = p.file_name ? nlohmann::json(*p.file_name) : nlohmann::json(nullptr);
  j["file_size"] = p.file_size ? nlohmann::json(*p.file_size) : nlohmann::json(nullptr);
  j["file_mime_type"] = p.file_mime_type ? nlohmann::json(*p.file_mime_type) : nlohmann::json(nullptr);
  j["sender_lan_port"] = p.sender_lan_port ? nlohmann::json(*p.sender_lan_port) : nlohmann::json(nullptr);
  return j;
}

}  // namespace nb::lan
