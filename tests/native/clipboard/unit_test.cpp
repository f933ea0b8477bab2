// Clipboard pieces that need no display server: the uri-list parser, the
// payload builder (against stand-in tools), UTF-8 handling, tool failures,
// the listening switch and the emission error.
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "clipboard/child.h"
#include "clipboard/clipboard.h"
#include "clipboard/utf8.h"
#include "commands/clipboard_commands.h"
#include "common/logging.h"
#include "support.h"

using namespace nbtest;
using nb::DisplayServer;
namespace clip = nb::clipboard;

namespace {

std::vector<std::string> strings(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (auto& p : paths) out.push_back(p.string());
  return out;
}

class UriListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a b.txt", "A.txt", "\xC3\xBC.txt", "%zz", "5%4", "\xEF\xBF\xBD.txt",
                             "\x04"
                             "1.txt"})
      write_file(dir / name, "x");
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "gone", dir / "broken");
  }
  TempDir dir;
};

TEST_F(UriListTest, Table) {
  const std::string d = dir.path.string();
  struct Case {
    std::string list;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"file://" + d + "/a%20b.txt\r\n", {d + "/a b.txt"}},
      {"file://" + d + "/A.txt\nfile://" + d + "/a%20b.txt\n", {d + "/A.txt", d + "/a b.txt"}},
      {"# comment\n\n   \nfile://" + d + "/A.txt", {d + "/A.txt"}},
      {"  \tfile://" + d + "/A.txt  \r\n", {d + "/A.txt"}},
      {"FILE://" + d + "/A.txt\nhttp://x/A.txt\nsmb://" + d + "/A.txt", {}},
      {"file://" + d + "/%41.txt", {d + "/A.txt"}},
      {"file://" + d + "/%c3%BC.txt", {d + "/\xC3\xBC.txt"}},
      {"file://" + d + "/%zz", {d + "/%zz"}},
      {"file://" + d + "/5%4", {d + "/5%4"}},
      {"file://" + d + "/%FF.txt", {d + "/\xEF\xBF\xBD.txt"}},
      {"file://" + d + "/%+41.txt",
       {d + "/\x04"
            "1.txt"}},
      {"file://localhost" + d + "/A.txt", {}},
      // A NUL cannot be in a file name; the lookup would stop at it and find A.txt.
      {"file://" + d + "/A.txt%00.pdf\nfile://" + d + "/A.txt%00", {}},
      {"file://" + d + "/missing\nfile://" + d + "/broken\nfile://" + d + "/sub", {d + "/sub"}},
      {"", {}},
      {"\n\n", {}},
  };
  for (auto& c : cases) EXPECT_EQ(strings(clip::parse_uri_list(c.list)), c.want) << c.list;
}

// Stand-in tools answer the file-list query with a fixture, and only when
// asked with the exact argument vector.
class PayloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir / "first file.txt", "12345");
    write_file(dir / "second", "xx");
    fs::create_directory(dir / "folder");
    list_file = (dir / "list").string();
    tools.add_script("xclip",
                     "[ \"$*\" = \"-selection clipboard -t text/uri-list -o\" ] || exit 9\n"
                     "[ -f " +
                         list_file + " ] || exit 1\ncat " + list_file);
    tools.add_script("wl-paste",
                     "[ \"$*\" = \"--type text/uri-list --no-newline\" ] || exit 9\n"
                     "[ -f " +
                         list_file + " ] || exit 1\ncat " + list_file);
  }
  void offer(const std::string& list) { write_file(list_file, list); }

  TempDir dir;
  PathSandbox tools;
  std::string list_file;
};

TEST_F(PayloadTest, FileAndTextForms) {
  const std::string d = dir.path.string();
  struct stat st;
  ASSERT_EQ(::stat((d + "/folder").c_str(), &st), 0);
  const auto folder_size = static_cast<std::uint64_t>(st.st_size);
  ASSERT_EQ(::stat("/", &st), 0);
  const auto root_size = static_cast<std::uint64_t>(st.st_size);

  struct Case {
    std::optional<std::string> list;  // none: the clipboard offers no uri-list
    nlohmann::json paths;             // null: text form expected
    std::string name;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"file://" + d + "/first%20file.txt\r\nfile://" + d + "/second\r\n",
       {d + "/first file.txt", d + "/second"},
       "first file.txt",
       5},
      {"file://" + d + "/missing\nfile://" + d + "/second", {d + "/second"}, "second", 2},
      {"file://" + d + "/folder/", {d + "/folder/"}, "folder", folder_size},
      {"file://" + d + "/folder/..", {d + "/folder/.."}, "", 0},  // size checked below
      {"file:///", {"/"}, "", root_size},
      {"file://" + d + "/missing", nullptr, "", 0},
      {"not a list", nullptr, "", 0},
      {std::nullopt, nullptr, "", 0},
  };
  for (DisplayServer ds : {DisplayServer::X11, DisplayServer::Wayland}) {
    for (auto& c : cases) {
      std::error_code ec;
      fs::remove(list_file, ec);
      if (c.list) offer(*c.list);
      SCOPED_TRACE(std::string(nb::to_string(ds)) + " " + c.list.value_or("<none>"));
      auto before = std::chrono::system_clock::now();
      auto p = clip::build_clipboard_payload("the text", ds);
      auto ms = [](auto t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
      };
      ASSERT_TRUE(p["timestamp"].is_number_unsigned());
      EXPECT_GE(p["timestamp"].get<std::int64_t>(), ms(before));
      EXPECT_LE(p["timestamp"].get<std::int64_t>(), ms(std::chrono::system_clock::now()));
      EXPECT_EQ(p["content"], "the text");
      if (c.paths.is_null()) {
        EXPECT_EQ(p["content_type"], "text");
        EXPECT_EQ(p.size(), 3u) << p.dump();
        continue;
      }
      EXPECT_EQ(p["content_type"], "file");
      EXPECT_EQ(p["file_paths"], c.paths);
      EXPECT_EQ(p["file_name"], c.name);
      if (c.name.empty() && c.paths[0] != "/") {
        // "folder/.." is the temp folder itself; its size is whatever the entry says.
        ASSERT_EQ(::stat(c.paths[0].get<std::string>().c_str(), &st), 0);
        EXPECT_EQ(p["file_size"], static_cast<std::uint64_t>(st.st_size));
      } else {
        EXPECT_EQ(p["file_size"], c.size);
      }
      EXPECT_TRUE(p["file_size"].is_number_unsigned());
    }
  }
}

TEST_F(PayloadTest, KeysAreSortedAndUnknownNeverAsks) {
  write_file(dir / "f", "abc");
  offer("file://" + (dir / "f").string() + "\n");
  auto p = clip::build_clipboard_payload("t", DisplayServer::X11);
  std::string text = p.dump();
  std::vector<std::size_t> at;
  for (auto key :
       {"\"content\"", "\"content_type\"", "\"file_name\"", "\"file_paths\"", "\"file_size\"", "\"timestamp\""})
    at.push_back(text.find(key));
  for (std::size_t i = 0; i + 1 < at.size(); ++i) EXPECT_LT(at[i], at[i + 1]) << text;

  auto u = clip::build_clipboard_payload("t", DisplayServer::Unknown);
  EXPECT_EQ(u["content_type"], "text");
  EXPECT_EQ(u.size(), 3u);
}

TEST(PayloadToolMissing, TextForm) {
  PathSandbox empty;
  for (DisplayServer ds : {DisplayServer::X11, DisplayServer::Wayland})
    EXPECT_EQ(clip::build_clipboard_payload("x", ds)["content_type"], "text");
}

TEST(Utf8, StrictMessagesAndLossyForm) {
  struct Case {
    std::string bytes;
    std::string message;  // "" when valid
    std::string lossy;
  };
  const Case cases[] = {
      {"plain \xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80", "", "plain \xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), "", std::string("a\0b", 3)},
      {"ab\xFF"
       "cd",
       "invalid utf-8 sequence of 1 bytes from index 2",
       "ab\xEF\xBF\xBD"
       "cd"},
      {"x\xE2\x82", "incomplete utf-8 byte sequence from index 1", "x\xEF\xBF\xBD"},
      {"\xE2\x28\xA1", "invalid utf-8 sequence of 1 bytes from index 0", "\xEF\xBF\xBD(\xEF\xBF\xBD"},
      {"\xF0\x9F\x98"
       "x",
       "invalid utf-8 sequence of 3 bytes from index 0", "\xEF\xBF\xBDx"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (auto& c : cases) {
    auto err = clip::validate_utf8(c.bytes);
    EXPECT_EQ(err ? err->message() : "", c.message);
    EXPECT_EQ(clip::utf8_lossy(c.bytes), c.lossy);
  }
}

// The exact error texts of tools that are missing, fail or stop reading.
TEST(ToolFailures, ErrorTexts) {
  const std::string enoent = "No such file or directory (os error 2)";
  {
    PathSandbox empty;
    EXPECT_EQ(clip::xclip_read_text().error(), "Failed to run xclip: " + enoent + ". Is xclip installed?");
    EXPECT_EQ(clip::wl_paste_read_text().error(), "Failed to run wl-paste: " + enoent + ". Is wl-clipboard installed?");
    EXPECT_EQ(clip::xclip_write_text("x").error(), "Failed to spawn xclip: " + enoent + ". Is xclip installed?");
    EXPECT_EQ(clip::wl_copy_write_text("x").error(),
              "Failed to spawn wl-copy: " + enoent + ". Is wl-clipboard installed?");
  }
  PathSandbox tools;
  // A read tool that fails: whatever it printed is dropped.
  tools.add_script("xclip", "echo junk; echo oops >&2; exit 1");
  EXPECT_EQ(clip::xclip_read_text().value(), "");
  // Killed by a signal: also an empty text.
  tools.add_script("wl-paste", "printf part; kill -9 $$");
  EXPECT_EQ(clip::wl_paste_read_text().value(), "");
  // A write tool whose exit status is an error still wrote.
  tools.add_script("wl-copy", "cat >/dev/null; exit 3");
  EXPECT_TRUE(clip::wl_copy_write_text("text").has_value());
  // A write tool that stops reading: the broken pipe is an error, not a crash.
  tools.add_script("xclip", "exec 0<&-; sleep 0.2");
  auto r = clip::xclip_write_text(std::string(4 << 20, 'x'));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Failed to write to xclip stdin: Broken pipe (os error 32)");
}

// A tool that never ends (an owner that never answers) is killed at the
// limit; the error says so, and Unknown does not go on to the Wayland tools.
TEST(ToolFailures, TimeLimit) {
  PathSandbox tools;
  TempDir out;
  const std::string pid_file = (out / "pid").string();
  // exec: the killed process is the one that hangs.
  const std::string hang = "echo $$ > " + pid_file + "\nexec sleep 60";
  tools.add_script("xclip", hang);
  tools.add_script("wl-paste", "touch " + (out / "wl-paste-ran").string());
  tools.add_script("wl-copy", "touch " + (out / "wl-copy-ran").string());
  nb::AppState unknown(DisplayServer::Unknown);
  const std::string read_error = "Timed out reading the clipboard: xclip did not finish within 5 s";
  const std::string write_error = "Timed out writing the clipboard: xclip did not finish within 5 s";
  struct Case {
    const char* what;
    std::function<std::string()> call;
    std::string want;
  };
  const Case cases[] = {
      {"read", [] { return clip::xclip_read_text().error(); }, read_error},
      {"write", [] { return clip::xclip_write_text(std::string(1 << 20, 'x')).error(); }, write_error},
      {"Unknown read", [&] { return nb::commands::get_clipboard(unknown).error(); }, read_error},
      {"Unknown write", [&] { return nb::commands::set_clipboard(unknown, "x").error(); }, write_error},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(pid_file, ec);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.call(), c.want);
    // Within the limit, give or take a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
    // The hung child was killed and reaped, not left behind.
    const pid_t pid = std::stoi(read_file(pid_file));
    EXPECT_NE(::kill(pid, 0), 0);
  }
  EXPECT_FALSE(fs::exists(out / "wl-paste-ran"));
  EXPECT_FALSE(fs::exists(out / "wl-copy-ran"));
  // The file-list query gives up the same way: the text form.
  EXPECT_EQ(clip::build_clipboard_payload("x", DisplayServer::X11)["content_type"], "text");
}

// A large selection under load: its owner sends for longer than one tool run
// may take, and the read goes on while the bytes keep coming; past the watch
// bound it stops at once, for both reads of the text.
TEST(ToolRuns, TextReadsRunWhileOutputFlowsUpToTheBound) {
  PathSandbox tools;
  // The offered types come at once, as from a real owner; the text itself flows slowly or too long.
  const auto offering = [](const std::string& text) {
    return "case \"$*\" in\n"
           "*TARGETS*) printf 'TARGETS\\nUTF8_STRING\\n';;\n"
           "--list-types) printf 'text/plain;charset=utf-8\\n';;\n"
           "*) " +
           text + ";;\nesac";
  };
  tools.add_script("xclip", offering("for i in 1 2 3 4 5 6 7; do printf 'chunk%s ' $i; sleep 1; done"));
  EXPECT_EQ(clip::xclip_read_text().value(), "chunk1 chunk2 chunk3 chunk4 chunk5 chunk6 chunk7 ");

  const std::string over = offering("head -c " + std::to_string((64 << 20) + 1) + " /dev/zero | tr '\\0' a");
  tools.add_script("xclip", over);
  tools.add_script("wl-paste", over);
  for (auto read : {clip::xclip_read_text, clip::wl_paste_read_text}) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(read().error(), "Clipboard text is larger than 64 MiB");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  }
}

TEST(ToolRuns, InputOutputAndArgs) {
  PathSandbox tools;
  TempDir out;
  // Reads see no input; writes get the text unchanged and the exact arguments.
  // Reads ask for the offered types, then for the best plain text type.
  tools.add_script("xclip",
                   "case \"$*\" in\n"
                   "*-o) if read -r x; then exit 7; fi;;\n"
                   "esac\n"
                   "case \"$*\" in\n"
                   "'-selection clipboard -t TARGETS -o') printf 'TARGETS\\ntext/html\\nSTRING\\nUTF8_STRING\\n';;\n"
                   "'-selection clipboard -t UTF8_STRING -o') printf 'line\\n';;\n"
                   "'-selection clipboard -t UTF8_STRING -i') cat > " +
                       (out / "x").string() +
                       ";;\n"
                       "*) exit 9;;\nesac");
  tools.add_script("wl-paste",
                   "case \"$*\" in\n"
                   "'--list-types') printf 'text/html\\ntext/plain\\ntext/plain;charset=utf-8\\n';;\n"
                   "'--type text/plain;charset=utf-8 --no-newline') printf 'ab\\377';;\n"
                   "*) exit 9;;\nesac");
  tools.add_script("wl-copy",
                   "[ \"$*\" = '--type text/plain;charset=utf-8' ] || exit 9\ncat > " + (out / "w").string());
  EXPECT_EQ(clip::xclip_read_text().value(), "line\n");
  EXPECT_EQ(clip::wl_paste_read_text().error(),
            "Clipboard content is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2");
  const std::string big(3 << 20, 'b');
  ASSERT_TRUE(clip::xclip_write_text(big).has_value());
  EXPECT_EQ(read_file(out / "x"), big);
  ASSERT_TRUE(clip::wl_copy_write_text("").has_value());
  EXPECT_TRUE(fs::exists(out / "w"));
  EXPECT_EQ(read_file(out / "w"), "");
}

// Every tool child gets the standard streams only: a descriptor this process
// left inheritable (a listening socket, say) never reaches it.
TEST(ToolRuns, ChildrenInheritNoOtherDescriptor) {
  const int opened = ::open("/dev/null", O_RDONLY);
  const int leaked = ::dup2(opened, 200);  // dup2: no close-on-exec
  ASSERT_EQ(leaked, 200);
  TempDir out;
  PathSandbox tools;
  // The shell's own descriptors, listed without starting anything.
  const std::string list = "cd /proc/$$/fd && echo *";
  tools.add_script("xclip", "case \"$*\" in *TARGETS*) echo UTF8_STRING; exit 0;; *-o) " + list +
                                "; exit 0;; esac\n"
                                "cat >/dev/null; " +
                                list + " > " + (out / "write").string());
  tools.add_script("watch", list + " >&2");
  std::string watch_fds;
  auto watched = clip::spawn_piped({"watch"});
  ASSERT_TRUE(watched.has_value());
  char buf[256];
  for (ssize_t n; (n = ::read(watched->err_fd, buf, sizeof buf)) > 0;)
    watch_fds.append(buf, static_cast<std::size_t>(n));
  ::close(watched->out_fd);
  ::close(watched->err_fd);
  (void)clip::wait_child(watched->pid);
  ASSERT_TRUE(clip::xclip_write_text("x").has_value());
  const std::string seen[] = {clip::xclip_read_text().value(), read_file(out / "write"), watch_fds};
  for (std::string fds : seen) {
    while (!fds.empty() && fds.back() == '\n') fds.pop_back();
    EXPECT_NE(fds.find("0 1"), std::string::npos) << fds;  // the listing worked
    EXPECT_EQ((" " + fds + " ").find(" 200 "), std::string::npos) << fds;
  }
  ::close(leaked);
  ::close(opened);
}

TEST(Listening, SwitchAndLogLines) {
  LogCapture logs({nb::log::kCommands});
  nb::AppState state(DisplayServer::X11);
  const std::string t = nb::log::kCommands;
  auto last = [&] {
    auto l = logs.lines();
    return l.empty() ? std::string() : l.back();
  };
  struct Step {
    bool start;
    bool flag_after;
    std::string line;
    nb::OrderedJson answer;  // a start says whether it was on already
  };
  const Step steps[] = {
      {false, false, "debug|" + t + "|Clipboard listener already inactive", nullptr},
      {true, true, "info|" + t + "|Clipboard listener started", false},
      {true, true, "debug|" + t + "|Clipboard listener already active", true},
      {false, false, "info|" + t + "|Clipboard listener stopped", nullptr},
  };
  for (auto& s : steps) {
    auto r = s.start ? nb::commands::start_listening(state) : nb::commands::stop_listening(state);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, s.answer) << s.line;
    EXPECT_EQ(state.is_listening(), s.flag_after);
    EXPECT_EQ(last(), s.line);
  }
  EXPECT_EQ(logs.lines().size(), 4u);
}

TEST(Emit, FailureIsLoggedUnderTheRoadTarget) {
  LogCapture logs({nb::log::kClipboardWayland});
  FakeApp app;
  app.fail_with = "channel closed";
  clip::emit_clipboard_changed(app, "x", DisplayServer::Unknown, nb::log::kClipboardWayland);
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"error|" + std::string(nb::log::kClipboardWayland) +
                                                   "|Failed to emit clipboard-changed event: channel closed"});
  app.fail_with.clear();
  clip::emit_clipboard_changed(app, "x", DisplayServer::Unknown, nb::log::kClipboardWayland);
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, "clipboard-changed");
}

}  // namespace
