// Pure logic of the LAN module: the clip reader, the multipart reader, HTTP helpers, the
// connection and memory limits and the local address choice.
#include <functional>
#include <gtest/gtest.h>
#include <unordered_set>

#include <random>
#include <sys/resource.h>

#include "commands/local_ip.h"
#include "lan_server/clip_payload.h"
#include "lan_server/http_util.h"
#include "lan_server/limits.h"
#include "lan_server/multipart.h"

using namespace nb::lan;

namespace {

// Six of the eleven fields, without the enclosing braces, so the cases can wrap, cut or extend it.
// It is 128 characters long, so "{" + kSix ends at column 129, and the column numbers in the
// expected messages below are counted from there.
const std::string kSix =
    R"("content":"hi","content_type":"text","sender_id":"d1","sender_name":"Laptop","sender_platform":"linux","timestamp":1700000000000)";

// One expected outcome of read_clip_payload. ok says the body is accepted. For a refusal, data
// separates well-formed JSON of the wrong shape from text that is not JSON at all, and message
// must match the error text character for character.
struct ClipCase {
  std::string body;
  bool ok;
  bool data;            // 422 rather than 400
  std::string message;  // exact reason
};

// Columns are 1-based and point at the last character consumed, so an empty body reports column 0
// and three spaces report column 3. A missing field is reported at the closing brace. Cutting kSix
// just before ",\"timestamp\"" leaves 102 characters, so with both braces the `}` stands at column
// 104. Arrays are read by position and need exactly eleven elements.
TEST(ClipPayloadReader, ReasonsAndPositions) {
  // Unknown keys such as foo are skipped however deep they nest, but their text must still be
  // valid JSON. The last case reports column 200136: 129 characters of "{" + kSix, 7 of ,"foo":
  // and then 200000 brackets.
  const std::vector<ClipCase> cases = {
      {"", false, false, "EOF while parsing a value at line 1 column 0"},
      {"   ", false, false, "EOF while parsing a value at line 1 column 3"},
      {"{}", false, true, "missing field `content` at line 1 column 2"},
      {R"({"timestamp":1})", false, true, "missing field `content` at line 1 column 15"},
      {"{" + kSix.substr(0, kSix.find(",\"timestamp\"")) + "}", false, true,
       "missing field `timestamp` at line 1 column 104"},
      {R"({"content":"a","content":"b"})", false, true, "duplicate field `content` at line 1 column 24"},
      {R"({"file_id":null,"file_id":null})", false, true, "duplicate field `file_id` at line 1 column 25"},
      {"[]", false, true, "invalid length 0, expected struct ClipPayload with 11 elements at line 1 column 2"},
      {R"(["a","b"])", false, true,
       "invalid length 2, expected struct ClipPayload with 11 elements at line 1 column 9"},
      {"\"x\"", false, true, "invalid type: string \"x\", expected struct ClipPayload at line 1 column 3"},
      {"5", false, true, "invalid type: integer `5`, expected struct ClipPayload at line 1 column 1"},
      {"null", false, true, "invalid type: null, expected struct ClipPayload at line 1 column 4"},
      {"true", false, true, "invalid type: boolean `true`, expected struct ClipPayload at line 1 column 4"},
      {"{" + kSix + "} x", false, false, "trailing characters at line 1 column 132"},
      {"{" + kSix + ",}", false, false, "trailing comma at line 1 column 131"},
      {"{" + kSix, false, false, "EOF while parsing an object at line 1 column 129"},
      {R"({"content":5})", false, true, "invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"({"content":[1]})", false, true, "invalid type: sequence, expected a string at line 1 column 11"},
      {R"({"content":"a\q"})", false, false, "invalid escape at line 1 column 15"},
      {"{\"content\":\"a\nb\"}", false, false,
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"({"timestamp":"x"})", false, true, "invalid type: string \"x\", expected i64 at line 1 column 16"},
      {R"({"timestamp":1.5})", false, true, "invalid type: floating point `1.5`, expected i64 at line 1 column 16"},
      {R"({"timestamp":1e20})", false, true,
       "invalid type: floating point `100000000000000000000.0`, expected i64 at line 1 column 17"},
      {R"({"timestamp":9223372036854775808})", false, true,
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 32"},
      {R"({"timestamp":-0})", false, true, "invalid type: floating point `-0.0`, expected i64 at line 1 column 15"},
      {R"({"timestamp":01})", false, false, "invalid number at line 1 column 15"},
      {R"({"timestamp":1e999})", false, false, "number out of range at line 1 column 18"},
      {R"({"sender_lan_port":70000})", false, true, "invalid value: integer `70000`, expected u16 at line 1 column 24"},
      {R"({"file_size":-1})", false, true, "invalid value: integer `-1`, expected u64 at line 1 column 15"},
      {R"({"foo":[1,{"a":}]})", false, false, "expected value at line 1 column 16"},
      {R"({"foo" 1})", false, false, "expected `:` at line 1 column 8"},
      {R"({1:2})", false, false, "key must be a string at line 1 column 2"},
      {"{" + kSix + R"(,"foo":{"bar":[1,2,{"x":null}]}})", true, false, ""},
      {"{" + kSix + R"(,"file_size":18446744073709551615,"sender_lan_port":0})", true, false, ""},
      {R"(["c","t","i","n","p",-5,null,"f",7,null,18923])", true, false, ""},
      // Well-formed, but one element too many: the value does not fit.
      {R"(["c","t","i","n","p",-5,null,"f",7,null,18923,1])", false, true, "trailing characters at line 1 column 47"},
      // The whole text is judged as JSON before its shape: these are all malformed.
      {R"({"content":"a"} x)", false, false, "trailing characters at line 1 column 17"},
      {R"({"content":1,)", false, false, "EOF while parsing a value at line 1 column 13"},
      {R"("abc" x)", false, false, "trailing characters at line 1 column 7"},
      {R"({"timestamp":"x","content": })", false, false, "expected value at line 1 column 29"},
      {R"({"content":[1,]})", false, false, "trailing comma at line 1 column 15"},
      {"{\"foo\":\"\xff\"}", false, false, "invalid unicode code point at line 1 column 10"},
      {R"({"foo":"\udc00"})", false, false, "lone leading surrogate in hex escape at line 1 column 14"},
      // Long plain runs are scanned in words: what ends them is still found where it stands.
      {"{\"foo\":\"abcdefghijklmnopq\x01\"}", false, false,
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 26"},
      {"{\"foo\":\"abcdefghijklmnopqrs\xC3\"}", false, false, "invalid unicode code point at line 1 column 29"},
      {"{\"foo\":\"abcdefghijklmnopqrstuvwxyz\\q\"}", false, false, "invalid escape at line 1 column 36"},
      {R"([1 2])", false, false, "expected `,` or `]` at line 1 column 4"},
      {"{" + kSix + R"(,"foo":{"a":1 "b":2}})", false, false, "expected `,` or `}` at line 1 column 144"},
      // Nesting far deeper than any call stack, in a key that is not read.
      {"{" + kSix + R"(,"foo":)" + std::string(200000, '[') + std::string(200000, ']') + "}", true, false, ""},
      {"{" + kSix + R"(,"foo":)" + std::string(200000, '['), false, false,
       "EOF while parsing a list at line 1 column 200136"},
  };
  // Error details are compared only when both the reader and the case refuse. A case expected to
  // pass is checked by has_value alone, and an unexpected refusal is already reported by that
  // first check.
  for (const auto& c : cases) {
    auto r = read_clip_payload(c.body);
    EXPECT_EQ(r.has_value(), c.ok) << c.body;
    if (!r && !c.ok) {
      EXPECT_EQ(r.error().data, c.data) << c.body;
      EXPECT_EQ(r.error().message, c.message) << c.body;
    }
  }
}

TEST(ClipPayloadReader, ValuesAndEventShape) {
  auto r =
      read_clip_payload(R"({"content":"\u00e9\ud83d\ude00\n","content_type":"text","sender_id":"","sender_name":"N",)"
                        R"("sender_platform":"p","timestamp":-12,"foo":1,"file_name":null,"file_size":3})");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->content, "\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_EQ(r->timestamp, -12);
  EXPECT_FALSE(r->file_name.has_value());
  EXPECT_EQ(r->file_size, 3u);
  // clip_payload_to_json writes all eleven fields with their keys in sorted order, and writes each
  // absent optional as null rather than leaving it out.
  auto j = clip_payload_to_json(*r);
  EXPECT_EQ(
      j.dump(),
      R"({"content":"é😀\n","content_type":"text","file_id":null,"file_mime_type":null,"file_name":null,)"
      R"("file_size":3,"sender_id":"","sender_lan_port":null,"sender_name":"N","sender_platform":"p","timestamp":-12})");
  // In the array form the position decides the field. After the five strings and the timestamp
  // come file_id, file_name, file_size, file_mime_type and sender_lan_port, so "m" and 1 land in
  // the last two.
  auto arr = read_clip_payload(R"(["c","t","i","n","p",5,"fid","fn",7,"m",1])");
  ASSERT_TRUE(arr.has_value());
  EXPECT_EQ(arr->file_mime_type, "m");
  EXPECT_EQ(arr->sender_lan_port, 1);
}

// read_metadata_json accepts any complete JSON value, a bare number included, up to
// kMaxPeerJsonDepth levels of nesting. Text that is too deep, unbalanced, followed by trailing
// characters or empty is refused.
TEST(MetadataJson, DepthLimitAndUnreadableText) {
  // Builds an object whose "x" holds depth - 1 nested arrays, so counting the object itself the
  // text nests exactly depth levels. For example, nested(3) is {"file_name":"d.txt","x":[[]]}.
  auto nested = [](int depth) {
    std::string s = R"({"file_name":"d.txt","x":)";
    s += std::string(static_cast<std::size_t>(depth - 1), '[') + std::string(static_cast<std::size_t>(depth - 1), ']');
    return s + "}";
  };
  struct Case {
    std::string text;
    bool readable;
  };
  const std::vector<Case> cases = {
      {nested(kMaxPeerJsonDepth), true},
      {nested(kMaxPeerJsonDepth + 1), false},
      {nested(140000), false},
      {std::string(140000, '['), false},
      {R"({"file_name":"a.txt"})", true},
      {"7", true},
      {"not json", false},
      {R"({"a":1} x)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto j = read_metadata_json(c.text);
    EXPECT_EQ(j.has_value(), c.readable) << c.text.substr(0, 40);
    // Whatever is accepted must hold the same value that nlohmann::json::parse gives for the same
    // text.
    if (j) EXPECT_EQ(j->dump(), nlohmann::json::parse(c.text).dump());
  }
}

// float_text writes a double without an exponent, with the shortest digits that identify it, and
// keeps ".0" on integral values. These are the forms the clip reader's messages use, such as
// 100000000000000000000.0 for 1e20.
TEST(FloatText, MatchesShortestPositionalForm) {
  EXPECT_EQ(float_text(1.5), "1.5");
  EXPECT_EQ(float_text(1e20), "100000000000000000000.0");
  EXPECT_EQ(float_text(1e-7), "0.0000001");
  EXPECT_EQ(float_text(-2.0), "-2.0");
  EXPECT_EQ(float_text(123.456), "123.456");
}

// ---- multipart --------------------------------------------------------------------------------

struct Field {
  // Empty when the part's Content-Disposition carries no name, as in the third part of the body
  // below.
  std::optional<std::string> name;
  std::string data;
  // Set only when the reader reported PartEnd, so a part cut short by an error stays incomplete.
  bool complete = false;
};

// The outcome of one run. parse_multipart returns only after setting exactly one of done and
// error.
struct Parsed {
  std::vector<Field> fields;
  bool done = false;
  bool error = false;
};

// Feeds `body` in pieces cut at `cuts`.
Parsed parse_multipart(const std::string& boundary, const std::string& body, const std::vector<std::size_t>& cuts) {
  // Drives the reader in a loop. Each next() either asks for input with NeedMore or reports an
  // event, and bytes go in through prepare, a copy, then commit.
  MultipartReader r(boundary);
  Parsed p;
  std::size_t fed = 0, cut = 0;
  for (;;) {
    auto ev = r.next();
    switch (ev.kind) {
      case MultipartReader::Kind::NeedMore: {
        // Once the whole body has been given, end_of_input is called and the loop goes back to
        // next(). It relies on the reader then answering Done or Error.
        if (fed == body.size()) {
          r.end_of_input();
          break;
        }
        // The next piece ends at the next cut, clamped to the body size. When the cuts run out,
        // the rest goes in one piece. With a 10-byte body and cuts {4}, the pieces are bytes 0-4
        // and 4-10.
        std::size_t next = cut < cuts.size() ? std::min(cuts[cut++], body.size()) : body.size();
        // A cut below what has already been fed gives an empty piece, so cut lists need not be
        // increasing.
        if (next < fed) next = fed;
        // prepare hands out room for that many bytes. The reader sees them only after commit is
        // called with the same count.
        auto room = r.prepare(next - fed);
        std::memcpy(room.data(), body.data() + fed, next - fed);
        r.commit(next - fed);
        fed = next;
        break;
      }
      // Data and PartEnd are recorded against the last field, so each is taken to follow a
      // PartBegin.
      case MultipartReader::Kind::PartBegin: p.fields.push_back({r.part().name, "", false}); break;
      case MultipartReader::Kind::Data: p.fields.back().data.append(ev.data); break;
      case MultipartReader::Kind::PartEnd: p.fields.back().complete = true; break;
      case MultipartReader::Kind::Done: p.done = true; return p;
      case MultipartReader::Kind::Error: p.error = true; return p;
    }
  }
}

// One body goes through the reader in pieces of 1, 2, 3, 7 and 1000 bytes, then with a single cut
// at every position. The same three parts must come out each time, so a delimiter split across
// pieces must be neither missed nor matched early.
TEST(MultipartReader, SameResultWhereverTheBodyIsCut) {
  const std::string b = "XyZ-42";
  // Data that nearly contains the delimiter, CRs and dashes in awkward places.
  std::string payload = "\r\n--XyZ-4\r\n-\r\r\n--XyZ\r\n--";
  // Built with an explicit length because the literal holds a NUL byte, which would end a plain C
  // string. The payload thus also carries a 0xFF byte.
  payload += std::string("\0\xff", 2);
  // Besides the three parts, the body has a preamble before the first delimiter and an epilogue
  // after the closing one. It also has spaces after the second delimiter, a lower-case header
  // name, an unquoted name=file, and a part with no name at all.
  std::string body =
      "preamble\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"metadata\"\r\n\r\n{\"a\":1}\r\n--" + b +
      "  \r\ncontent-disposition: form-data; name=file; filename=\"x.bin\"\r\nContent-Type: a/b\r\n\r\n" + payload +
      "\r\n--" + b + "\r\nContent-Disposition: form-data\r\n\r\nnameless\r\n--" + b + "--\r\nepilogue";
  for (std::size_t step : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7), std::size_t(1000)}) {
    std::vector<std::size_t> cuts;
    // Cut points every step bytes: for step 7 they are 7, 14, 21 and so on, up to the body size.
    for (std::size_t i = step; i < body.size(); i += step) cuts.push_back(i);
    auto p = parse_multipart(b, body, cuts);
    ASSERT_TRUE(p.done) << step;
    ASSERT_EQ(p.fields.size(), 3u);
    EXPECT_EQ(p.fields[0].name, "metadata");
    EXPECT_EQ(p.fields[0].data, "{\"a\":1}");
    EXPECT_EQ(p.fields[1].name, "file");
    // The file part must come out byte for byte, although its data holds "\r\n--XyZ" and
    // "\r\n--XyZ-4". Both fall short of the full "\r\n--XyZ-42" delimiter.
    EXPECT_EQ(p.fields[1].data, payload) << step;
    EXPECT_FALSE(p.fields[2].name.has_value());
    EXPECT_EQ(p.fields[2].data, "nameless");
  }
  // Every single cut position, two pieces.
  for (std::size_t at = 1; at < body.size(); ++at) {
    auto p = parse_multipart(b, body, {at});
    ASSERT_TRUE(p.done) << at;
    ASSERT_EQ(p.fields.size(), 3u) << at;
    EXPECT_EQ(p.fields[1].data, payload) << at;
  }
}

// Each body ends early or breaks the format, so every run must end in Error. complete_fields
// counts the parts that reached PartEnd first, which only a part followed by a well-formed
// delimiter line does. The last case has a header line of "X: " plus kMaxHeaderBytes characters,
// longer than kMaxHeaderBytes.
TEST(MultipartReader, BrokenBodies) {
  const std::string b = "bb";
  struct Case {
    std::string body;
    std::size_t complete_fields;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"--bb\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nabc", 0},          // truncated data
      {"--bb\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nabc\r\n--bb", 1},  // no close
      {"--bb\r\nContent-Disposition: form-data; name=\"file\"\r\nabc", 0},              // headers never end
      {"--bb\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--bbjunk", 1},   // bad boundary line
      {"--bb\r\nno colon here\r\n\r\nx\r\n--bb--", 0},                                  // bad header
      {"--bb\r\nX: " + std::string(MultipartReader::kMaxHeaderBytes, 'h') + "\r\n\r\nx\r\n--bb--", 0},
  };
  for (const auto& c : cases) {
    // Fed in one piece, since cutting is covered by the test above.
    auto p = parse_multipart(b, c.body, {});
    EXPECT_TRUE(p.error) << c.body.substr(0, 60);
    std::size_t complete = 0;
    for (auto& f : p.fields) complete += f.complete;
    EXPECT_EQ(complete, c.complete_fields) << c.body.substr(0, 60);
  }
}

// decode_part_text turns a part into UTF-8. A byte order mark decides the encoding and is dropped,
// even against a declared charset, as the UTF-16LE mark under iso-8859-1 shows. Without a mark the
// charset parameter is used, so latin1 maps 0xE9 to the two bytes of é. With no charset or an
// unknown one, the bytes are read as UTF-8 and each invalid byte becomes U+FFFD, EF BF BD.
TEST(PartText, CharsetsAndByteOrderMarks) {
  EXPECT_EQ(decode_part_text("\xEF\xBB\xBF{}", std::nullopt), "{}");
  EXPECT_EQ(decode_part_text(std::string("\xFF\xFE{\0}\0", 6), "text/plain; charset=iso-8859-1"), "{}");
  EXPECT_EQ(decode_part_text(std::string("\xFE\xFF\0{\0}", 6), std::nullopt), "{}");
  EXPECT_EQ(decode_part_text("caf\xE9", "text/plain; charset=latin1"), "caf\xC3\xA9");
  EXPECT_EQ(decode_part_text("caf\xE9", std::nullopt), "caf\xEF\xBF\xBD");
  EXPECT_EQ(decode_part_text("x\x80", "text/plain; charset=no-such-charset"), "x\xEF\xBF\xBD");
  EXPECT_EQ(decode_part_text(std::string("{\0}\0", 4), "application/json; charset=UTF-16LE"), "{}");
}

// ---- HTTP helpers ---------------------------------------------------------------------------

TEST(HttpUtil, ContentTypes) {
  // is_json_content_type matches the media type case-insensitively, ignoring parameters after ';'.
  // application/json and a +json suffix pass. A longer subtype, text after the type without ';',
  // an empty value or a bare word do not.
  struct Case {
    const char* ct;
    bool json;
  };
  for (auto c : std::vector<Case>{{"application/json", true},
                                  {"Application/JSON; charset=utf-8", true},
                                  {"application/ld+json", true},
                                  {"application/jsonx", false},
                                  {"text/plain", false},
                                  {"application/json junk", false},
                                  {"", false},
                                  {"json", false}})
    EXPECT_EQ(is_json_content_type(c.ct), c.json) << c.ct;
  // multipart_boundary gives a boundary only for multipart/form-data. It matches the parameter
  // name in any case and removes the quotes from a quoted value.
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(multipart_boundary("Multipart/Form-Data; charset=x; BOUNDARY=\"a b\""), "a b");
  EXPECT_FALSE(multipart_boundary("multipart/form-data"));
  EXPECT_FALSE(multipart_boundary("multipart/mixed; boundary=abc"));
  EXPECT_FALSE(multipart_boundary("application/json"));
}

// query_id reads the query as form data. Keys and values are percent-decoded before use, so %69d
// counts as id, and + becomes a space. An escape without two hex digits stays as written, and
// bytes that are not UTF-8 after decoding become U+FFFD. A key without = has an empty value, empty
// pairs are skipped, and exactly one id is required.
TEST(HttpUtil, QueryId) {
  struct Case {
    std::string query;
    std::string result;  // "!" prefix: the error
  };
  for (const auto& c : std::vector<Case>{{"", "!missing field `id`"},
                                         {"x=1", "!missing field `id`"},
                                         {"id=1&id=2", "!duplicate field `id`"},
                                         {"id=a%20b+c&x=y", "a b c"},
                                         {"%69d=z", "z"},
                                         {"id=", ""},
                                         {"id", ""},
                                         {"id=%zz%4", "%zz%4"},
                                         {"id=%ff", "\xEF\xBF\xBD"},
                                         {"&&id=k&&", "k"}}) {
    auto r = query_id(c.query);
    if (c.result.starts_with("!")) {
      ASSERT_FALSE(r.has_value()) << c.query;
      EXPECT_EQ(r.error(), c.result.substr(1));
    } else {
      ASSERT_TRUE(r.has_value()) << c.query;
      EXPECT_EQ(*r, c.result);
    }
  }
}

// reduce_file_name keeps only what follows the last '/', turns each NUL into '_', and answers
// "file" when nothing usable is left. The NUL is replaced after the "." and ".." check, so "..\0"
// becomes ".._". A NUL before the last '/' is cut away with the directory, so "a\0/b" becomes "b".
TEST(HttpUtil, ReducedFileNames) {
  struct Case {
    std::string name, reduced;
  };
  for (const auto& c : std::vector<Case>{{"a.txt", "a.txt"},
                                         {"../../etc/x.txt", "x.txt"},
                                         {"dir/", "file"},
                                         {"..", "file"},
                                         {".", "file"},
                                         {"", "file"},
                                         {std::string("a\0b.txt", 7), "a_b.txt"},
                                         {std::string("x/\0\0", 4), "__"},
                                         {std::string("..\0", 3), ".._"},
                                         {std::string("a\0/b", 4), "b"}})
    EXPECT_EQ(reduce_file_name(c.name), c.reduced) << c.name;
}

// A header value may hold tabs, quotes and non-ASCII bytes, but no CR, LF or NUL. os_error_text
// appends "(os error N)" to the system's text for the code, so the expected string relies on the
// platform's wording for 98. reason_phrase gives nullptr for a status it has no phrase for.
TEST(HttpUtil, HeaderValuesAndErrors) {
  EXPECT_TRUE(valid_header_value("a \t\"b\" \xC3\xA9"));
  EXPECT_FALSE(valid_header_value("a\nb"));
  EXPECT_FALSE(valid_header_value("a\rb"));
  EXPECT_FALSE(valid_header_value(std::string("a\0b", 3)));
  EXPECT_EQ(os_error_text(98), "Address already in use (os error 98)");
  EXPECT_STREQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(599), nullptr);
}

// ---- local address choice -------------------------------------------------------------------

using nb::commands::InterfaceAddress;

// Shorthand for an interface entry: its name and the four octets of an IPv4 address.
InterfaceAddress ia(const std::string& name, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {name, {a, b, c, d}};
}

// Lower numbers are preferred, as the Choice test shows. docker0, veth12, br-abc and virbr0 get
// 100, wireless names get 1 (WLAN0 included), wired eth and en names get 2, and the rest get 50.
// That includes bridge0, which does not start with br-.
TEST(LocalIp, InterfacePriority) {
  struct Case {
    const char* name;
    int prio;
  };
  for (auto c : std::vector<Case>{{"docker0", 100},
                                  {"veth12", 100},
                                  {"br-abc", 100},
                                  {"virbr0", 100},
                                  {"wlan0", 1},
                                  {"wlp2s0", 1},
                                  {"WLAN0", 1},
                                  {"wifi0", 1},
                                  {"eth0", 2},
                                  {"enp3s0", 2},
                                  {"tun0", 50},
                                  {"lo", 50},
                                  {"", 50},
                                  {"bridge0", 50}})
    EXPECT_EQ(nb::commands::interface_priority(c.name), c.prio) << c.name;
}

// The three private blocks are accepted up to their edges: 172.15 and 172.32 fall just outside the
// middle one. Loopback, link-local 169.254 and 100.64 are refused.
TEST(LocalIp, PrivateRanges) {
  EXPECT_TRUE(nb::commands::is_private_v4({10, 0, 0, 1}));
  EXPECT_TRUE(nb::commands::is_private_v4({172, 16, 0, 1}));
  EXPECT_TRUE(nb::commands::is_private_v4({172, 31, 255, 1}));
  EXPECT_FALSE(nb::commands::is_private_v4({172, 15, 0, 1}));
  EXPECT_FALSE(nb::commands::is_private_v4({172, 32, 0, 1}));
  EXPECT_TRUE(nb::commands::is_private_v4({192, 168, 0, 1}));
  EXPECT_FALSE(nb::commands::is_private_v4({192, 169, 0, 1}));
  EXPECT_FALSE(nb::commands::is_private_v4({127, 0, 0, 1}));
  EXPECT_FALSE(nb::commands::is_private_v4({169, 254, 1, 1}));
  EXPECT_FALSE(nb::commands::is_private_v4({100, 64, 0, 1}));
}

// choose_local_ip keeps only private addresses as candidates, orders them by interface_priority,
// and picks the first. Ties keep their input order, as the two wl0 entries show. It returns
// printed lines: one naming the choice, then one per candidate. With only loopback and a public
// address, nothing is chosen.
TEST(LocalIp, Choice) {
  struct Case {
    std::vector<InterfaceAddress> addrs;
    std::optional<std::string> chosen;
    std::vector<std::string> candidates;  // "name = addr" in printed order
  };
  const std::vector<Case> cases = {
      {{ia("eth0", 10, 0, 0, 5), ia("wl0", 192, 168, 1, 20)},
       "192.168.1.20",
       {"wl0 = 192.168.1.20", "eth0 = 10.0.0.5"}},
      {{ia("docker0", 172, 17, 0, 1), ia("enp1", 192, 168, 0, 10)},
       "192.168.0.10",
       {"enp1 = 192.168.0.10", "docker0 = 172.17.0.1"}},
      {{ia("tun0", 10, 8, 0, 2), ia("eth0", 192, 168, 1, 2)}, "192.168.1.2", {"eth0 = 192.168.1.2", "tun0 = 10.8.0.2"}},
      {{ia("wl0", 10, 0, 0, 1), ia("wl0", 10, 0, 0, 2)}, "10.0.0.1", {"wl0 = 10.0.0.1", "wl0 = 10.0.0.2"}},
      {{ia("lo", 127, 0, 0, 1), ia("eth0", 8, 8, 4, 4)}, std::nullopt, {}},
      {{ia("lo", 127, 0, 0, 1), ia("x9", 172, 31, 0, 9)}, "172.31.0.9", {"x9 = 172.31.0.9"}},
  };
  for (const auto& c : cases) {
    auto r = nb::commands::choose_local_ip(c.addrs);
    ASSERT_EQ(r.has_value(), c.chosen.has_value());
    if (!r) continue;
    EXPECT_EQ(r->address, *c.chosen);
    // One line for the selection plus one per candidate, so two candidates give three lines.
    ASSERT_EQ(r->lines.size(), c.candidates.size() + 1);
    EXPECT_EQ(r->lines[0], "[Nembrook] Selected local IP: " + *c.chosen +
                               " (interface: " + c.candidates[0].substr(0, c.candidates[0].find(' ')) + ")");
    for (std::size_t i = 0; i < c.candidates.size(); ++i)
      EXPECT_EQ(r->lines[i + 1], "[Nembrook]   candidate: " + c.candidates[i]);
  }
}

TEST(EscapeControls, TerminalControlsAndBrokenBytesAreWrittenOut) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain name.txt", "plain name.txt"},
      {"x\x1b]0;pwned\x07\x1b[2Jy.txt", "x\\x1b]0;pwned\\x07\\x1b[2Jy.txt"},
      {"two\r\nlines\ttab", "two\\r\\nlines\\ttab"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"c1 \xC2\x9B"
       "31m",
       "c1 \\u009b31m"},                               // 8-bit CSI
      {"lone \x9b and \xff", "lone \\x9b and \\xff"},  // not UTF-8
      {"cut \xE2\x80", "cut \\xe2\\x80"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x8E", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x8E"},  // kept as it is
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_controls(in), out) << out;
}

// ServerLimits{4, 2, 0} allows four connections in all and two per address, as the counts below
// bear out. A newly admitted connection counts as idle from its admission, which is why a1 can
// lose its slot without set_idle ever being called on it. evicted collects the ids that lost their
// slots.
TEST(ConnectionTable, PeersAndTheOldestIdleGiveWay) {
  using Clock = ConnectionTable::Clock;
  auto t0 = Clock::now();
  // Times are whole seconds after t0, so the test alone sets which connection has been idle
  // longest.
  auto at = [&](int s) { return t0 + std::chrono::seconds(s); };
  ConnectionTable table(ServerLimits{4, 2, 0});
  std::vector<ConnectionTable::Id> evicted;
  auto a1 = table.admit("10.0.0.1", &evicted, at(0));
  auto a2 = table.admit("10.0.0.1", &evicted, at(1));
  ASSERT_TRUE(a1 && a2);
  // A third from the same address takes the slot of its oldest idle one.
  auto a3 = table.admit("10.0.0.1", &evicted, at(2));
  ASSERT_TRUE(a3);
  EXPECT_EQ(evicted, std::vector<ConnectionTable::Id>{*a1});
  EXPECT_EQ(table.count("10.0.0.1"), 2u);
  // While both are busy, a fourth from there is refused and nobody loses a slot.
  table.set_idle(*a2, false, at(3));
  table.set_idle(*a3, false, at(3));
  evicted.clear();
  EXPECT_FALSE(table.admit("10.0.0.1", &evicted, at(4)));
  EXPECT_TRUE(evicted.empty());
  // Others still get in; once all four slots are taken, the one idle longest goes.
  auto b1 = table.admit("10.0.0.2", &evicted, at(5));
  auto c1 = table.admit("10.0.0.3", &evicted, at(6));
  ASSERT_TRUE(b1 && c1);
  EXPECT_EQ(table.size(), 4u);
  // All four slots are taken: a2 and a3 are busy, b1 has been idle since 5 and c1 since 6, so b1
  // goes.
  auto d1 = table.admit("10.0.0.4", &evicted, at(7));
  ASSERT_TRUE(d1);
  EXPECT_EQ(evicted, std::vector<ConnectionTable::Id>{*b1});
  // Idle again counts from when the connection went idle, not from when it came.
  table.set_idle(*a2, true, at(8));
  evicted.clear();
  auto e1 = table.admit("10.0.0.5", &evicted, at(9));
  ASSERT_TRUE(e1);
  EXPECT_EQ(evicted, std::vector<ConnectionTable::Id>{*c1});
  // All busy: the newcomer is refused; a released slot lets the next one in.
  for (auto id : {*a2, *d1, *e1}) table.set_idle(id, false, at(10));
  evicted.clear();
  EXPECT_FALSE(table.admit("10.0.0.6", &evicted, at(11)));
  EXPECT_TRUE(evicted.empty());
  // release removes d1 outright, so the next admission needs no eviction and the table is back at
  // four.
  table.release(*d1);
  EXPECT_TRUE(table.admit("10.0.0.6", &evicted, at(12)));
  EXPECT_TRUE(evicted.empty());
  EXPECT_EQ(table.size(), 4u);
}

// A full table of six. idle waits, working is busy but not waiting, and the other four are busy
// and waiting with measured progress. The comments put the minimum rate at 1 KiB/s: fast runs at
// 16 times it, keeps at 1229 bytes a second and behind at 700.
TEST(ConnectionTable, WhenAllAreTakenStrangersGiveWayByMeasuredRateAndKnownPeersLast) {
  using Clock = ConnectionTable::Clock;
  auto t0 = Clock::now();
  auto at = [&](double s) {
    return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  std::vector<ConnectionTable::Id> evicted;
  auto admit = [&](ConnectionTable& t, const std::string& ip, double s) {
    evicted.clear();
    return t.admit(ip, &evicted, at(s));
  };
  auto known = std::make_shared<const std::unordered_set<std::string>>(std::unordered_set<std::string>{"10.0.9.9"});
  // The second argument supplies the set of known peer addresses, here only 10.0.9.9.
  ConnectionTable table(ServerLimits{6, 6, 0}, [&] { return known; });
  auto idle = admit(table, "10.0.0.1", 0);     // waits for a request from 0 s on
  auto fast = admit(table, "10.0.0.2", 0);     // 16 KiB/s: sixteen times the minimum
  auto keeps = admit(table, "10.0.0.3", 0);    // a 70 KiB burst, then a little above the minimum
  auto behind = admit(table, "10.0.0.4", 0);   // a 70 KiB burst, then less than the minimum
  auto peer = admit(table, "10.0.9.9", 0);     // the account's device, pushing at 3 KiB/s
  auto working = admit(table, "10.0.0.5", 0);  // the server works on it
  ASSERT_TRUE(idle && fast && keeps && behind && peer && working);
  for (auto id : {*fast, *keeps, *behind, *peer, *working}) table.set_idle(id, false, at(0));
  for (auto id : {*fast, *keeps, *behind, *peer}) table.set_waiting(id, true);
  // 70 << 10 is 71680 bytes, a burst delivered a tenth of a second in.
  table.progress(*keeps, 70 << 10, at(0.1));
  table.progress(*behind, 70 << 10, at(0.1));
  // Sixty rounds, each at half past a whole second, so by 60 s every transfer has a steady record
  // up to 59.5 s.
  for (int s = 0; s < 60; ++s) {
    table.progress(*fast, 16 << 10, at(s + 0.5));
    table.progress(*keeps, 1229, at(s + 0.5));
    table.progress(*behind, 700, at(s + 0.5));
    table.progress(*peer, 3 << 10, at(s + 0.5));
  }
  // A connection idle for a while goes first.
  auto n1 = admit(table, "10.0.1.1", 60);
  ASSERT_TRUE(n1);
  EXPECT_EQ(evicted, std::vector<ConnectionTable::Id>{*idle});
  // Then, of the strangers' transfers below eight times the minimum, the one furthest behind;
  // then the other, before a newcomer that has only just come.
  auto n2 = admit(table, "10.0.1.2", 60);
  ASSERT_TRUE(n2);
  EXPECT_EQ(evicted, std::vector<ConnectionTable::Id>{*behind});
  auto n3 = admit(table, "10.0.1.3", 60);
  ASSERT_TRUE(n3);
  EXPECT_EQ(evicted, std::vector<ConnectionTable::Id>{*keeps});
  // Then the connection idle longest among those just come.
  auto n4 = admit(table, "10.0.1.4", 60.5);
  ASSERT_TRUE(n4);
  EXPECT_EQ(evicted, std::vector<ConnectionTable::Id>{*n1});
  // A fast transfer never gives way to a stranger: the newcomer is refused.
  for (auto id : {*n2, *n3, *n4}) table.set_idle(id, false, at(60.5));
  EXPECT_FALSE(admit(table, "10.0.1.5", 60.5));
  EXPECT_TRUE(evicted.empty());
  // The account's device takes a stranger's transfer however fast, before its own however slow.
  auto n5 = admit(table, "10.0.9.9", 60.5);
  ASSERT_TRUE(n5);
  EXPECT_EQ(evicted, std::vector<ConnectionTable::Id>{*fast});
  // The known peer's slot goes only when nothing else can, and the server's own work never.
  table.set_idle(*n5, false, at(60.5));
  EXPECT_FALSE(admit(table, "10.0.1.6", 60.5));
  auto n6 = admit(table, "10.0.9.9", 60.5);
  ASSERT_TRUE(n6);
  EXPECT_EQ(evicted, std::vector<ConnectionTable::Id>{*peer});
  table.set_idle(*n6, false, at(60.5));
  EXPECT_FALSE(admit(table, "10.0.9.9", 60.5));
  EXPECT_TRUE(evicted.empty());

  // Transfers not yet measured over a whole window: one behind the minimum goes to anyone;
  // those ahead of it only to the account's device, the slowest first.
  ConnectionTable young(ServerLimits{3, 3, 0}, [&] { return known; });
  auto y1 = admit(young, "10.0.0.1", 0);  // a 70 KiB burst
  auto y2 = admit(young, "10.0.0.2", 0);  // 200 KiB/s
  auto y3 = admit(young, "10.0.0.3", 0);  // 1 KiB in 3 s
  ASSERT_TRUE(y1 && y2 && y3);
  for (auto id : {*y1, *y2, *y3}) {
    young.set_idle(id, false, at(0));
    young.set_waiting(id, true);
  }
  young.progress(*y1, 70 << 10, at(0.1));
  for (double t = 0.1; t < 3; t += 0.1) young.progress(*y2, 20 << 10, at(t));
  young.progress(*y3, 1 << 10, at(1));
  // A stranger may take only y3, the one behind the minimum. y1 and y2 are kept from the next
  // stranger, but y1, the slower of the two, goes to the known address.
  auto s1 = admit(young, "10.0.1.1", 3);
  ASSERT_TRUE(s1);
  EXPECT_EQ(evicted, std::vector<ConnectionTable::Id>{*y3});
  young.set_idle(*s1, false, at(3));
  EXPECT_FALSE(admit(young, "10.0.1.2", 3));
  auto k1 = admit(young, "10.0.9.9", 3);
  ASSERT_TRUE(k1);
  EXPECT_EQ(evicted, std::vector<ConnectionTable::Id>{*y1});

  // One address at its own cap gives up only its own idle slots, never its busy ones.
  ConnectionTable own(ServerLimits{8, 2, 0});
  auto p1 = admit(own, "10.0.0.9", 0);
  auto p2 = admit(own, "10.0.0.9", 0);
  ASSERT_TRUE(p1 && p2);
  for (auto id : {*p1, *p2}) {
    own.set_idle(id, false, at(1));
    own.set_waiting(id, true);
  }
  EXPECT_FALSE(admit(own, "10.0.0.9", 3));
  EXPECT_TRUE(evicted.empty());
}

// Each case fills a table of two with waiting transfers, then admits a third connection at now. a
// being evicted shows that the table rates b above a when it judges recent progress only.
TEST(ConnectionTable, RateIsMeasuredOverTheRecentWindowOnly) {
  using Clock = ConnectionTable::Clock;
  auto t0 = Clock::now();
  auto at = [&](double s) {
    return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  std::vector<ConnectionTable::Id> evicted;
  // Two transfers; which goes tells which one the table counts as fast.
  struct Case {
    const char* what;
    std::function<void(ConnectionTable&, ConnectionTable::Id)> a, b;  // b ends up well above the minimum
    // b_starts is when b turns busy; now is when the third connection is admitted.
    double b_starts, now;
  };
  // Returns a callback that sends per_second bytes once a second at from, from + 1 and so on while
  // below to. For example, steady(1100, 1.2, 30) calls progress 29 times, from 1.2 up to 29.2 s.
  auto steady = [&](std::uint64_t per_second, double from, double to) {
    return [=](ConnectionTable& t, ConnectionTable::Id id) {
      for (double s = from; s < to; s += 1) t.progress(id, per_second, at(s));
    };
  };
  // Applies f and then g to the same connection, so one transfer can have a burst followed by a
  // steady phase.
  auto both = [](auto f, auto g) {
    return [=](ConnectionTable& t, ConnectionTable::Id id) {
      f(t, id);
      g(t, id);
    };
  };
  // In the first case a sends 70 KiB at 0.1 s, then 1100 bytes a second. In the second, a sends 1
  // MiB a second until 19.5 s and nothing after: far more in total than b, yet it still goes. In
  // the third, b has run only from 29.4 s, with a single 200 KiB step at 29.5.
  const std::vector<Case> cases = {
      // A burst at the start buys no more than its share of the window.
      {"a 70 KiB burst then the minimum", both(steady(70 << 10, 0.1, 1), steady(1100, 1.2, 30)),
       steady(100 << 10, 0.2, 30), 0, 30},
      // Fast long ago, stalled since: slow now, whatever its progress since the start says.
      {"fast, then stalled for the window", steady(1 << 20, 0.5, 20), steady(10 << 10, 0.5, 31), 0, 31},
      // Fast from its first second on.
      {"just begun at 200 KiB/s", steady(1200, 0.5, 30), steady(200 << 10, 29.5, 30), 29.4, 30},
  };
  for (const auto& c : cases) {
    ConnectionTable table(ServerLimits{2, 2, 0});
    auto a = table.admit("10.0.0.1", &evicted, at(0));
    auto b = table.admit("10.0.0.2", &evicted, at(0));
    ASSERT_TRUE(a && b);
    table.set_idle(*a, false, at(0));
    table.set_idle(*b, false, at(c.b_starts));
    table.set_waiting(*a, true);
    table.set_waiting(*b, true);
    c.a(table, *a);
    c.b(table, *b);
    evicted.clear();
    // With both slots taken, the third connection can get in only by evicting one of the two.
    ASSERT_TRUE(table.admit("10.0.0.3", &evicted, at(c.now))) << c.what;
    EXPECT_EQ(evicted, std::vector<ConnectionTable::Id>{*a}) << c.what;
  }
}

// Shares draw on one budget of 10. grow_to(n) raises a share to n if the total stays within the
// limit; otherwise it fails and leaves the share as it was. A smaller n keeps the larger size,
// release gives a share's bytes back, and leaving the scope returns whatever is still held.
TEST(BodyBudget, SharesGrowWithinTheLimitAndGoBack) {
  BodyBudget budget(10);
  {
    BodyShare a(budget), b(budget);
    EXPECT_TRUE(a.grow_to(6));
    EXPECT_TRUE(a.grow_to(4));  // never shrinks
    // 6 + 5 would exceed 10, so this fails; 6 + 4 just fits, as the next line shows.
    EXPECT_FALSE(b.grow_to(5));
    EXPECT_TRUE(b.grow_to(4));
    EXPECT_EQ(budget.used(), 10u);
    a.release();
    EXPECT_EQ(budget.used(), 4u);
    // After a releases, b can take the whole budget.
    EXPECT_TRUE(b.grow_to(10));
  }
  EXPECT_EQ(budget.used(), 0u);
}

// default_limits follows the soft RLIMIT_NOFILE limit. 1024 and 4096 both give 128 connections and
// 16 per address, 256 gives 32 and 8, and 40 gives 8 and 2. The limit is set for the whole
// process, so the saved value is put back at the end.
TEST(ServerLimits, ConnectionCapFollowsTheDescriptorLimit) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Case {
    rlim_t soft;
    std::size_t total, per_peer;
  };
  for (const auto& c : std::vector<Case>{{1024, 128, 16}, {4096, 128, 16}, {256, 32, 8}, {40, 8, 2}}) {
    // A soft limit cannot be raised above the hard one, so such cases are skipped rather than
    // failed.
    if (c.soft > saved.rlim_max) continue;
    rlimit r = saved;
    r.rlim_cur = c.soft;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &r), 0);
    auto l = default_limits();
    EXPECT_EQ(l.connections, c.total) << c.soft;
    EXPECT_EQ(l.connections_per_peer, c.per_peer) << c.soft;
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
