// Showing a file in the file manager: the URI the file manager is asked for,
// against a stand-in file manager on the test's own session bus, and the
// fall-back to opening the folder.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "commands/files.h"
#include "test_support.h"

namespace fs = std::filesystem;
using nb::test::Child;
using nb::test::read_file;
using nb::test::TempDir;
using nb::test::write_file;

namespace {

// The command as the GTK loop runs it, on a main context of the test's own, for at most 30 s.
nb::CommandResult reveal_in_file_manager(const std::string& path) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  std::optional<nb::CommandResult> result;
  nb::commands::reveal_in_file_manager_async(path, [&result](nb::CommandResult r) { result = std::move(r); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!result && std::chrono::steady_clock::now() < until)
    if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return result ? std::move(*result) : nb::CommandResult(std::unexpected(std::string("no answer within 30 s")));
}

TEST(FileUri, PercentEncodesWhatAUriCannotHoldAsItIs) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/u/a,b #c.txt", "file:///home/u/a,b%20%23c.txt"},
      {"/home/u/my report #2 (final).pdf", "file:///home/u/my%20report%20%232%20(final).pdf"},
      {"/home/u/Grüße 日本 🎉.txt", "file:///home/u/Gr%C3%BC%C3%9Fe%20%E6%97%A5%E6%9C%AC%20%F0%9F%8E%89.txt"},
      {"/home/u/100% done?.txt", "file:///home/u/100%25%20done%3F.txt"},
      {"/home/u/.hidden;x[1]", "file:///home/u/.hidden%3Bx%5B1%5D"},
      {"/tmp/line\nbreak", "file:///tmp/line%0Abreak"},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(nb::commands::file_uri_of(path).value_or("error"), uri) << path;

  // A relative path is taken from the current folder.
  const std::string here = fs::current_path().string();
  auto relative = nb::commands::file_uri_of("x y.txt");
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ(*relative, nb::commands::file_uri_of(here + "/x y.txt").value());
}

// A private PATH with a recording xdg-open; the test runs in a session bus
// of its own, where a stand-in file manager may be started.
class RevealInFileManager : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    bin = tmp.path() / "bin";
    fs::create_directories(bin);
    ::setenv("PATH", bin.c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path.c_str(), 1); }

  void fake_xdg_open() {
    fs::path script = bin / "xdg-open";
    fs::path out = tmp.path() / "xdg-open.args";
    write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out.string() +
                           ".part'\n/bin/mv '" + out.string() + ".part' '" + out.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  std::string xdg_open_args() {
    fs::path out = tmp.path() / "xdg-open.args";
    for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(out) ? read_file(out) : "";
  }
  // The stand-in file manager, once it owns its name.
  std::unique_ptr<Child> file_manager(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {NB_FILE_MANAGER_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    auto probe = std::make_unique<Child>(argv, true);
    EXPECT_EQ(probe->first_line(), R"({"ready":true})");
    return probe;
  }

  TempDir tmp;
  fs::path bin;
  std::string old_path;
};

TEST_F(RevealInFileManager, AsksForExactlyThatFile) {
  fake_xdg_open();
  auto probe = file_manager();
  for (std::string name : {"a,b #c.txt", "my report #2 (final).pdf", "Grüße 日本 🎉.txt", ".hidden", "100% done?"}) {
    const std::string path = (tmp.path() / name).string();
    write_file(path, "x");
    auto r = reveal_in_file_manager(path);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->is_null());
    auto call = nlohmann::json::parse(probe->first_line());
    EXPECT_EQ(call["method"], "ShowItems");
    EXPECT_EQ(call["startup_id"], "");
    ASSERT_EQ(call["uris"].size(), 1u) << name;
    // The file manager reads the URI back into this very path.
    gchar* back = g_filename_from_uri(call["uris"][0].get<std::string>().c_str(), nullptr, nullptr);
    ASSERT_NE(back, nullptr) << call.dump();
    EXPECT_EQ(std::string(back), path);
    g_free(back);
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "xdg-open.args"));
}

TEST_F(RevealInFileManager, OpensTheFolderWhenTheFileManagerRefusesOrIsMissing) {
  fake_xdg_open();
  {
    auto refusing = file_manager({"--refuse"});
    auto r = reveal_in_file_manager("/home/u/docs/report.pdf");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(xdg_open_args(), "/home/u/docs\n");
  }
  fs::remove(tmp.path() / "xdg-open.args");
  // Nothing serves the file manager's name now.
  auto r = reveal_in_file_manager("/home/u/x y/z");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(xdg_open_args(), "/home/u/x y\n");
}

TEST_F(RevealInFileManager, NeitherFileManagerNorOpener) {
  auto r = reveal_in_file_manager("/home/u/x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Failed to open file manager: No such file or directory (os error 2)");
}

}  // namespace
