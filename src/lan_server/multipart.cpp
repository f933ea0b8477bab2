/*
 * Parses a multipart/form-data body in steps, and turns part text and metadata JSON into values.
 * The caller fills the reader's buffer with prepare and commit, then calls next until it returns
 * NeedMore, Done or Error. next walks the states Preamble, AfterBoundary, Headers and Body, moving
 * begin_ past consumed bytes so that prepare can reclaim that space. A part gives PartBegin once
 * its headers are read (part() holds them), then Data runs, then PartEnd.
 */
#include "multipart.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <errno.h>
#include <iconv.h>

#include "common/fs_util.h"
#include "common/text.h"
#include "http_util.h"

namespace nb::lan {

// The delimiter includes the CRLF before each later boundary, so that line break is never handed
// out as part data. The first boundary may open the body with no CRLF before it, hence the
// separate dash form.
MultipartReader::MultipartReader(std::string boundary)
    : dash_boundary_("--" + boundary), delimiter_("\r\n--" + boundary) {}

// Unread bytes move to the front only when consumed space exists and the tail is short; the vector
// grows only if that still leaves fewer than n free bytes. Either step can move the bytes an
// earlier Data view points into.
std::span<char> MultipartReader::prepare(std::size_t n) {
  if (begin_ > 0 && buf_.size() - end_ < n) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (buf_.size() - end_ < n) buf_.resize(end_ + n);
  return {buf_.data() + end_, n};
}

void MultipartReader::commit(std::size_t n) { end_ += n; }

void MultipartReader::end_of_input() { eof_ = true; }

MultipartReader::Event MultipartReader::fail(std::string why) {
  state_ = State::Error;
  error_ = std::move(why);
  return {Kind::Error, {}};
}

using text::ascii_lower;
static constexpr std::string_view kBlanks = " \t";

bool MultipartReader::parse_header_line(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string key = ascii_lower(text::trim(line.substr(0, colon), kBlanks));
  std::string_view value = text::trim(line.substr(colon + 1), kBlanks);
  if (key == "content-type") {
    part_.content_type = std::string(value);
  } else if (key == "content-disposition") {
    // Reuse the media-type parameter reader on the part after the disposition type.
    auto semi = value.find(';');
    if (semi == std::string_view::npos) return true;
    MediaType m;
    m.params = std::string(value.substr(semi));
    part_.name = m.param("name");
    part_.filename = m.param("filename");
  }
  return true;
}

// Keeps looping through the states while the buffered bytes allow progress, and returns as soon as
// an event is ready or more input is needed.
MultipartReader::Event MultipartReader::next() {
  for (;;) {
    std::string_view a = avail();
    switch (state_) {
      case State::Done: return {Kind::Done, {}};
      case State::Error: return {Kind::Error, {}};
      case State::Preamble: {
        auto pos = a.find(dash_boundary_);
        if (pos == std::string_view::npos) {
          // Keeps only the last dash_boundary_.size() - 1 bytes, which could be a boundary split
          // across reads. With boundary "xyz" the dash form "--xyz" is 5 bytes, so at most 4 stay
          // buffered.
          std::size_t keep = std::min(a.size(), dash_boundary_.size() - 1);
          begin_ += a.size() - keep;
          if (eof_) return fail("incomplete multipart stream");
          return {Kind::NeedMore, {}};
        }
        begin_ += pos + dash_boundary_.size();
        state_ = State::AfterBoundary;
        continue;
      }
      case State::AfterBoundary: {
        // The PartEnd of the part just finished is reported before the next boundary line is
        // checked, so it comes even when that line is malformed.
        if (pending_end_) {
          pending_end_ = false;
          return {Kind::PartEnd, {}};
        }
        if (a.size() < 2) {
          if (eof_) return fail("incomplete multipart stream");
          return {Kind::NeedMore, {}};
        }
        // "--" right after a boundary closes the body, and any epilogue after it is dropped.
        if (a[0] == '-' && a[1] == '-') {
          state_ = State::Done;
          begin_ = end_;
          return {Kind::Done, {}};
        }
        std::size_t k = 0;
        while (k < a.size() && (a[k] == ' ' || a[k] == '\t')) ++k;
        if (k + 2 > a.size()) {
          // Padding may wait for more input only up to 256 bytes; past that the line is rejected
          // rather than buffered without bound.
          if (k > 256) return fail("malformed multipart boundary line");
          if (eof_) return fail("incomplete multipart stream");
          return {Kind::NeedMore, {}};
        }
        if (a[k] != '\r' || a[k + 1] != '\n') return fail("malformed multipart boundary line");
        begin_ += k + 2;
        state_ = State::Headers;
        header_bytes_ = 0;
        part_ = PartHeaders{};
        continue;
      }
      case State::Headers: {
        auto eol = a.find("\r\n");
        if (eol == std::string_view::npos) {
          // An unterminated line is bounded too: the bytes counted so far plus those buffered may
          // not pass 16 KiB, CRLFs included.
          if (header_bytes_ + a.size() > kMaxHeaderBytes) return fail("multipart part headers too large");
          if (eof_) return fail("incomplete multipart stream");
          return {Kind::NeedMore, {}};
        }
        header_bytes_ += eol + 2;
        if (header_bytes_ > kMaxHeaderBytes) return fail("multipart part headers too large");
        std::string_view line = a.substr(0, eol);
        begin_ += eol + 2;
        if (line.empty()) {
          state_ = State::Body;
          return {Kind::PartBegin, {}};
        }
        if (!parse_header_line(line)) return fail("malformed multipart part header");
        continue;
      }
      case State::Body: {
        // Data before the delimiter is returned now, and pending_end_ yields PartEnd on the next
        // call. At pos == 0 the loop goes straight on to PartEnd, so an empty part gives PartBegin
        // then PartEnd with no Data.
        auto pos = a.find(delimiter_);
        if (pos != std::string_view::npos) {
          begin_ += pos + delimiter_.size();
          state_ = State::AfterBoundary;
          pending_end_ = true;
          if (pos > 0) return {Kind::Data, a.substr(0, pos)};
          continue;
        }
        // With delimiter "\r\n--b" and buffered "abc\r\n-", keep falls from 4 to 3, where "\r\n-"
        // matches. So "abc" is returned and three bytes wait.
        std::size_t keep = std::min(a.size(), delimiter_.size() - 1);
        // Only a tail that could start a delimiter must wait for more bytes.
        while (keep > 0 && a.substr(a.size() - keep) != std::string_view(delimiter_).substr(0, keep)) --keep;
        std::size_t safe = a.size() - keep;
        if (safe > 0) {
          begin_ += safe;
          return {Kind::Data, a.substr(0, safe)};
        }
        if (eof_) return fail("incomplete multipart stream");
        return {Kind::NeedMore, {}};
      }
    }
  }
}

// ---- text of a part -----------------------------------------------------------------------

static std::string utf16_to_utf8(std::string_view b, bool big_endian) {
  // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
  // << 10) + 0x200 = 0x1F600. A surrogate of either kind standing alone becomes U+FFFD, as does an
  // odd trailing byte.
  std::string out;
  std::size_t i = 0;
  auto unit = [&](std::size_t k) -> std::uint16_t {
    auto x = static_cast<unsigned char>(b[k]), y = static_cast<unsigned char>(b[k + 1]);
    return big_endian ? static_cast<std::uint16_t>(x << 8 | y) : static_cast<std::uint16_t>(y << 8 | x);
  };
  while (i + 1 < b.size()) {
    std::uint16_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < b.size()) {
        std::uint16_t v = unit(i);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          i += 2;
          push_utf8(0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) + (v - 0xDC00), out);
          continue;
        }
      }
      // An unpaired high surrogate consumes only itself, and the unit after it is read again on
      // its own.
      out += "\xEF\xBF\xBD";
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out += "\xEF\xBF\xBD";
    } else {
      push_utf8(u, out);
    }
  }
  if (i < b.size()) out += "\xEF\xBF\xBD";
  return out;
}

static std::string iconv_to_utf8(std::string_view b, const char* from, bool& known) {
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    known = false;
    return {};
  }
  known = true;
  std::string out;
  char* in = const_cast<char*>(b.data());
  std::size_t in_left = b.size();
  char chunk[4096];
  // Each call's output is appended before its result is checked. E2BIG only means the 4096-byte
  // chunk filled; any other failure writes U+FFFD and steps over one input byte.
  while (in_left > 0) {
    char* o = chunk;
    std::size_t o_left = sizeof chunk;
    std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(chunk, static_cast<std::size_t>(o - chunk));
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      out += "\xEF\xBF\xBD";  // EILSEQ or EINVAL: skip one byte
      ++in;
      --in_left;
    }
  }
  iconv_close(cd);
  return out;
}

// A BOM wins over any charset and is stripped; otherwise the label is trimmed and lowercased.
// UTF-8 aliases or no label go through lossy UTF-8, and "utf-16" without a BOM is read as
// little-endian. ASCII and Latin-1 aliases are decoded as WINDOWS-1252. Any other label goes to
// iconv, and the bytes are read as UTF-8 when iconv does not know it.
std::string decode_part_text(std::string_view b, const std::optional<std::string>& content_type) {
  if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") return nb::lossy_utf8(std::string(b.substr(3)));
  if (b.size() >= 2 && b.substr(0, 2) == "\xFF\xFE") return utf16_to_utf8(b.substr(2), false);
  if (b.size() >= 2 && b.substr(0, 2) == "\xFE\xFF") return utf16_to_utf8(b.substr(2), true);
  std::string label;
  if (content_type) {
    if (auto m = parse_media_type(*content_type)) {
      if (auto cs = m->param("charset")) label = ascii_lower(text::trim(*cs, kBlanks));
    }
  }
  static const char* const kLatin1[] = {"ansi_x3.4-1968", "ascii",           "cp1252",     "cp819",     "csisolatin1",
                                        "ibm819",         "iso-8859-1",      "iso-ir-100", "iso8859-1", "iso88591",
                                        "iso_8859-1",     "iso_8859-1:1987", "l1",         "latin1",    "us-ascii",
                                        "windows-1252",   "x-cp1252"};
  if (label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8")
    return nb::lossy_utf8(std::string(b));
  if (label == "utf-16" || label == "utf-16le") return utf16_to_utf8(b, false);
  if (label == "utf-16be") return utf16_to_utf8(b, true);
  const char* from = label.c_str();
  for (const char* l : kLatin1)
    if (label == l) from = "WINDOWS-1252";
  bool known = false;
  std::string out = iconv_to_utf8(b, from, known);
  if (!known) return nb::lossy_utf8(std::string(b));
  return out;
}

namespace {

// Follows only the nesting; stops the parse at the first container past the limit.
struct DepthGuard {
  using json = nlohmann::json;
  // Counts open objects and arrays. With a limit of 64, the 65th nested start_array makes depth 65
  // and stops the parse. parse_error returning false makes invalid JSON fail the pass too.
  int depth = 0;
  bool enter() { return ++depth <= kMaxPeerJsonDepth; }
  bool leave() {
    --depth;
    return true;
  }
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) { return enter(); }
  bool key(json::string_t&) { return true; }
  bool end_object() { return leave(); }
  bool start_array(std::size_t) { return enter(); }
  bool end_array() { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

}  // namespace

// The SAX pass rejects bad syntax or excess depth without building anything. Only then is the tree
// built, with exceptions off, so failure shows as a discarded value.
std::optional<nlohmann::json> read_metadata_json(std::string_view text) {
  // The library's parser keeps its own stack; only the tree built from the text is recursive.
  DepthGuard guard;
  if (!nlohmann::json::sax_parse(text, &guard)) return std::nullopt;
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace nb::lan
