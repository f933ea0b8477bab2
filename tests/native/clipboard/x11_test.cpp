// The clipboard against real xclip on a private Xvfb: tool round trips, the
// Unknown fall-backs, copied files and the XFIXES monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "clipboard/child.h"
#include "clipboard/clipboard.h"
#include "clipboard/monitor.h"
#include "commands/clipboard_commands.h"
#include "common/logging.h"
#include "support.h"

using namespace nbtest;
using nb::DisplayServer;
namespace clip = nb::clipboard;
namespace cmd = nb::commands;

namespace {

class PrivateDisplay : public ::testing::Environment {
 public:
  void SetUp() override { server_ = std::make_unique<XServer>(); }
  void TearDown() override { server_.reset(); }

 private:
  std::unique_ptr<XServer> server_;
};
[[maybe_unused]] auto* const g_display = ::testing::AddGlobalTestEnvironment(new PrivateDisplay);

class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    clear_x11_clipboard();
  }
  // Ends any background xclip owner, also on a shared display.
  void TearDown() override {
    if (std::getenv("DISPLAY")) clear_x11_clipboard();
  }
  nb::AppState x11{DisplayServer::X11};
};

std::string content_json(nb::AppState& s) { return cmd::read_clipboard_content(s)->dump(); }
const std::string kEmptyContent = R"({"content_type":"empty","text":null,"file_paths":null,"html":null})";

TEST_F(X11Test, RoundTripsThroughXclip) {
  EXPECT_EQ(cmd::get_clipboard(x11).value(), "");
  EXPECT_EQ(content_json(x11), kEmptyContent);

  const std::string texts[] = {"hello", "ends in a newline\n", "tabs\tand\r\nCRLF\n\n",
                               "\xC3\xBCnic\xC3\xB8"
                               "de \xE2\x9C\x93",
                               std::string(5 << 20, 'z') + "end"};
  for (auto& t : texts) {
    auto w = cmd::set_clipboard(x11, t);
    ASSERT_TRUE(w.has_value()) << w.error();
    EXPECT_TRUE(w->is_null());
    settle(clip::xclip_read_text, t);
    auto r = cmd::get_clipboard(x11);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->get<std::string>(), t) << t.substr(0, 40);
    nb::OrderedJson want = {{"content_type", "text"}, {"text", t}, {"file_paths", nullptr}, {"html", nullptr}};
    EXPECT_EQ(content_json(x11), want.dump());
  }

  // An empty write is a write: the tool runs, and the clipboard then reads empty.
  ASSERT_TRUE(cmd::set_clipboard(x11, "").has_value());
  settle(clip::xclip_read_text, "");
  EXPECT_EQ(cmd::get_clipboard(x11).value(), "");
  EXPECT_EQ(content_json(x11), kEmptyContent);
}

TEST_F(X11Test, InvalidUtf8IsAnErrorForGetAndEmptyForContent) {
  ASSERT_TRUE(cmd::set_clipboard(x11, "ok\xC3(").has_value());
  settle([] { return clip::xclip_read_text().has_value() ? clip::TextResult("owned") : clip::TextResult(""); }, "");
  auto r = cmd::get_clipboard(x11);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Clipboard content is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(content_json(x11), kEmptyContent);
}

// Unknown display server: xclip first; the Wayland tools only when xclip fails.
TEST_F(X11Test, UnknownFallsBackOnlyWhenXclipFails) {
  nb::AppState unknown(DisplayServer::Unknown);
  TempDir out;
  const std::string wl_paste = "touch " + (out / "wl-paste-ran").string() +
                               "; [ \"$*\" = --list-types ] && echo text/plain || printf from-wayland";
  const std::string wl_copy = "cat > " + (out / "wl-copy-got").string();
  const std::string enoent = "No such file or directory (os error 2)";
  {
    // xclip there, clipboard empty: the empty text is the answer.
    PathSandbox path({"xclip"});
    path.add_script("wl-paste", wl_paste);
    EXPECT_EQ(cmd::get_clipboard(unknown).value(), "");
    EXPECT_FALSE(fs::exists(out / "wl-paste-ran"));
    ASSERT_TRUE(cmd::set_clipboard(unknown, "via xclip").has_value());
    settle(clip::xclip_read_text, "via xclip");
    EXPECT_EQ(cmd::get_clipboard(unknown).value(), "via xclip");
    EXPECT_FALSE(fs::exists(out / "wl-paste-ran"));
  }
  {
    PathSandbox path;  // no xclip
    path.add_script("wl-paste", wl_paste);
    path.add_script("wl-copy", wl_copy);
    EXPECT_EQ(cmd::get_clipboard(unknown).value(), "from-wayland");
    ASSERT_TRUE(cmd::set_clipboard(unknown, "to wayland\n").has_value());
    EXPECT_EQ(read_file(out / "wl-copy-got"), "to wayland\n");
    EXPECT_EQ(content_json(unknown), R"({"content_type":"text","text":"from-wayland","file_paths":null,"html":null})");
  }
  {
    PathSandbox path;  // neither
    EXPECT_EQ(cmd::get_clipboard(unknown).error(),
              "Failed to run wl-paste: " + enoent + ". Is wl-clipboard installed?");
    EXPECT_EQ(cmd::set_clipboard(unknown, "x").error(),
              "Failed to spawn wl-copy: " + enoent + ". Is wl-clipboard installed?");
    EXPECT_EQ(content_json(unknown), kEmptyContent);
    // X11 never falls back.
    EXPECT_EQ(cmd::get_clipboard(x11).error(), "Failed to run xclip: " + enoent + ". Is xclip installed?");
    EXPECT_EQ(cmd::set_clipboard(x11, "x").error(), "Failed to spawn xclip: " + enoent + ". Is xclip installed?");
  }
}

TEST_F(X11Test, CopiedFilesThroughUriListTarget) {
  TempDir dir;
  write_file(dir / "my file.txt", "1234567");
  write_file(dir / "b", "");
  const std::string list = "file://" + dir.path.string() + "/my%20file.txt\r\nfile://" + dir.path.string() + "/b\r\n";
  ASSERT_EQ(run({"sh", "-c", "printf '%s' \"$0\" | xclip -selection clipboard -t text/uri-list -i", list}), 0);
  settle([] { return clip::TextResult(clip::build_clipboard_payload("", DisplayServer::X11)["content_type"]); },
         "file");
  auto p = clip::build_clipboard_payload("whatever", DisplayServer::X11);
  EXPECT_EQ(p["content_type"], "file");
  EXPECT_EQ(p["file_paths"], nlohmann::json({(dir / "my file.txt").string(), (dir / "b").string()}));
  EXPECT_EQ(p["file_name"], "my file.txt");
  EXPECT_EQ(p["file_size"], 7u);
  EXPECT_EQ(clip::build_clipboard_payload("whatever", DisplayServer::Unknown)["content_type"], "text");

  ASSERT_TRUE(clip::xclip_write_text("plain").has_value());
  settle(clip::xclip_read_text, "plain");
  EXPECT_EQ(clip::build_clipboard_payload("plain", DisplayServer::X11).size(), 3u);
}

// Only plain text types are read, the best the owner lists first: an owner
// of HTML alone has no text; one of HTML and plain text gives the plain text.
TEST_F(X11Test, ReadsThePlainTextTargetOnly) {
  struct Case {
    std::map<std::string, std::string> targets;
    std::string want;
  };
  const Case cases[] = {
      {{{"text/html", "<b>bold</b>"}}, ""},
      {{{"text/html", "<b>bold</b>"}, {"UTF8_STRING", "bold"}}, "bold"},
      {{{"text/html", "<b>x</b>"}, {"TEXT", "as TEXT"}, {"STRING", "as STRING"}}, "as STRING"},
      // UTF8_STRING holds the owner's own text; GTK 3 serves text/plain with CR LF line breaks.
      {{{"UTF8_STRING", "one\ntwo"}, {"text/plain;charset=utf-8", "one\r\ntwo"}, {"text/plain", "one\r\ntwo"}},
       "one\ntwo"},
      {{{"text/plain;charset=utf-8", "mime utf8"}, {"text/plain", "mime"}, {"STRING", "latin"}}, "mime utf8"},
      // What a password manager marks secret has no text; another mark is no mark.
      {{{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}}, ""},
      {{{"UTF8_STRING", "not hidden"}, {"x-kde-passwordManagerHint", "other"}}, "not hidden"},
      {{{"image/png", "\x89PNG"}}, ""},
      // Copied files with no text beside them: the list stands for the copy.
      {{{"text/uri-list", "file:///tmp"}}, "file:///tmp"},
  };
  for (auto& c : cases) {
    // The previous owner's going can undo this one's taking over: take it again then.
    const auto owned = [&] {
      auto listed = clip::run_capture({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"}, 5s);
      return listed && listed->out.find(c.targets.begin()->first) != std::string::npos;
    };
    std::optional<SelectionOwner> owner;
    for (int attempt = 0; attempt < 5 && !(owner && owned()); ++attempt) {
      owner.reset();
      owner.emplace(c.targets);
    }
    ASSERT_TRUE(owned());
    EXPECT_EQ(clip::xclip_read_text().value(), c.want) << c.targets.begin()->first;
    EXPECT_EQ(content_json(x11),
              c.want.empty()
                  ? kEmptyContent
                  : nlohmann::ordered_json(
                        {{"content_type", "text"}, {"text", c.want}, {"file_paths", nullptr}, {"html", nullptr}})
                        .dump());
  }
  // The program's own writes offer UTF8_STRING, which every reader takes as text.
  ASSERT_TRUE(clip::xclip_write_text("D").has_value());
  ASSERT_TRUE(settle(
      [] {
        return clip::TextResult(
            run({"sh", "-c", "xclip -selection clipboard -t TARGETS -o | grep -qx UTF8_STRING"}) == 0 ? "yes" : "no");
      },
      "yes"));
  EXPECT_EQ(clip::xclip_read_text().value(), "D");
}

// Runs the monitor on its own thread until destroyed.
class MonitorRun {
 public:
  MonitorRun(FakeApp& app, nb::AppStatePtr state, clip::MonitorTimings timings = fast())
      : timings_(timings), thread_([this, &app, state](std::stop_token stop) {
          clip::run_clipboard_monitor(app, state, timings_, stop);
        }) {}
  ~MonitorRun() {
    thread_.request_stop();
    thread_.join();
  }
  static clip::MonitorTimings fast() {
    clip::MonitorTimings t;
    t.idle = std::chrono::milliseconds(20);
    t.poll_period = std::chrono::milliseconds(100);
    t.event_error_pause = std::chrono::milliseconds(100);
    t.restart_pause = std::chrono::milliseconds(100);
    return t;  // the 50 ms settle stays
  }

 private:
  clip::MonitorTimings timings_;
  std::jthread thread_;
};

class X11MonitorTest : public X11Test {
 protected:
  void copy(const std::string& text) {
    ASSERT_TRUE(clip::xclip_write_text(text).has_value());
    ASSERT_TRUE(settle(clip::xclip_read_text, text));
  }
  void set_listening(bool on) { on ? (void)cmd::start_listening(*state) : (void)cmd::stop_listening(*state); }
  nb::AppStatePtr state = std::make_shared<nb::AppState>(DisplayServer::X11);
  FakeApp app;
};

TEST_F(X11MonitorTest, ReportsEachNewTextOnceAndOnlyWhileListening) {
  LogCapture logs({nb::log::kClipboard, nb::log::kClipboardX11});
  MonitorRun monitor(app, state);
  ASSERT_TRUE(logs.wait_for("info", nb::log::kClipboardX11, "X11 XFixes clipboard monitor started"));
  EXPECT_TRUE(logs.has("info", nb::log::kClipboard, "Starting X11 clipboard monitor"));
  EXPECT_TRUE(logs.has("info", nb::log::kClipboardX11, "XFixes version: "));

  // Off at start: nothing is reported, the owner change waits.
  copy("alpha");
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(app.events().empty());
  set_listening(true);
  ASSERT_TRUE(app.wait_for(1));

  // The same text again, an empty clipboard, the same text: nothing new.
  copy("alpha");
  clear_x11_clipboard();
  copy("alpha");
  copy("beta\n");
  ASSERT_TRUE(app.wait_for(2));
  // Let the monitor work through the owner changes still queued.
  std::this_thread::sleep_for(500ms);

  // Switched off while the monitor waits for an event: that change is held
  // back until listening is on again.
  set_listening(false);
  copy("gamma");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(app.events().size(), 2u);
  set_listening(true);
  ASSERT_TRUE(app.wait_for(3));
  std::this_thread::sleep_for(200ms);

  EXPECT_EQ(app.contents(), (std::vector<std::string>{"alpha", "beta\n", "gamma"}));
  for (auto& e : app.events()) {
    EXPECT_EQ(e.name, "clipboard-changed");
    EXPECT_EQ(e.payload["content_type"], "text");
    EXPECT_TRUE(e.payload["timestamp"].is_number_unsigned());
    EXPECT_EQ(e.payload.size(), 3u);
  }
}

TEST_F(X11MonitorTest, CopiedFilesAreReportedAsFiles) {
  TempDir dir;
  write_file(dir / "report 1.pdf", std::string(1000, 'p'));
  const std::string path = (dir / "report 1.pdf").string();
  set_listening(true);
  LogCapture logs({nb::log::kClipboardX11});
  MonitorRun monitor(app, state);
  ASSERT_TRUE(logs.wait_for("info", nb::log::kClipboardX11, "X11 XFixes clipboard monitor started"));
  {
    // What a file manager offers: the path as text and the uri-list.
    SelectionOwner owner(
        {{"UTF8_STRING", path}, {"text/uri-list", "file://" + dir.path.string() + "/report%201.pdf\r\n"}});
    ASSERT_TRUE(app.wait_for(1));
  }
  // A plain text that reads like a file URI: xclip answers every target with
  // it, but offers no uri-list, so it is text.
  copy("file://" + path);
  ASSERT_TRUE(app.wait_for(2));
  EXPECT_EQ(app.events().at(1).payload["content_type"], "text");
  EXPECT_EQ(app.events().at(1).payload["content"], "file://" + path);
  auto e = app.events().at(0);
  EXPECT_EQ(e.payload.dump(), nlohmann::json({{"content", path},
                                              {"content_type", "file"},
                                              {"file_name", "report 1.pdf"},
                                              {"file_paths", {path}},
                                              {"file_size", 1000},
                                              {"timestamp", e.payload["timestamp"]}})
                                  .dump());
}

// An xclip owner serves one transfer at a time: the monitor's reads of a
// large copy must not wait on each other.
TEST_F(X11MonitorTest, LargeCopyThenSmallOneAreBothReported) {
  set_listening(true);
  LogCapture logs({nb::log::kClipboardX11});
  MonitorRun monitor(app, state);
  ASSERT_TRUE(logs.wait_for("info", nb::log::kClipboardX11, "X11 XFixes clipboard monitor started"));
  const std::string large = std::string(2 << 20, 'L') + "\n";
  copy(large);
  ASSERT_TRUE(app.wait_for(1, 20s));
  copy("small");
  ASSERT_TRUE(app.wait_for(2, 20s));
  EXPECT_EQ(app.contents(), (std::vector<std::string>{large, "small"}));
  for (auto& e : app.events()) EXPECT_EQ(e.payload["content_type"], "text");
}

// Each copy is reported as its owner holds it, whole, or not at all when
// its owner marks it secret: a real GTK 3 program (which serves text/plain
// with CR LF), a text that really holds CR LF, a password manager's copy, and
// busy owners (a word processor with a large copy): one that answers for its
// targets late, ones whose first text answers are short.
TEST_F(X11MonitorTest, CopiesAreReportedAsTheirOwnersHoldThem) {
  set_listening(true);
  LogCapture logs({nb::log::kClipboard, nb::log::kClipboardX11});
  MonitorRun monitor(app, state);
  ASSERT_TRUE(logs.wait_for("info", nb::log::kClipboardX11, "X11 XFixes clipboard monitor started"));
  std::string large;
  for (int row = 0; large.size() < (3u << 20); ++row) large += "row " + std::to_string(row) + "\tcell\n";
  struct Case {
    const char* what;
    std::function<std::shared_ptr<void>()> owner;
    std::optional<std::string> reported;
  };
  const auto owner = [](std::map<std::string, std::string> targets, OwnerPace pace = {}) {
    return [=] { return std::shared_ptr<void>(std::make_shared<SelectionOwner>(targets, pace)); };
  };
  const auto gtk = [](std::string text, bool secret) {
    return [=] {
      auto copy = std::make_shared<GtkCopy>(text, secret);
      EXPECT_TRUE(copy->owned());
      return std::shared_ptr<void>(copy);
    };
  };
  const Case cases[] = {
      {"a GTK 3 editor", gtk("line one\nline two\n", false), "line one\nline two\n"},
      {"a text with CR LF", owner({{"UTF8_STRING", "crlf one\r\ncrlf two"}}), "crlf one\r\ncrlf two"},
      {"a password manager", gtk("hunter2", true), std::nullopt},
      {"targets after 2 s", owner({{"UTF8_STRING", large}}, {.targets_after = 2s}), large},
      {"one short answer", owner({{"UTF8_STRING", large + "1"}}, {.short_answers = 1}), large + "1"},
      {"short answers for a while", owner({{"UTF8_STRING", large + "2"}}, {.short_answers = 4}), large + "2"},
  };
  std::shared_ptr<void> held;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = app.events().size();
    held = c.owner();
    if (c.reported) {
      ASSERT_TRUE(app.wait_for(before + 1, 40s));
      EXPECT_EQ(app.contents().back(), *c.reported);
    } else {
      // Nothing for the secret: the next copy is the next report.
      ASSERT_TRUE(logs.wait_for("debug", nb::log::kClipboard, "A copy its owner marks secret was passed over", 20s));
      copy(std::string("after ") + c.what);
      ASSERT_TRUE(app.wait_for(before + 1, 20s));
      EXPECT_EQ(app.contents().back(), std::string("after ") + c.what);
    }
  }
  std::this_thread::sleep_for(300ms);  // a part reported late would show by now
  const auto contents = app.contents();
  EXPECT_EQ(contents.size(), std::size(cases));
  for (const auto& text : contents) EXPECT_TRUE(text.size() < 100 || text.starts_with(large)) << text.size();
  EXPECT_EQ(std::count(contents.begin(), contents.end(), "hunter2"), 0);
  EXPECT_TRUE(logs.has("warning", nb::log::kClipboardX11, "A copied text could not be read whole"));
}

// A hung owner: reads fail at their limit, and the monitor goes on.
TEST_F(X11MonitorTest, OwnerThatNeverAnswersTimesOutAndTheNextCopyIsReported) {
  set_listening(true);
  LogCapture logs({nb::log::kClipboardX11});
  MonitorRun monitor(app, state);
  ASSERT_TRUE(logs.wait_for("info", nb::log::kClipboardX11, "X11 XFixes clipboard monitor started"));
  copy("before");
  ASSERT_TRUE(app.wait_for(1));
  {
    SilentOwner hung;
    auto r = cmd::get_clipboard(x11);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("Timed out reading the clipboard: ")) << r.error();
    EXPECT_EQ(content_json(x11), kEmptyContent);
    copy("after");
    ASSERT_TRUE(app.wait_for(2, 30s));
  }
  EXPECT_EQ(app.contents(), (std::vector<std::string>{"before", "after"}));
}

// A compositor the watch cannot use (here one that closes every connection):
// the watch child ends at once, every time. The monitor stops restarting it
// and watches Xwayland's clipboard (here an Xvfb on DISPLAY), or polls when
// there is no X server.
TEST_F(X11MonitorTest, WaylandWatchThatCannotRunFallsBack) {
  const std::string target = nb::log::kClipboardWayland;
  const std::string started_line = "info|" + target + "|Wayland clipboard monitor started (data-control watch)";
  auto wayland = std::make_shared<nb::AppState>(DisplayServer::Wayland);
  (void)cmd::start_listening(*wayland);
  TempDir dir;
  ClosingSocket compositor(dir / "compositor");
  EnvOverride display("WAYLAND_DISPLAY", (dir / "compositor").string());
  PathSandbox tools({"xclip"});
  tools.add_script(
      "wl-paste",
      "case \"$*\" in --list-types) echo text/plain;; '--type text/plain --no-newline') printf 'from wl-paste';; "
      "*) exit 1;; esac");
  const std::string warn =
      "The clipboard watch is not supported by this compositor: the compositor closed the connection. ";
  {
    LogCapture logs({nb::log::kClipboardWayland});
    FakeApp local;
    MonitorRun monitor(local, wayland);
    ASSERT_TRUE(logs.wait_for("warning", target, warn + "Watching the X11 clipboard instead.", 20s))
        << ::testing::PrintToString(logs.lines());
    const auto starts = [&] {
      const auto lines = logs.lines();
      return std::count(lines.begin(), lines.end(), started_line);
    };
    // Three quick ends in a row (more only if a loaded machine made one slow).
    const auto at_fall_back = starts();
    EXPECT_GE(at_fall_back, 3);
    copy("copied on X11");
    ASSERT_TRUE(local.wait_for(1));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(local.contents(), std::vector<std::string>{"copied on X11"});
    EXPECT_EQ(starts(), at_fall_back);
  }
  // No X server either: the clipboard is polled with wl-paste.
  const std::string saved = std::getenv("DISPLAY");
  unsetenv("DISPLAY");
  {
    LogCapture logs({nb::log::kClipboardWayland});
    FakeApp local;
    MonitorRun monitor(local, wayland);
    EXPECT_TRUE(logs.wait_for("warning", target, warn + "Falling back to polling.", 20s));
    EXPECT_TRUE(local.wait_for(1, 10s));
    EXPECT_EQ(local.contents(), std::vector<std::string>{"from wl-paste"});
  }
  setenv("DISPLAY", saved.c_str(), 1);
}

TEST_F(X11MonitorTest, UnknownRoadPollsAndReportsFilesAsText) {
  LogCapture logs({nb::log::kClipboard});
  auto unknown = std::make_shared<nb::AppState>(DisplayServer::Unknown);
  (void)cmd::start_listening(*unknown);
  TempDir dir;
  write_file(dir / "f", "x");
  // The real xclip, each text read counted as it starts.
  PathSandbox tools({"sh"});
  const std::string reads = (tools.dir() / "reads").string();
  tools.add_script("xclip",
                   "[ \"$*\" = \"-selection clipboard -o\" ] && echo >> '" + reads + "'\nexec /usr/bin/xclip \"$@\"");
  const auto started = [&] {
    const std::string all = fs::exists(reads) ? read_file(reads) : "";
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n'));
  };
  const auto timings = MonitorRun::fast();
  MonitorRun monitor(app, unknown, timings);
  SelectionOwner owner({{"UTF8_STRING", (dir / "f").string()}, {"text/uri-list", "file://" + (dir / "f").string()}});
  // Reads follow each other a poll period apart: once a sixth read has started after the owner
  // came, five whole reads saw its text. The limit is only there for a read that never starts.
  const std::size_t before = started();
  const auto deadline = std::chrono::steady_clock::now() + 5 * (timings.poll_period + 5s) + 20s;
  while (app.events().empty() && started() < before + 6 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(timings.poll_period / 4);
  ASSERT_TRUE(app.wait_for(1, 1s)) << "reads started after the owner came: " << started() - before;
  EXPECT_EQ(app.events()[0].payload["content_type"], "text");
  EXPECT_EQ(app.events()[0].payload["content"], (dir / "f").string());
  EXPECT_TRUE(logs.has("warning", nb::log::kClipboard,
                       "Unknown display server. Falling back to polling-based clipboard monitor."));
}

// When XFIXES cannot be set up the clipboard is polled with xclip instead.
TEST_F(X11MonitorTest, SetUpFailureFallsBackToPolling) {
  set_listening(true);
  {
    // This server lacks the extension (and cannot keep a selection without it,
    // so only the warning is checked here).
    LogCapture logs({nb::log::kClipboardX11});
    XServer no_xfixes({"-extension", "XFIXES"});
    ASSERT_TRUE(no_xfixes.ok());
    MonitorRun monitor(app, state);
    ASSERT_TRUE(
        logs.wait_for("warning", nb::log::kClipboardX11, "XFixes clipboard monitoring failed: XFixes query failed: "));
    EXPECT_TRUE(logs.lines().back().ends_with(". Falling back to polling.")) << logs.lines().back();
  }
  // No display at all: a stand-in xclip shows the polling loop at work.
  LogCapture logs({nb::log::kClipboardX11});
  const std::string saved = std::getenv("DISPLAY");
  unsetenv("DISPLAY");
  TempDir dir;
  const auto text = dir / "text";
  PathSandbox tools;
  tools.add_script("xclip",
                   "[ \"$*\" = \"-selection clipboard -t UTF8_STRING -o\" ] || exit 1\n"
                   "echo read >> " +
                       (dir / "reads").string() + "\ncat " + text.string());
  FakeApp local;
  {
    MonitorRun monitor(local, state);
    ASSERT_TRUE(
        logs.wait_for("warning", nb::log::kClipboardX11, "XFixes clipboard monitoring failed: X11 connect failed: "));
    write_file(text, "polled");
    ASSERT_TRUE(local.wait_for(1));
    // A few more reads of the same text report nothing.
    const auto reads = [&] {
      const std::string log = read_file(dir / "reads");
      return std::count(log.begin(), log.end(), '\n');
    };
    const auto seen = reads();
    for (int i = 0; i < 500 && reads() < seen + 3; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(reads(), seen + 3);
    write_file(text, "polled again");
    ASSERT_TRUE(local.wait_for(2));
  }
  setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(local.contents(), (std::vector<std::string>{"polled", "polled again"}));
}

}  // namespace
