/*
 * Tests the command dispatcher through invoke_handler. Each test calls a command by name with JSON
 * arguments, then checks whether it was handled, how many times its callback fired, and the result
 * or error text. The call helper turns the callback into a future, so commands that answer at once
 * and commands that answer from the worker pool are checked the same way. Argument errors are
 * compared word for word, and the dispatcher's command list is matched against the contract table.
 * One test fills the async pool with stalled LAN sends to show other async commands still answer.
 */
#include "commands/dispatcher.h"

#include <algorithm>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <gtest/gtest.h>

#include "common/contract.h"
#include "test_support.h"

namespace fs = std::filesystem;
using nb::Json;

namespace {

// What one call left behind: handled is invoke_handler's return value, calls counts how often the
// callback ran (a handled command must answer once), and result holds the first answer, empty when
// the name was not handled.
struct Outcome {
  bool handled = false;
  int calls = 0;
  std::optional<nb::CommandResult> result;
};

// Runs one call and waits for it to settle (async commands settle on the pool).
Outcome call(const std::string& name, const Json& args) {
  Outcome out;
  std::promise<nb::CommandResult> settled;
  auto future = settled.get_future();
  // Shared with the callback so that a second answer is only counted, not delivered: a second
  // set_value on the promise would throw, and the test instead sees calls greater than 1.
  auto calls = std::make_shared<std::atomic<int>>(0);
  // Each call builds its own AppState with an unknown display server; the second member of the
  // context is left null.
  nb::commands::CommandContext ctx{std::make_shared<nb::AppState>(nb::DisplayServer::Unknown), nullptr};
  out.handled = nb::commands::invoke_handler(
      name, args,
      [&settled, calls](nb::CommandResult r) {
        // fetch_add returns the old count, so only the answer that finds 0 settles the promise.
        if (calls->fetch_add(1) == 0) settled.set_value(std::move(r));
      },
      ctx);
  // An unknown name is expected not to call back, so it is not waited on; the 10 second limit
  // reports a lost answer as a failure naming the command.
  if (out.handled) {
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    out.result = future.get();
  }
  // Read after the wait, so an extra answer that came in alongside the first one is counted.
  out.calls = calls->load();
  return out;
}

// Each case pairs a command and bad or missing arguments with the exact error text. The command
// body must not run, which the empty temporary folder checks at the end for save_file.
TEST(Dispatcher, ArgumentErrorsAreExactAndStopTheBody) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"save_file", Json::object(),
       "invalid args `dataBase64` for command `save_file`: command save_file missing required key dataBase64"},
      {"save_file",
       {{"dataBase64", ""}},
       "invalid args `filename` for command `save_file`: command save_file missing required key filename"},
      // Keys decode in table order: the first missing one is reported.
      {"save_file",
       {{"filename", 5}},
       "invalid args `dataBase64` for command `save_file`: command save_file missing required key dataBase64"},
      {"save_file", nullptr,
       "invalid args `dataBase64` for command `save_file`: command save_file missing required key dataBase64"},
      {"read_file_base64",
       {{"path", 5}},
       "invalid args `path` for command `read_file_base64`: invalid type: integer `5`, expected a string"},
      {"reveal_in_file_manager",
       {{"path", nullptr}},
       "invalid args `path` for command `reveal_in_file_manager`: invalid type: null, expected a string"},
      {"set_clipboard",
       {{"content", true}},
       "invalid args `content` for command `set_clipboard`: invalid type: boolean `true`, expected a string"},
      {"send_notification",
       {{"title", "t"}, {"body", Json::array()}},
       "invalid args `body` for command `send_notification`: invalid type: sequence, expected a string"},
      {"register_lan_file",
       {{"id", "i"}, {"path", "/p"}, {"name", "n"}, {"mime", "m"}, {"size", -1}},
       "invalid args `size` for command `register_lan_file`: invalid value: integer `-1`, expected u64"},
      {"register_lan_file",
       {{"id", "i"}, {"path", "/p"}, {"name", "n"}, {"mime", "m"}, {"size", 1.5}},
       "invalid args `size` for command `register_lan_file`: invalid type: floating point `1.5`, expected u64"},
      {"register_lan_file",
       {{"id", "i"}, {"path", "/p"}, {"name", "n"}, {"mime", "m"}, {"size", "10"}},
       "invalid args `size` for command `register_lan_file`: invalid type: string \"10\", expected u64"},
      {"register_lan_file",
       {{"id", "i"}, {"path", "/p"}, {"name", "n"}, {"mime", "m"}},
       "invalid args `size` for command `register_lan_file`: command register_lan_file missing required key size"},
      // Async commands decode on the worker pool with the same texts.
      {"upload_file_to_url",
       {{"url", "http://127.0.0.1/"}, {"dataBase64", ""}},
       "invalid args `contentType` for command `upload_file_to_url`: command upload_file_to_url missing required key "
       "contentType"},
      {"lan_download_file",
       {{"url", 1}},
       "invalid args `url` for command `lan_download_file`: invalid type: integer `1`, expected a string"},
      {"secret_read", Json::object(),
       "invalid args `name` for command `secret_read`: command secret_read missing required key name"},
  };
  // HOME and XDG_CONFIG_HOME point into an empty folder, so any save_file body that did run would
  // leave a file there for the is_empty check to find.
  nb::test::TempDir tmp;
  ::setenv("HOME", tmp.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
  for (const auto& c : cases) {
    Outcome out = call(c.command, c.args);
    ASSERT_TRUE(out.handled) << c.command;
    ASSERT_TRUE(out.result.has_value());
    // The outer optional says an answer came; the inner expected must hold an error, not a value.
    ASSERT_FALSE(out.result->has_value()) << c.command << " " << c.args.dump();
    EXPECT_EQ(out.result->error(), c.error);
    // Exactly one answer per call, also for async commands that decode on the pool.
    EXPECT_EQ(out.calls, 1);
  }
  // The save_file bodies never ran.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(Dispatcher, UnknownNamesAreNotHandled) {
  // Names that differ from a real command only by case, a trailing or leading space or a shortened
  // form, the empty name and a plug-in name are all refused without any callback.
  for (std::string name : {"Save_File", "save_file ", " save_file", "save", "", "plugin:http|fetch"}) {
    Outcome out = call(name, Json::object());
    EXPECT_FALSE(out.handled) << name;
    EXPECT_EQ(out.calls, 0) << name;
  }
}

// The dispatcher answers exactly the contract's commands (the plug-ins answer
// the "plugin:" ones) and reads each one's keys in the contract's order: with
// the keys before it given, each key in turn is the one reported missing.
TEST(Dispatcher, AnswersTheContractsCommandsWithItsKeys) {
  std::vector<std::string> expected;
  // kCommandKeys gives each command's name and its required keys in decode order; a null key ends
  // a command's list early.
  for (const auto& c : nb::contract::kCommandKeys) {
    const std::string name = c.name;
    if (name.starts_with("plugin:")) continue;
    expected.push_back(name);
    // args starts empty and gains one key per round. For save_file the first call lacks
    // dataBase64; once dataBase64 is set, the next call lacks filename.
    Json args = Json::object();
    for (const char* key : c.keys) {
      if (!key) break;
      SCOPED_TRACE(name + " " + key);
      Outcome out = call(name, args);
      ASSERT_TRUE(out.handled);
      ASSERT_TRUE(out.result && !out.result->has_value());
      EXPECT_EQ(out.result->error(), "invalid args `" + std::string(key) + "` for command `" + name + "`: command " +
                                         name + " missing required key " + key);
      // size gets an integer because a string is refused as u64; every other key is given a
      // string.
      args[key] = std::string(key) == nb::contract::key::size ? Json(1) : Json("x");
    }
  }
  // Both lists are sorted so the comparison ignores order, and the count fixes the set at 25
  // commands.
  auto names = nb::commands::command_names();
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(names.size(), 25u);
}

TEST(Dispatcher, FileCommandsResolveThroughTheTable) {
  nb::test::TempDir tmp;
  nb::test::write_file(tmp.path() / "f.txt", "hi");
  // The unknown key extra is ignored, not rejected.
  Outcome read = call("read_file_base64", {{"path", (tmp.path() / "f.txt").string()}, {"extra", 1}});
  ASSERT_TRUE(read.result && read.result->has_value());
  EXPECT_EQ(**read.result, "aGk=");
  // A null argument value is accepted for a command that reads no keys.
  Outcome label = call("get_device_label", nullptr);
  ASSERT_TRUE(label.result && label.result->has_value());
  EXPECT_TRUE((*label.result)->is_string());
}

}  // namespace

namespace {

// More LAN sends to a peer that never answers than any pool has threads: the
// other async commands still answer (they do not wait behind the LAN lane).
TEST(Dispatcher, StalledLanSendsDoNotHoldUpOtherAsyncCommands) {
  auto peer = std::make_unique<nb::test::SilentServer>();
  nb::test::TempDir tmp;
  nb::test::write_file(tmp.path() / "f.txt", "data");
  // A context shared by all 32 sends, built the same way as in call().
  nb::commands::CommandContext ctx{std::make_shared<nb::AppState>(nb::DisplayServer::Unknown), nullptr};
  auto lan_answers = std::make_shared<std::atomic<int>>(0);
  constexpr int kStalled = 32;
  // Each send is only started here; its answer arrives later and is counted in lan_answers. The
  // assert checks only that the name was handled.
  for (int i = 0; i < kStalled; ++i) {
    ASSERT_TRUE(nb::commands::invoke_handler(
        "lan_send_file",
        Json{{"url", peer->url("/file")},
             {"filePath", (tmp.path() / "f.txt").string()},
             {"fileName", "f.txt"},
             {"mimeType", "text/plain"},
             {"senderId", "d"},
             {"senderName", "n"},
             {"senderPlatform", "linux"}},
        [lan_answers](nb::CommandResult) { ++*lan_answers; }, ctx));
  }
  // The data '@@' is not valid base64, so the upload answers with a decode error. That answer
  // needs only a free worker, not the peer.
  auto upload =
      call("upload_file_to_url", Json{{"url", peer->url("/put")}, {"dataBase64", "@@"}, {"contentType", "x"}});
  ASSERT_TRUE(upload.result.has_value());
  ASSERT_FALSE(upload.result->has_value());
  EXPECT_TRUE(upload.result->error().starts_with("Base64 decode error: ")) << upload.result->error();
  EXPECT_EQ(lan_answers->load(), 0) << "the LAN sends should still be waiting";
  // Closing the listener resets the queued connections; let every send settle
  // so no worker is inside libcurl while the test process exits.
  peer.reset();
  // Waits up to 60 s, polling every 10 ms, for all 32 sends to settle after the listener is gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (lan_answers->load() < kStalled && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(lan_answers->load(), kStalled);
}

}  // namespace
