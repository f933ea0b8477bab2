// The Wayland watch's records: the parser that cuts the watch's output into
// copies, and the record helper's one-record mode, run here directly.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <sys/wait.h>

#include "clipboard/watch_record.h"
#include "support.h"

using namespace nbtest;
namespace clip = nb::clipboard;
using clip::RecordKind;

namespace {

struct Parsed {
  std::vector<clip::WatchRecord> records;
  std::string error;
};

// Feeds `stream` in pieces of `step` bytes, taking records as they complete.
Parsed parse(const std::string& stream, std::size_t step, std::size_t max = 64) {
  clip::RecordParser parser(max);
  Parsed out;
  for (std::size_t i = 0; i < stream.size() && out.error.empty(); i += step) {
    parser.feed(std::string_view(stream).substr(i, step));
    for (;;) {
      auto r = parser.next();
      if (!r) {
        out.error = r.error();
        break;
      }
      if (!*r) break;
      out.records.push_back(std::move(**r));
    }
  }
  return out;
}

std::vector<std::string> contents(const Parsed& p) {
  std::vector<std::string> v;
  for (auto& r : p.records) v.push_back(r.content);
  return v;
}

// Copies with and without lines, blank lines, a final newline or none, and an
// empty one, back to back: each comes out whole and alone, however the bytes
// arrive.
TEST(RecordParser, EachCopyWholeAndAloneWhateverTheReads) {
  const std::vector<std::string> copies = {"A\nB\n",          "C\n",  "no final newline", "",
                                           "blank\n\nline\n", "\r\n", "large 3\nx\n",     std::string(64, 'z')};
  std::string stream;
  for (auto& c : copies) stream += clip::frame_record(RecordKind::Text, c);
  stream += clip::frame_record(RecordKind::TooLarge, "");
  stream += clip::frame_record(RecordKind::TimedOut, "");
  for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{7}, stream.size()}) {
    SCOPED_TRACE(step);
    Parsed p = parse(stream, step);
    EXPECT_EQ(p.error, "");
    auto texts = contents(p);
    ASSERT_EQ(texts.size(), copies.size() + 2);
    texts.resize(copies.size());
    EXPECT_EQ(texts, copies);
    EXPECT_EQ(p.records[copies.size()].kind, RecordKind::TooLarge);
    EXPECT_EQ(p.records[copies.size() + 1].kind, RecordKind::TimedOut);
  }
}

// Output that is not a record stream ends the reading at once, before any
// unbounded buffering.
TEST(RecordParser, BrokenStreams) {
  const struct {
    std::string stream;
    std::string error;
  } cases[] = {
      {"12\n", "not a clipboard record: \"12\""},
      {"text\n", "not a clipboard record: \"text\""},
      {"text -1\n", "not a clipboard record: \"text -1\""},
      {"text 1x\n", "not a clipboard record: \"text 1x\""},
      {"copy 1\na\n", "not a clipboard record: \"copy 1\""},
      {"text 65\n", "a clipboard record of 65 bytes"},
      {"late 1\nx\n", "a clipboard record of 1 bytes"},
      {"handed 65537\n", "a clipboard record of 65537 bytes"},
      {"text 1\nab\n", "a clipboard record without its end"},
      {std::string(40, 'a'), "a record header without its end"},
      {std::string(40, 'a') + "\n", "a record header without its end"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.stream);
    EXPECT_EQ(parse(c.stream, 1).error, c.error);
  }
}

// A record cut short waits for its bytes; one whole record behind it is seen
// as a later change.
TEST(RecordParser, PartsAndLaterRecords) {
  clip::RecordParser parser(64);
  parser.feed("text 5\nab");
  EXPECT_EQ(parser.next().value(), std::nullopt);
  parser.feed("c\nd\n" + clip::frame_record(RecordKind::Text, "next"));
  EXPECT_EQ(parser.next().value()->content, "abc\nd");
  EXPECT_TRUE(parser.has_more());
  EXPECT_EQ(parser.next().value()->content, "next");
  EXPECT_FALSE(parser.has_more());
}

// What the helper learnt of an offer reaches the monitor as it was: its
// types in order and the hint, even an empty one; no type can end the list
// early or pass for the hint.
TEST(OfferFacts, ThroughAHandedRecord) {
  const clip::OfferFacts cases[] = {
      {{}, std::nullopt},
      {{"text/plain", "UTF8_STRING"}, std::nullopt},
      {{"UTF8_STRING", "x-kde-passwordManagerHint"}, "secret"},
      {{"x-kde-passwordManagerHint"}, ""},
      {{"a\nb", "", "text/html"}, "two\nlines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.types));
    clip::RecordParser parser;
    parser.feed(clip::frame_record(RecordKind::Handed, clip::describe_offer(c)));
    auto record = parser.next().value();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind, RecordKind::Handed);
    const auto facts = clip::read_offer(record->content);
    std::vector<std::string> kept;
    for (const auto& t : c.types)
      if (!t.empty() && t.find('\n') == std::string::npos) kept.push_back(t);
    EXPECT_EQ(facts.types, kept);
    EXPECT_EQ(facts.hint, c.hint);
  }
}

struct HelperRun {
  int status = -1;
  std::string out;
  std::chrono::steady_clock::duration last_byte_after{};
};

// Runs the helper with `input_command`'s output as its standard input.
HelperRun run_helper(const std::string& input_command, const std::string& max, const std::string& limit_ms) {
  const std::string cmd = "(" + input_command + ") | '" NB_RECORD_HELPER "' " + max + " " + limit_ms;
  HelperRun r;
  const auto started = std::chrono::steady_clock::now();
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (ssize_t n; (n = ::read(fileno(p), buf, sizeof buf)) > 0;) {
    r.out.append(buf, static_cast<std::size_t>(n));
    r.last_byte_after = std::chrono::steady_clock::now() - started;
  }
  r.status = ::pclose(p);
  return r;
}

// What the helper writes for each stdin: the whole content, or a record that
// says the copy was too large or too slow, always one record and exit 0.
TEST(RecordHelper, OneRecordPerRun) {
  const struct {
    std::string input;
    std::string max;
    std::string out;
  } cases[] = {
      {"printf 'two\\nlines\\n'", "64", "text 10\ntwo\nlines\n\n"},
      {"printf 'exactly8'", "8", "text 8\nexactly8\n"},
      {"true", "8", "text 0\n\n"},
      {"printf 'nine byte'", "8", "large 0\n\n"},
      {"head -c 300000 /dev/zero", "200000", "large 0\n\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = run_helper(c.input, c.max, "3000");
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
    EXPECT_EQ(r.out, c.out);
  }
  auto big = run_helper("head -c 300000 /dev/zero", "300000", "3000");
  EXPECT_EQ(big.out, clip::frame_record(RecordKind::Text, std::string(300000, '\0')));
}

// An owner that never finishes sending holds the helper only until its time
// limit.
TEST(RecordHelper, OwnerThatNeverFinishes) {
  auto r = run_helper("printf partial; sleep 4", "64", "300");
  EXPECT_EQ(r.out, "late 0\n\n");
  EXPECT_LT(r.last_byte_after, 3s);
  auto usage = run_helper("true", "many", "300");
  EXPECT_EQ(usage.out, "");
  EXPECT_TRUE(WIFEXITED(usage.status) && WEXITSTATUS(usage.status) == 2);
}

}  // namespace
