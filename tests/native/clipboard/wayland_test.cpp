// The Wayland road against a real headless compositor with the real
// wl-clipboard tools: round trips, copied files and the watch monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

#include "clipboard/clipboard.h"
#include "clipboard/monitor.h"
#include "clipboard/utf8.h"
#include "commands/clipboard_commands.h"
#include "common/logging.h"
#include "support.h"

using namespace nbtest;
using nb::DisplayServer;
namespace clip = nb::clipboard;
namespace cmd = nb::commands;

namespace {

WaylandServer* g_server = nullptr;

class PrivateCompositor : public ::testing::Environment {
 public:
  void SetUp() override { g_server = new WaylandServer(); }
  void TearDown() override {
    delete g_server;
    g_server = nullptr;
  }
};
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new PrivateCompositor);

class WaylandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_server || !g_server->ok())
      GTEST_SKIP() << "no headless compositor: " << (g_server ? g_server->why_not() : "");
    (void)run({"wl-copy", "--clear"});
  }
  nb::AppStatePtr state = std::make_shared<nb::AppState>(DisplayServer::Wayland);
};

bool validate_utf8_ok(const std::string& t) { return !clip::validate_utf8(t); }

std::string content_json(nb::AppState& s) { return cmd::read_clipboard_content(s)->dump(); }

TEST_F(WaylandTest, RoundTripsThroughWlClipboard) {
  EXPECT_EQ(cmd::get_clipboard(*state).value(), "");
  EXPECT_EQ(content_json(*state), R"({"content_type":"empty","text":null,"file_paths":null,"html":null})");
  const std::string texts[] = {"hello", "two\nlines\n", "no newline added", "\xE2\x9C\x93 ok",
                               std::string(5 << 20, 'w') + "\n"};
  for (auto& t : texts) {
    ASSERT_TRUE(cmd::set_clipboard(*state, t).has_value());
    settle(clip::wl_paste_read_text, t);
    auto r = cmd::get_clipboard(*state);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->get<std::string>(), t) << t.substr(0, 40);
  }
  ASSERT_TRUE(cmd::set_clipboard(*state, "bad \xFF").has_value());
  settle([] { return clip::wl_paste_read_text().has_value() ? clip::TextResult("ok") : clip::TextResult(""); }, "");
  EXPECT_EQ(cmd::get_clipboard(*state).error(),
            "Clipboard content is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 4");
  EXPECT_EQ(content_json(*state), R"({"content_type":"empty","text":null,"file_paths":null,"html":null})");
}

TEST_F(WaylandTest, CopiedFilesThroughUriListType) {
  TempDir dir;
  write_file(dir / "a file", "abc");
  ASSERT_EQ(run({"sh", "-c", "printf '%s' \"$0\" | wl-copy --type text/uri-list",
                 "file://" + dir.path.string() + "/a%20file\r\n"}),
            0);
  settle([] { return clip::TextResult(clip::build_clipboard_payload("", DisplayServer::Wayland)["content_type"]); },
         "file");
  auto p = clip::build_clipboard_payload("x", DisplayServer::Wayland);
  EXPECT_EQ(p["content_type"], "file");
  EXPECT_EQ(p["file_paths"], nlohmann::json({(dir / "a file").string()}));
  EXPECT_EQ(p["file_name"], "a file");
  EXPECT_EQ(p["file_size"], 3u);
  ASSERT_TRUE(clip::wl_copy_write_text("text only").has_value());
  settle(clip::wl_paste_read_text, "text only");
  EXPECT_EQ(clip::build_clipboard_payload("text only", DisplayServer::Wayland)["content_type"], "text");
}

// The program's writes are offered as text to every other client, whether
// or not xdg-mime (which types a one-letter text as binary) is installed.
TEST_F(WaylandTest, WrittenTextsAreOfferedAsText) {
  const std::string texts[] = {"D", "5", "{\"a\":1}", "#!/bin/sh\necho hello\n"};
  const bool have_xdg_mime = run({"sh", "-c", "command -v xdg-mime"}) == 0;
  for (bool hide_xdg_mime : {false, true}) {
    SCOPED_TRACE(hide_xdg_mime ? "xdg-mime hidden" : have_xdg_mime ? "xdg-mime installed" : "no xdg-mime");
    // Without xdg-mime on the search path, wl-copy types the text itself.
    std::optional<PathSandbox> tools;
    if (hide_xdg_mime) tools.emplace(std::vector<std::string>{"wl-copy", "wl-paste", "cat", "rm", "mkdir", "sh"});
    for (auto& t : texts) {
      ASSERT_TRUE(clip::wl_copy_write_text(t).has_value());
      ASSERT_TRUE(settle([] { return clip::wl_paste_read_type("text/plain;charset=utf-8"); }, t)) << t;
      const auto types = clip::wl_paste_list_types();
      for (const char* type : clip::kTextTypes)
        EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << t << " lacks " << type;
      EXPECT_EQ(cmd::get_clipboard(*state).value(), t);
    }
  }
}

// Each copy is reported once and whole, whatever its lines.
TEST_F(WaylandTest, WatchReportsWholeTextsOnlyWhileListening) {
  const std::string target = nb::log::kClipboardWayland;
  LogCapture logs({nb::log::kClipboard, nb::log::kClipboardWayland});
  FakeApp app;
  (void)cmd::start_listening(*state);
  QuickMonitor monitor(app, state);
  ASSERT_TRUE(logs.wait_for("info", target, "Wayland clipboard monitor started (wl-paste --watch)"));
  EXPECT_TRUE(logs.has("info", nb::log::kClipboard, "Starting Wayland clipboard monitor"));

  std::size_t n = 0;
  auto copy_and_expect = [&](const std::string& text, bool reported) {
    ASSERT_TRUE(wl_copy(text));
    if (validate_utf8_ok(text)) {
      ASSERT_TRUE(settle(clip::wl_paste_read_text, text));
    }
    if (reported) {
      ASSERT_TRUE(app.wait_for(++n)) << text;
    }
  };
  copy_and_expect("A\nB\n", true);
  copy_and_expect("C\n", true);
  copy_and_expect("no final newline", true);
  copy_and_expect("no final newline", false);
  copy_and_expect("blank\n\nline\n", true);
  copy_and_expect("not utf-8 \xFF", false);  // the read fails and is dropped
  const std::string large = std::string(3 << 20, 'w') + "\nmany pipe buffers long\n";
  copy_and_expect(large, true);
  copy_and_expect("D", true);

  // Off: the next change ends the watch child unreported; on again, a new
  // child reports what is there now.
  (void)cmd::stop_listening(*state);
  std::this_thread::sleep_for(100ms);
  copy_and_expect("while off", false);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(app.events().size(), n);
  (void)cmd::start_listening(*state);
  ASSERT_TRUE(app.wait_for(++n));

  EXPECT_EQ(app.contents(), (std::vector<std::string>{"A\nB\n", "C\n", "no final newline", "blank\n\nline\n", large,
                                                      "D", "while off"}));
  for (auto& e : app.events()) EXPECT_EQ(e.payload["content_type"], "text");
  std::size_t starts = 0;
  for (auto& l : logs.lines())
    starts += l == "info|" + target + "|Wayland clipboard monitor started (wl-paste --watch)";
  EXPECT_EQ(starts, 2u);
}

// An independent content watcher: wl-paste's own watch, with a separator
// after each content (the texts of these tests never hold it).
class ContentWatcher {
 public:
  ContentWatcher()
      : child_(start({"wl-paste", "--type", "text", "--watch", "sh", "-c", "cat; printf '\\036'"},
                     (dir_ / "seen").string())) {}
  std::vector<std::string> seen() {
    std::vector<std::string> out;
    std::string all = read_file(dir_ / "seen");
    // An empty content: the copy was replaced before the watcher asked for it.
    for (std::size_t at = 0, end; (end = all.find('\036', at)) != std::string::npos; at = end + 1)
      if (end > at) out.push_back(all.substr(at, end - at));
    return out;
  }

 private:
  TempDir dir_;
  Child child_;
};

// Whether `got` holds each of `want` in order, nothing twice and nothing else.
bool in_order_once(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  std::size_t i = 0;
  for (auto& g : got) {
    while (i < want.size() && want[i] != g) ++i;
    if (i++ == want.size()) return false;
  }
  return true;
}

// Polls `done` until it holds or `limit` passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Copies a text and waits until the compositor offers it: wl-copy hands the text to a background
// owner and ends, and on a busy machine the owner of one copy can take the clipboard after the
// owner of the next. Read with the real wl-paste, not the slowed one of the test's PATH.
bool copy_in_turn(const std::string& text) {
  if (!wl_copy(text)) return false;
  TempDir dir;
  const auto out = dir / "offered";
  return eventually(
      [&] {
        return run({"sh", "-c", "/usr/bin/wl-paste --no-newline --type text > \"$0\"", out.string()}) == 0 &&
               read_file(out) == text;
      },
      10s);
}

// Distinct copies a fifth of a second apart, some of several lines, with
// every other wl-paste run as slow as on a loaded machine: each is reported
// once, whole and in order, and no fewer than an outside watcher saw in the
// same run. Then two copies straight after each other: each whole and
// alone, never joined, and the last one always there.
TEST_F(WaylandTest, EveryCopyReportedWholeAndAlone) {
  PathSandbox tools({"wl-copy", "cp", "cat", "rm", "mkdir", "rmdir", "sh", "sleep"});
  tools.add_script("wl-paste",
                   "case \" $* \" in *' --watch '*) ;; *) sleep 0.15;; esac\nexec /usr/bin/wl-paste \"$@\"");
  LogCapture logs({nb::log::kClipboardWayland});
  FakeApp app;
  (void)cmd::start_listening(*state);
  QuickMonitor monitor(app, state);
  ASSERT_TRUE(
      logs.wait_for("info", nb::log::kClipboardWayland, "Wayland clipboard monitor started (wl-paste --watch)"));
  ContentWatcher watcher;
  std::this_thread::sleep_for(300ms);

  std::vector<std::string> copies;
  for (int i = 0; i < 50; ++i)
    copies.push_back("copy " + std::to_string(i) + (i % 7 == 3 ? "\nnext line\n\nlast" : ""));
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < copies.size(); ++i) {
    std::this_thread::sleep_until(start + i * 200ms);
    ASSERT_TRUE(copy_in_turn(copies[i])) << copies[i];
  }
  // The last copy stays on the clipboard: once both have it, each has had every copy it will get.
  const auto has_last = [&](const std::vector<std::string>& got) {
    return !got.empty() && got.back() == copies.back();
  };
  EXPECT_TRUE(eventually([&] { return has_last(watcher.seen()); }, 30s)) << "the outside watcher saw the last copy";
  EXPECT_TRUE(eventually([&] { return has_last(app.contents()); }, 30s)) << "the last copy reported";
  std::this_thread::sleep_for(300ms);  // a copy reported twice would show by now
  const auto reported = app.contents();
  // What the watcher saw of the copies: it also sees what the clipboard held before, and may
  // see an offer that was gone before it could be read as an empty text.
  std::vector<std::string> seen;
  for (auto& w : watcher.seen())
    if (std::find(copies.begin(), copies.end(), w) != copies.end()) seen.push_back(w);
  std::printf("reported %zu of %zu copies; the outside watcher saw %zu\n", reported.size(), copies.size(), seen.size());
  EXPECT_TRUE(in_order_once(reported, copies)) << ::testing::PrintToString(reported);
  // Both watch each copy's owner, which ends at the next copy: on a busy machine either may lose
  // a copy the other read. A monitor that loses copies by being slow loses more than the outside
  // watcher does.
  std::vector<std::string> missed;
  for (auto& w : seen)
    if (std::find(reported.begin(), reported.end(), w) == reported.end()) missed.push_back(w);
  EXPECT_GE(reported.size(), seen.size()) << "seen outside, not reported: " << ::testing::PrintToString(missed);

  const std::vector<std::string> quick = {"quick one\nof two lines\n", "quick two"};
  const std::size_t before = reported.size();
  for (auto& q : quick) ASSERT_TRUE(copy_in_turn(q)) << q;
  ASSERT_TRUE(eventually(
      [&] {
        const auto got = app.contents();
        return !got.empty() && got.back() == quick.back();
      },
      30s));
  std::this_thread::sleep_for(500ms);  // a joined or repeated report would show by now
  const auto after = app.contents();
  const std::vector<std::string> tail(after.begin() + static_cast<std::ptrdiff_t>(before), after.end());
  EXPECT_TRUE(in_order_once(tail, quick)) << ::testing::PrintToString(tail);
  EXPECT_EQ(after.back(), quick.back());
  for (auto& e : app.events()) EXPECT_EQ(e.payload["content_type"], "text");
}

// The file list is asked for only when the offer has one: a copied file is
// reported with its path, a text that reads like a file URI stays text, and
// no text copy starts a file-list query.
TEST_F(WaylandTest, FileListOnlyWhenTheOfferHasOne) {
  TempDir files;
  write_file(files / "a file", "abc");
  const std::string uri = "file://" + files.path.string() + "/a%20file";
  PathSandbox tools({"wl-copy", "cp", "cat", "rm", "mkdir", "rmdir", "sh"});
  const std::string calls = (tools.dir() / "calls").string();
  tools.add_script("wl-paste", "echo \"$*\" >> '" + calls + "'\nexec /usr/bin/wl-paste \"$@\"");
  FakeApp app;
  (void)cmd::start_listening(*state);
  QuickMonitor monitor(app, state);
  auto uri_list_queries = [&] {
    std::string all = read_file(calls);
    std::size_t n = 0;
    for (std::size_t at = 0; (at = all.find("--type text/uri-list", at)) != std::string::npos; ++at) ++n;
    return n;
  };

  ASSERT_TRUE(wl_copy(uri + "\r\n"));
  ASSERT_TRUE(app.wait_for(1, 10s));
  ASSERT_EQ(run({"sh", "-c", "printf '%s' \"$0\" | wl-copy --type text/uri-list", uri + "\r\n# a comment\r\n"}), 0);
  ASSERT_TRUE(app.wait_for(2, 10s));
  ASSERT_TRUE(wl_copy("plain after the file"));
  ASSERT_TRUE(app.wait_for(3, 10s));

  auto events = app.events();
  EXPECT_EQ(events[0].payload["content_type"], "text");
  EXPECT_EQ(events[0].payload["content"], uri + "\r\n");
  EXPECT_EQ(events[1].payload["content_type"], "file");
  EXPECT_EQ(events[1].payload["file_paths"], nlohmann::json({(files / "a file").string()}));
  EXPECT_EQ(events[1].payload["file_name"], "a file");
  EXPECT_EQ(events[2].payload["content_type"], "text");
  EXPECT_EQ(uri_list_queries(), 1u) << read_file(calls);
}

// A file copied right after a text, at once: each is judged by its own
// offer, the text as text and the file as a file.
TEST_F(WaylandTest, FileCopiedAtOnceAfterATextIsAFile) {
  TempDir files;
  write_file(files / "b file", "abcd");
  const std::string uri = "file://" + files.path.string() + "/b%20file\r\n";
  FakeApp app;
  (void)cmd::start_listening(*state);
  QuickMonitor monitor(app, state);
  ASSERT_TRUE(wl_copy("before the runs"));
  ASSERT_TRUE(app.wait_for(1, 10s));
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    const std::size_t before = app.events().size();
    ASSERT_EQ(run({"sh", "-c",
                   "printf '%s' \"$0\" | wl-copy --type 'text/plain;charset=utf-8' && printf '%s' \"$1\" | wl-copy "
                   "--type text/uri-list",
                   "text " + std::to_string(i), uri}),
              0);
    ASSERT_TRUE(app.wait_for(before + 1, 10s));
    // The file is the last report, whether the text was seen before it or not.
    ASSERT_TRUE(wait_until([&] { return app.events().back().payload["content"] == uri; }, 10s));
    const auto events = app.events();
    EXPECT_EQ(events.back().payload["content_type"], "file");
    for (std::size_t k = before; k + 1 < events.size(); ++k) {
      EXPECT_EQ(events[k].payload["content_type"], "text");
      EXPECT_EQ(events[k].payload["content"], "text " + std::to_string(i));
    }
  }
}

// A compositor whose watch cannot run (a stand-in for that one call; every
// other wl-paste call is the real tool): with no X server the road polls,
// and a copy made with wl-copy is reported.
TEST_F(WaylandTest, WatchThatCannotRunFallsBackToPolling) {
  const std::string target = nb::log::kClipboardWayland;
  LogCapture logs({nb::log::kClipboardWayland});
  PathSandbox tools({"wl-copy", "cp", "cat", "rm", "mkdir", "rmdir", "sh"});
  tools.add_script("wl-paste",
                   "case \" $* \" in *' --watch '*) echo 'no data-control here' >&2; exit 1;; esac\n"
                   "exec /usr/bin/wl-paste \"$@\"");
  FakeApp app;
  (void)cmd::start_listening(*state);
  QuickMonitor monitor(app, state);
  ASSERT_TRUE(logs.wait_for("warning", target,
                            "wl-paste --watch is not supported by this compositor: no data-control here. Falling back "
                            "to polling.",
                            20s));
  ASSERT_TRUE(wl_copy("copied after the fall-back"));
  ASSERT_TRUE(app.wait_for(1, 10s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(app.contents(), std::vector<std::string>{"copied after the fall-back"});
}

// Needs no compositor: wl-paste is missing, so the road polls (with whatever
// wl-paste turns up later on the search path).
TEST(WaylandNoTool, MissingWlPasteFallsBackToPolling) {
  const std::string target = nb::log::kClipboardWayland;
  LogCapture logs({nb::log::kClipboardWayland});
  auto state = std::make_shared<nb::AppState>(DisplayServer::Wayland);
  (void)cmd::start_listening(*state);
  FakeApp app;
  PathSandbox tools;
  QuickMonitor monitor(app, state);
  ASSERT_TRUE(logs.wait_for("error", target,
                            "Failed to start wl-paste --watch: No such file or directory (os error 2). Is "
                            "wl-clipboard installed?"));
  std::this_thread::sleep_for(250ms);  // failing reads are dropped
  EXPECT_TRUE(app.events().empty());
  tools.add_script("wl-paste",
                   "case \"$*\" in --list-types) echo text/plain;; '--type text/plain --no-newline') printf polled;; "
                   "*) exit 1;; esac");
  ASSERT_TRUE(app.wait_for(1));
  EXPECT_EQ(app.contents(), std::vector<std::string>{"polled"});
  EXPECT_EQ(logs.lines().size(), 1u);
}

}  // namespace

namespace {

// The watch's records become text items only when the offer has a plain text
// type, and each change is judged by the types its offer had at that change,
// even when the next copy comes at once: an HTML-only offer is none; an
// offer whose plain text goes by an X11 name, or whose text/plain form has
// CR LF where UTF8_STRING has the owner's own text (GTK 3), is read again as
// UTF8_STRING, taken only while that still gives the record's text; a copy
// marked secret is passed over unread. Needs no compositor: a stand-in watch
// runs the real record helper per offer, and stand-in tools answer for it.
TEST(WaylandRecords, EachChangeIsJudgedByItsOwnOffer) {
  auto state = std::make_shared<nb::AppState>(DisplayServer::Wayland);
  (void)cmd::start_listening(*state);
  LogCapture logs({nb::log::kClipboard, nb::log::kClipboardWayland});
  FakeApp app;
  TempDir dir;
  PathSandbox tools({"sleep", "cat", "mv", "touch", "rm"});
  // The helper runs the stand-in too, as it would the real tool.
  std::string script = R"SH(d='DIR'
PATH="TOOLS:$PATH"
case " $* " in
*' --watch '*)
  helper=$4; max=$5; limit=$6
  offer() {
    printf "$1\n" > "$d/types.next"; mv "$d/types.next" "$d/types"
    if [ -n "$3" ]; then printf "$3" > "$d/utf8"; touch "$d/asked"; fi
    printf "$2" | "$helper" "$max" "$limit"
    while [ -f "$d/asked" ]; do sleep 0.02; done
  }
  offer 'text/html' '<b>x</b>' ''
  offer 'text/plain' 'next at once' ''
  offer 'text/html\nUTF8_STRING' '<b>y</b>' 'y in UTF8_STRING'
  offer 'text/plain;charset=utf-8\nUTF8_STRING' 'one\r\ntwo\r\n' 'one\ntwo\n'
  offer 'text/plain;charset=utf-8\nUTF8_STRING' 'a later\r\n' 'another copy by now\n'
  offer 'text/plain\nUTF8_STRING\nx-kde-passwordManagerHint' 'hunter2' ''
  offer 'text/plain' 'after the secret' ''
  exec sleep 30;;
*' --list-types '*) cat "$d/types";;
*' --type UTF8_STRING '*) cat "$d/utf8"; rm -f "$d/asked";;
*' --type x-kde-passwordManagerHint '*) printf secret;;
*) exit 1;;
esac)SH";
  script.replace(script.find("DIR"), 3, dir.path.string());
  script.replace(script.find("TOOLS"), 5, tools.dir().string());
  tools.add_script("wl-paste", script);
  QuickMonitor monitor(app, state);
  ASSERT_TRUE(app.wait_for(5, 20s)) << ::testing::PrintToString(app.contents());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(app.contents(), (std::vector<std::string>{"next at once", "y in UTF8_STRING", "one\ntwo\n", "a later\r\n",
                                                      "after the secret"}));
  EXPECT_TRUE(logs.has("debug", nb::log::kClipboardWayland, "A copy its owner marks secret was passed over"));
}

// Copies the helper could not hand on (too large, or an owner too slow) are
// said in the log, and the watch goes on with the next change. Needs no
// compositor: a stand-in watch writes the records.
TEST(WaylandRecords, DroppedCopiesAreSaid) {
  const std::string target = nb::log::kClipboardWayland;
  LogCapture logs({nb::log::kClipboardWayland});
  auto state = std::make_shared<nb::AppState>(DisplayServer::Wayland);
  (void)cmd::start_listening(*state);
  FakeApp app;
  PathSandbox tools({"sleep"});
  tools.add_script(
      "wl-paste",
      "case \" $* \" in *' --watch '*) printf 'large 0\\n\\nlate 0\\n\\ntext 5\\nafter\\n'; exec sleep 30;; "
      "esac\nexit 1");
  QuickMonitor monitor(app, state);
  ASSERT_TRUE(app.wait_for(1));
  EXPECT_EQ(app.contents(), std::vector<std::string>{"after"});
  EXPECT_TRUE(logs.has("warning", target, "A copied text larger than 64 MiB was not reported"));
  EXPECT_TRUE(logs.has("warning", target, "A copied text was not reported: its owner did not send it within 5 s"));
}

}  // namespace
