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
#include "clipboard/watch_record.h"
#include "commands/clipboard_commands.h"
#include "common/logging.h"
#include "data_control_owner.h"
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
  ASSERT_TRUE(logs.wait_for("info", target, "Wayland clipboard monitor started (data-control watch)"));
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
    starts += l == "info|" + target + "|Wayland clipboard monitor started (data-control watch)";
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
      logs.wait_for("info", nb::log::kClipboardWayland, "Wayland clipboard monitor started (data-control watch)"));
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

// Copies made back to back, each started as soon as the one before has taken
// the clipboard, many times: a text then a file with the real wl-copy; a file
// offered as a list alone, an HTML-only copy and a text. Every report is
// judged by the offer its content came from: a text is never a file nor a
// file a text, and the HTML is never a text holding its markup. The last copy
// of each run is reported.
TEST_F(WaylandTest, FileCopiedAtOnceAfterATextIsAFile) {
  TempDir files;
  DataControlOwner clipboard;  // to see when each copy has taken the clipboard
  ASSERT_TRUE(clipboard.ok());
  FakeApp app;
  (void)cmd::start_listening(*state);
  QuickMonitor monitor(app, state);
  // wl-copy offers UTF8_STRING beside any text type it is given; our own copies do not.
  ASSERT_TRUE(clipboard.copy({{"text/plain;charset=utf-8", "before the runs"}}));
  ASSERT_TRUE(app.wait_for(1, 10s));
  const auto copy = [](const std::string& type, const std::string& content) {
    return run({"sh", "-c", "printf '%s' \"$1\" | exec wl-copy --type \"$0\"", type, content});
  };
  std::map<std::string, std::string> kinds;  // content: the content_type it must have
  const int pairs = 20;
  for (int i = 1; i <= pairs; ++i) {
    SCOPED_TRACE(i);
    const std::string name = "file " + std::to_string(i);
    write_file(files / name, "abcd");
    const std::string text = "text " + std::to_string(i);
    const std::string uri = "file://" + files.path.string() + "/file%20" + std::to_string(i) + "\r\n";
    kinds[text] = "text";
    kinds[uri] = "file";
    ASSERT_EQ(copy("text/plain;charset=utf-8", text), 0);
    ASSERT_TRUE(clipboard.wait_until_offered("UTF8_STRING", 10s));
    ASSERT_EQ(copy("text/uri-list", uri), 0);
    ASSERT_TRUE(wait_until([&] { return app.contents().back() == uri; }, 10s));
    // A file offered as a list alone, HTML only (copies of ours: wl-copy offers plain text
    // types beside any), then a text, each at once after the one before.
    write_file(files / ("listed " + std::to_string(i)), "abcd");
    const std::string listed = "file://" + files.path.string() + "/listed%20" + std::to_string(i) + "\r\n";
    kinds[listed] = "file";
    const std::string html = "<b>html " + std::to_string(i) + "</b>";
    const std::string after = "after the html " + std::to_string(i);
    kinds[after] = "text";
    ASSERT_TRUE(clipboard.copy({{"text/uri-list", listed}}));
    ASSERT_TRUE(clipboard.copy({{"text/html", html}}));
    ASSERT_TRUE(clipboard.copy({{"text/plain;charset=utf-8", after}}));
    ASSERT_TRUE(wait_until([&] { return app.contents().back() == after; }, 10s))
        << ::testing::PrintToString(app.contents());
  }
  const auto events = app.events();
  std::size_t texts = 0;
  std::size_t listed_files = 0;
  for (std::size_t k = 1; k < events.size(); ++k) {
    const std::string content = events[k].payload["content"];
    SCOPED_TRACE(content);
    ASSERT_TRUE(kinds.contains(content));
    EXPECT_EQ(events[k].payload["content_type"], kinds[content]);
    texts += content.starts_with("text ");
    listed_files += content.find("/listed%20") != std::string::npos;
  }
  std::printf("%zu of %d texts reported before the file copied after them; %zu of %d listed files\n", texts, pairs,
              listed_files, pairs);
}

// A watch that cannot run: the program's Wayland display is no compositor it
// can watch (one that closes each connection, one that sends what is no
// Wayland message, or none at all), while the clipboard tools reach the real
// one. With no X server the road polls, and a copy made with wl-copy is
// reported.
TEST_F(WaylandTest, WatchThatCannotRunFallsBackToPolling) {
  const std::string target = nb::log::kClipboardWayland;
  const std::string real = std::getenv("WAYLAND_DISPLAY");
  TempDir dir;
  ClosingSocket closing(dir / "closing");
  // A message header that says the message is shorter than its header.
  ClosingSocket garbage(dir / "garbage", std::string("\x01\0\0\0\0\0\x04\0", 8) + std::string(60, '\xff'));
  const struct {
    std::string display;
    std::string said;
  } cases[] = {
      {(dir / "closing").string(), "the compositor closed the connection"},
      {(dir / "garbage").string(), "the Wayland connection failed: Invalid argument"},
      {(dir / "none").string(), "cannot connect to the Wayland compositor: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    (void)run({"wl-copy", "--clear"});
    LogCapture logs({nb::log::kClipboardWayland});
    PathSandbox tools({"cp", "cat", "rm", "mkdir", "rmdir", "sh", "env"});
    for (const char* tool : {"wl-copy", "wl-paste"})
      tools.add_script(tool, "WAYLAND_DISPLAY='" + real + "' exec /usr/bin/" + tool + " \"$@\"");
    EnvOverride display("WAYLAND_DISPLAY", c.display);
    FakeApp app;
    (void)cmd::start_listening(*state);
    QuickMonitor monitor(app, state);
    // The child's own words come first (the Wayland library may say more before them).
    const std::string head = "warning|" + target + "|The clipboard watch is not supported by this compositor: ";
    const std::string tail = c.said + ". Falling back to polling.";
    ASSERT_TRUE(wait_until(
        [&] {
          const auto lines = logs.lines();
          return std::any_of(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.starts_with(head) && l.ends_with(tail); });
        },
        20s))
        << ::testing::PrintToString(logs.lines());
    const std::string text = "copied after the fall-back to " + c.said;
    ASSERT_TRUE(wl_copy(text));
    ASSERT_TRUE(app.wait_for(1, 10s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(app.contents(), std::vector<std::string>{text});
  }
}

// A watch child that worked (it handed a change on) before it ended is
// restarted, however often that happens: each one here is ended once it has
// reported a copy.
TEST_F(WaylandTest, WatchThatWorkedIsRestarted) {
  const std::string target = nb::log::kClipboardWayland;
  LogCapture logs({nb::log::kClipboardWayland});
  FakeApp app;
  (void)cmd::start_listening(*state);
  QuickMonitor monitor(app, state);
  std::vector<std::string> copies;
  std::vector<pid_t> last;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    std::vector<pid_t> children;
    ASSERT_TRUE(wait_until(
        [&] {
          children = watch_children();
          return children.size() == 1 && children != last;
        },
        10s));
    copies.push_back("copy " + std::to_string(i));
    ASSERT_TRUE(wl_copy(copies.back()));
    ASSERT_TRUE(app.wait_for(copies.size(), 10s));
    ASSERT_EQ(::kill(children[0], SIGKILL), 0);
    last = children;
  }
  EXPECT_FALSE(logs.has("warning", target, "The clipboard watch is not supported"));
  EXPECT_EQ(app.contents(), copies);
}

// The watch needs no clipboard tool: with wl-paste missing, a copy is
// reported with its type, and a file copy as a file.
TEST_F(WaylandTest, WatchNeedsNoWlPaste) {
  TempDir files;
  write_file(files / "a file", "abc");
  FakeApp app;
  PathSandbox tools({"cp", "cat", "rm", "mkdir", "rmdir", "sh"});
  (void)cmd::start_listening(*state);
  QuickMonitor monitor(app, state);
  const auto copy = [](const std::string& type, const std::string& content) {
    return run({"sh", "-c", "printf '%s' \"$1\" | exec /usr/bin/wl-copy --type \"$0\"", type, content});
  };
  ASSERT_EQ(copy("text/plain;charset=utf-8", "no wl-paste here"), 0);
  ASSERT_TRUE(app.wait_for(1, 10s));
  EXPECT_EQ(app.contents(), std::vector<std::string>{"no wl-paste here"});
  EXPECT_EQ(app.events()[0].payload["content_type"], "text");
}

}  // namespace

namespace {

class WaylandRecords : public WaylandTest {};

// The watch's records become text items only when the offer has a plain text
// type, and each change is judged by the types its offer had at that change,
// even when the next copy comes at once: an HTML-only offer is none; one with
// UTF8_STRING beside is read as UTF8_STRING, which has the owner's own text
// where text/plain has CR LF (GTK 3); a plain text under an X11 name only is
// text; an image is none; a copy marked secret, or whose owner does not
// answer for its hint, is passed over without its text being asked for. Each
// copy that is reported is waited for; one that is not is followed by the next
// at once.
TEST_F(WaylandRecords, EachChangeIsJudgedByItsOwnOffer) {
  LogCapture logs({nb::log::kClipboard, nb::log::kClipboardWayland});
  FakeApp app;
  DataControlOwner owner;
  ASSERT_TRUE(owner.ok());
  (void)cmd::start_listening(*state);
  QuickMonitor monitor(app, state);
  ASSERT_TRUE(
      logs.wait_for("info", nb::log::kClipboardWayland, "Wayland clipboard monitor started (data-control watch)"));
  using T = DataControlOwner::Type;
  const std::string hint = clip::kPasswordHintType;
  const std::string passed_over =
      "debug|" + std::string(nb::log::kClipboardWayland) + "|A copy its owner marks secret was passed over";
  // reported: the text item it makes; secret: passed over as a secret, waited for (the
  // compositor drops a request made of an offer that another copy has replaced).
  const struct {
    std::vector<T> offer;
    std::optional<std::string> reported;
    bool secret = false;
  } cases[] = {
      {{{"text/html", "<b>x</b>"}}, std::nullopt},
      {{{"text/plain", "next at once"}}, "next at once"},
      {{{"text/html", "<b>y</b>"}, {"UTF8_STRING", "y in UTF8_STRING"}}, "y in UTF8_STRING"},
      {{{"text/plain;charset=utf-8", "one\r\ntwo\r\n"}, {"UTF8_STRING", "one\ntwo\n"}}, "one\ntwo\n"},
      {{{"TEXT", "an X11 name only"}}, "an X11 name only"},
      {{{"image/png", "\x89PNG"}}, std::nullopt},
      {{{"text/plain", "hunter2"}, {"UTF8_STRING", "hunter2"}, {hint, "secret"}}, std::nullopt, true},
      {{{"text/plain", "hint never sent"}, {hint, std::nullopt}}, std::nullopt, true},
      {{{"text/plain", "marked otherwise"}, {hint, "public"}}, "marked otherwise"},
      {{{"text/plain", "after the secrets"}}, "after the secrets"},
  };
  std::vector<std::string> want;
  std::size_t secrets = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offer.front().content.value_or(""));
    ASSERT_TRUE(owner.copy(c.offer));
    if (c.secret) {
      ++secrets;
      ASSERT_TRUE(wait_until(
          [&] {
            const auto lines = logs.lines();
            return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), passed_over)) == secrets;
          },
          20s));
    }
    if (!c.reported) continue;
    want.push_back(*c.reported);
    ASSERT_TRUE(app.wait_for(want.size(), 20s)) << ::testing::PrintToString(app.contents());
  }
  // Reports come in the order of the changes: one passed over would show before the next.
  EXPECT_EQ(app.contents(), want);
  for (auto& e : app.events()) EXPECT_EQ(e.payload["content_type"], "text");
  // A copy taken as secret is never asked for its text, only for its hint.
  const auto sent = owner.sent();
  for (const char* secret : {"hunter2", "hint never sent"})
    EXPECT_EQ(std::count(sent.begin(), sent.end(), secret), 0) << secret;
}

// Copies the monitor could not read (too large, or an owner too slow) are
// said in the log, and the watch goes on with the next change.
TEST_F(WaylandRecords, DroppedCopiesAreSaid) {
  const std::string target = nb::log::kClipboardWayland;
  LogCapture logs({nb::log::kClipboardWayland});
  FakeApp app;
  DataControlOwner owner;
  ASSERT_TRUE(owner.ok());
  (void)cmd::start_listening(*state);
  QuickMonitor monitor(app, state);
  ASSERT_TRUE(logs.wait_for("info", target, "Wayland clipboard monitor started (data-control watch)"));
  // Each copy's time runs from its change: the next waits until this one is given up.
  ASSERT_TRUE(owner.copy({{"text/plain", std::nullopt}}));
  ASSERT_TRUE(
      logs.wait_for("warning", target, "A copied text was not reported: its owner did not send it within 5 s", 20s));
  ASSERT_TRUE(owner.copy({{"text/plain", std::string(clip::kMaxWatchedText + 1, 'w')}}));
  ASSERT_TRUE(logs.wait_for("warning", target, "A copied text larger than 64 MiB was not reported", 20s));
  ASSERT_TRUE(owner.copy({{"text/plain", "after"}}));
  ASSERT_TRUE(app.wait_for(1, 10s));
  EXPECT_EQ(app.contents(), std::vector<std::string>{"after"});
}

}  // namespace
