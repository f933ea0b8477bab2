#include <glib.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "commands/notification.h"
#include "commands/sync_helpers.h"
#include "commands/sync_helpers_detail.h"
#include "common/http_status.h"
#include "http_sink.h"
#include "../loopback.h"
#include "test_support.h"

namespace fs = std::filesystem;
using nb::commands::detail::FingerprintSources;

namespace {

class TempDir {
 public:
  // mkdtemp fills in the XXXXXX of the local array in place; path_ keeps a copy of the result.
  TempDir() {
    char tmpl[] = "/tmp/nb-sync-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  // Creates or overwrites the file in binary mode, so the content's bytes arrive unchanged.
  fs::path file(const std::string& name, const std::string& content) const {
    fs::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string random_bytes(std::size_t n) {
  // Seeded with n, so a given size yields the same bytes on every run.
  std::mt19937 rng(static_cast<unsigned>(n));
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Records upload-progress values; a hook may act when one arrives.
class ProgressApp : public nb::AppHandle {
 public:
  std::function<void(int)> on_progress;
  // Runs on whichever thread is uploading. The ASSERTs return only from emit, recording a failure.
  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    ASSERT_EQ(event, "upload-progress");
    // rfind with position 0 is a prefix test: item_id must be the first key in the dumped JSON.
    ASSERT_EQ(payload.dump().rfind("{\"item_id\":", 0), 0u) << "item_id comes first: " << payload.dump();
    items.push_back(payload.at("item_id").get<std::string>());
    values.push_back(payload.at("progress").get<int>());
    // The hook runs while the lock is held, before emit returns to the upload. Any change it makes
    // to the file is therefore in place before the upload continues.
    if (on_progress) on_progress(values.back());
  }
  bool has_main_window() override { return false; }
  void show_main_window() override {}
  void focus_main_window() override {}
  // Nothing under test is expected to exit; aborting makes such a call fail loudly.
  [[noreturn]] void exit(int) override { std::abort(); }

  std::vector<std::string> items;
  std::vector<int> values;

 private:
  std::mutex mutex_;
};

// "ok <json>" or "error <text>", readable in failure messages.
std::string outcome(const nb::CommandResult& r) { return r ? "ok " + r->dump() : "error " + r.error(); }

std::string sha256_hex(const std::string& text) {
  // Lower-case hex of the SHA-256 digest, matching the fingerprint's format.
  gchar* hex = g_compute_checksum_for_string(G_CHECKSUM_SHA256, text.c_str(), static_cast<gssize>(text.size()));
  std::string out(hex);
  g_free(hex);
  return out;
}

// ---------------------------------------------------------------- fingerprint

struct FingerprintCase {
  std::string name;
  // Each field is written to its file only when set, so nullopt leaves that file missing.
  std::optional<std::string> machine_id, dbus_id, hostname, user;  // nullopt: file missing / unset
  // The expected id text before the "nembrook-device:" prefix and hashing.
  std::string hashed_id;
};

TEST(SyncFingerprint, HashesMachineIdOrHostAndUser) {
  // Per the cases, the id files are tried in order, trimmed, and skipped when missing or not text.
  // An empty or blank machine-id ends the search, so dbusid is never used and "hostname-user"
  // follows. The hostname is trimmed but the user is not: " h \n" and " u " give "h- u ". A
  // missing hostname or user becomes "unknown-host" or "unknown".
  const std::vector<FingerprintCase> cases = {
      {"machine id with newline", "abc123\n", "other", "host", "alice", "abc123"},
      {"first file missing", std::nullopt, "  dbusid \n", "host", "alice", "dbusid"},
      {"machine id not text", std::string("\xff\xfe", 2), "dbusid", "host", "alice", "dbusid"},
      {"empty machine id counts as read", "", "dbusid", "myhost\n", "alice", "myhost-alice"},
      {"blank machine id", " \t\n", "dbusid", "myhost", "alice", "myhost-alice"},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "unknown-host-unknown"},
      {"empty hostname file", std::nullopt, std::nullopt, "", "bob", "-bob"},
      {"user kept as is", std::nullopt, std::nullopt, " h \n", " u ", "h- u "},
      {"user not text", std::nullopt, std::nullopt, "h", std::string("\xff"), "h-unknown"},
      {"hostname not text", std::nullopt, std::nullopt, std::string("\xc3"), "u", "unknown-host-u"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FingerprintSources src{
        {dir.path() / "machine-id", dir.path() / "dbus-machine-id"}, dir.path() / "hostname", c.user};
    if (c.machine_id) dir.file("machine-id", *c.machine_id);
    if (c.dbus_id) dir.file("dbus-machine-id", *c.dbus_id);
    if (c.hostname) dir.file("hostname", *c.hostname);
    EXPECT_EQ(nb::commands::detail::device_fingerprint(src), sha256_hex("nembrook-device:" + c.hashed_id));
  }
  // Fixed vectors, independent of the hashing code above.
  EXPECT_EQ(nb::commands::detail::device_fingerprint({{}, "/nonexistent/hostname", std::nullopt}),
            "2e84244841e5a9d71c24bf9d89946d771a669328ade05c6aa8974e8fb74695e3");
  TempDir dir;
  EXPECT_EQ(nb::commands::detail::device_fingerprint({{dir.file("id", "abc123\n")}, "", std::nullopt}),
            "580666fef535d747e12b6dd81e3a52668eb3b33ce6044e2a51c42ff113ab166c");
}

TEST(SyncFingerprint, ThisMachineIsStableLowercaseHex) {
  // Two calls on the real machine must agree.
  auto a = nb::commands::get_device_fingerprint();
  auto b = nb::commands::get_device_fingerprint();
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(a->is_string());
  std::string s = a->get<std::string>();
  // 64 lower-case hex digits, as a SHA-256 digest gives.
  EXPECT_EQ(s.size(), 64u);
  EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos) << s;
  EXPECT_EQ(*a, *b);
}

// ------------------------------------------------------------ size, notify

TEST(SyncFileSize, FollowsLinksAndReportsFailures) {
  TempDir dir;
  auto file = dir.file("f.bin", std::string(1234, 'x'));
  fs::create_symlink(file, dir.path() / "link");
  // The size is the link target's, 1234, not the link's own.
  EXPECT_EQ(outcome(nb::commands::get_file_size((dir.path() / "link").string())), "ok 1234");
  EXPECT_EQ(outcome(nb::commands::get_file_size((dir.path() / "missing").string())),
            "error Failed to get file metadata: No such file or directory (os error 2)");
}

class PathOverride {
 public:
  // Remembers the old PATH and restores it in the destructor; an unset PATH comes back as an empty
  // string.
  explicit PathOverride(const std::string& path) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", path.c_str(), 1);
  }
  ~PathOverride() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// The command against a server known to read bodies as markup: it settles at once.
nb::CommandResult send_notification(const std::string& title, const std::string& body) {
  // Forcing markup on means the command asks no server, so its responder should run before
  // send_notification_async returns. The override is cleared at once afterwards.
  nb::commands::detail::set_body_markup_for_tests(true);
  std::optional<nb::CommandResult> result;
  nb::commands::send_notification_async(title, body, [&result](nb::CommandResult r) { result = std::move(r); });
  nb::commands::detail::set_body_markup_for_tests(std::nullopt);
  return result ? std::move(*result) : nb::CommandResult(std::unexpected(std::string("not settled")));
}

TEST(SyncNotification, PassesTitleAndBodyAsPlainArguments) {
  TempDir dir;
  auto out = dir.path() / "argv";
  // The script writes each argument on its own line to a temporary file and then moves it into
  // place. Once out exists, it is complete.
  auto script =
      dir.file("notify-send", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + out.string() +
                                  ".tmp\"\n/bin/mv \"" + out.string() + ".tmp\" \"" + out.string() + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  // The arguments the stand-in was started with, one a line.
  auto notified = [&](const std::string& title, const std::string& body) {
    fs::remove(out);
    {
      PathOverride path(dir.path().string());
      EXPECT_EQ(outcome(send_notification(title, body)), "ok null");
    }
    // The command can return before the script has finished, so the test waits up to 10 s for the
    // file.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream in(out);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  // Options come first and the "--" ends them, so a body starting with "--" stays text. "$(...)"
  // arrives literally because no shell sees the arguments.
  EXPECT_EQ(notified("New clip", "--urgency=critical $(rm -rf /)"),
            "--app-name=Nembrook\n--icon=nembrook\n--urgency=normal\n--\nNew clip\n--urgency=critical $(rm -rf /)\n");
  // The server reads the body as markup and shows the summary as plain text.
  EXPECT_EQ(notified("LAN clip from <b>Ada</b> & Co", "Tom & <b>Jerry</b>"),
            "--app-name=Nembrook\n--icon=nembrook\n--urgency=normal\n--\nLAN clip from <b>Ada</b> & Co\n"
            "Tom &amp; &lt;b&gt;Jerry&lt;/b&gt;\n");

  PathOverride empty((dir.path() / "nothing-here").string());
  // With no notify-send on PATH, the spawn fails with ENOENT, reported in the OS error style.
  EXPECT_EQ(outcome(send_notification("t", "b")), "error notify-send failed: No such file or directory (os error 2)");
}

TEST(SyncNotification, BodyMarkupShowsTheTextAsWritten) {
  using nb::commands::detail::notification_body_markup;
  // "&", "<" and ">" are escaped, even where the text already contains an entity. Quotes,
  // non-ASCII text and newlines pass through unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain text, quotes \" ' stay", "plain text, quotes \" ' stay"},
      {"Tom & Jerry <b>bold</b> &amp; <a href=\"https://evil.example/\">click</a>",
       "Tom &amp; Jerry &lt;b&gt;bold&lt;/b&gt; &amp;amp; &lt;a href=\"https://evil.example/\"&gt;click&lt;/a&gt;"},
      {"<<&&>>", "&lt;&lt;&amp;&amp;&gt;&gt;"},
      {"Grüße 🎉 <i>", "Grüße 🎉 &lt;i&gt;"},
      {"line one\n<line two>", "line one\n&lt;line two&gt;"},
  };
  for (const auto& [text, markup] : cases) EXPECT_EQ(notification_body_markup(text), markup) << text;
}

// ------------------------------------------------------------------ uploads

TEST(SyncUploadStatus, PhrasesOfStatuses) {
  using nb::http::status_line;
  EXPECT_EQ(status_line(403), "403 Forbidden");
  EXPECT_EQ(status_line(404), "404 Not Found");
  EXPECT_EQ(status_line(500), "500 Internal Server Error");
  // The one table every caller shares: the standard phrases throughout.
  EXPECT_EQ(status_line(425), "425 Too Early");
  EXPECT_EQ(status_line(203), "203 Non-Authoritative Information");
  // Codes without a standard phrase, in range or not, get the placeholder text.
  EXPECT_EQ(status_line(499), "499 <unknown status code>");
  EXPECT_EQ(status_line(600), "600 <unknown status code>");
}

struct ProgressCase {
  std::string name;
  std::size_t size;
  std::string status;
  std::vector<int> progress;
  std::string error;  // empty: success
};

TEST(SyncUploadFromPath, StreamsFileWithProgress) {
  // The progress values fit 20 + 70 × bytes read / size, truncated, after each 256 KiB read, then
  // 95 once the server accepted. For 768 KiB that gives 43, 66 and 90. An empty file has no read,
  // so only 95 appears.
  const std::vector<ProgressCase> cases = {
      {"empty file", 0, "200 OK", {95}, ""},
      {"one byte", 1, "201 Created", {90, 95}, ""},
      {"768 KiB", 768 * 1024, "200 OK", {43, 66, 90, 95}, ""},
      {"1 MiB", 1024 * 1024, "204 No Content", {37, 55, 72, 90, 95}, ""},
      {"partial last chunk", 300 * 1024, "200 OK", {79, 90, 95}, ""},
      {"refused", 1024 * 1024, "403 Not Welcome", {37, 55, 72, 90}, "Upload returned status: 403 Forbidden"},
      {"odd status", 10, "499 Whatever", {90}, "Upload returned status: 499 <unknown status code>"},
      {"redirect not followed", 10, "307 Temporary Redirect", {90}, "Upload returned status: 307 Temporary Redirect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string content = random_bytes(c.size);
    auto file = dir.file("clip.bin", content);
    HttpSink sink(c.status);
    ProgressApp app;
    // The percent-encoded query must reach the server unchanged.
    auto r = nb::commands::upload_file_from_path(app, "item-7", file.string(), sink.url("/put?sig=a%2Fb"),
                                                 "application/octet-stream");
    if (c.error.empty()) EXPECT_EQ(outcome(r), "ok null");
    else EXPECT_EQ(outcome(r), "error " + c.error);
    EXPECT_EQ(app.values, c.progress);
    EXPECT_EQ(app.items, std::vector<std::string>(c.progress.size(), "item-7"));

    auto reqs = sink.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& req = reqs[0];
    EXPECT_EQ(req.method, "PUT");
    EXPECT_EQ(req.target, "/put?sig=a%2Fb");
    EXPECT_EQ(req.header("content-type"), "application/octet-stream");
    EXPECT_EQ(req.header("content-length"), std::to_string(c.size));
    // No Expect or chunking: the body goes out in one request with a Content-Length equal to the
    // file size.
    EXPECT_FALSE(req.has("expect"));
    EXPECT_FALSE(req.has("transfer-encoding"));
    EXPECT_TRUE(req.complete);
    EXPECT_TRUE(req.body == content) << "body differs from the file";
  }
}

struct ChangeCase {
  std::string name;
  std::size_t size;
  // With the formula above, 45 for a 700 KiB file is the value after the first 256 KiB read.
  int at_progress;                              // the change happens when this value is emitted
  std::function<void(const fs::path&)> change;  // done to the file then
  std::string error;                            // empty: the file as opened arrives whole
};

// Writes other bytes over the whole file, keeping its size (as an editor
// saving in place does); with keep_mtime the modification time is set back.
std::function<void(const fs::path&)> rewrite_in_place(bool keep_mtime) {
  // Overwrites every byte with 'R' while keeping the size. With keep_mtime, the old access and
  // modification times are restored, so only the content differs.
  return [keep_mtime](const fs::path& p) {
    struct stat before;
    ASSERT_EQ(::stat(p.c_str(), &before), 0);
    std::string bytes(static_cast<std::size_t>(before.st_size), 'R');
    std::fstream(p, std::ios::binary | std::ios::in | std::ios::out).write(bytes.data(), bytes.size());
    if (keep_mtime) {
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
  };
}

TEST(SyncUploadFromPath, FileChangingDuringTheReadFailsInsteadOfSendingOtherBytes) {
  auto append = [](std::size_t n) {
    return [n](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << std::string(n, 'z'); };
  };
  auto truncate_to = [](std::size_t n) { return [n](const fs::path& p) { fs::resize_file(p, n); }; };
  const std::vector<ChangeCase> cases = {
      {"grows past a chunk boundary", 700 * 1024, 45, append(100 * 1024),
       "Upload failed: file grew while uploading (more than the 716800 bytes announced)"},
      {"grows right at its end", 768 * 1024, 66, append(1),
       "Upload failed: file grew while uploading (more than the 786432 bytes announced)"},
      {"shrinks", 1024 * 1024, 37, truncate_to(300 * 1024),
       "Upload failed: file shrank while uploading (307200 of the 1048576 bytes announced)"},
      {"rewritten in place", 1024 * 1024, 37, rewrite_in_place(false), "Upload failed: file changed while uploading"},
      {"rewritten before its last chunk", 768 * 1024, 66, rewrite_in_place(false),
       "Upload failed: file changed while uploading"},
      {"rewritten with its modification time set back", 1024 * 1024, 55, rewrite_in_place(true),
       "Upload failed: file changed while uploading"},
      // Once every byte is read, what goes out is the file as it was.
      {"rewritten after the last read", 768 * 1024, 90, rewrite_in_place(false), ""},
      // The open descriptor still reads the file as it was.
      {"deleted midway", 1024 * 1024, 37, [](const fs::path& p) { fs::remove(p); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string content = random_bytes(c.size);
    auto file = dir.file("clip.bin", content);
    HttpSink sink;
    ProgressApp app;
    app.on_progress = [&](int v) {
      if (v == c.at_progress) c.change(file);
    };
    // The sink's default status is "200 OK", so only a changed file can make this upload fail.
    auto r = nb::commands::upload_file_from_path(app, "i", file.string(), sink.url(), "text/plain");
    auto reqs = sink.requests();
    if (c.error.empty()) {
      EXPECT_EQ(outcome(r), "ok null");
      ASSERT_EQ(reqs.size(), 1u);
      EXPECT_TRUE(reqs[0].complete && reqs[0].body == content) << "body differs from the file as opened";
      continue;
    }
    EXPECT_EQ(outcome(r), "error " + c.error);
    // A failed upload must not report the final 95.
    EXPECT_EQ(std::count(app.values.begin(), app.values.end(), 95), 0);
    // The server may have seen a partial request, but never a whole body.
    for (auto& req : reqs) EXPECT_FALSE(req.complete) << "a whole body reached the server";
  }
}

TEST(SyncUploadFromPath, LocalFailuresBeforeAnyRequest) {
  TempDir dir;
  HttpSink sink;
  ProgressApp app;
  auto file = dir.file("f", "data");
  // Opening a FIFO for reading would wait for a writer for ever.
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path, url, content_type, error;
  };
  // Each case must fail before any request or progress event. A directory fails at open with
  // EISDIR, a FIFO and /dev/zero are refused as not regular files, and a CRLF in the content type
  // is rejected.
  const std::vector<Case> cases = {
      {(dir.path() / "missing").string(), sink.url(), "text/plain",
       "Failed to stat file: No such file or directory (os error 2)"},
      {dir.path().string(), sink.url(), "text/plain", "Failed to open file: Is a directory (os error 21)"},
      {fifo.string(), sink.url(), "text/plain", "Failed to open file: not a regular file"},
      {"/dev/zero", sink.url(), "text/plain", "Failed to open file: not a regular file"},
      {file.string(), sink.url(), "text/plain\r\nX-Injected: 1", "Upload failed: invalid Content-Type header value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(nb::commands::upload_file_from_path(app, "i", c.path, c.url, c.content_type)),
              "error " + c.error);
  }
  EXPECT_TRUE(app.values.empty());
  EXPECT_TRUE(sink.requests().empty());
}

TEST(SyncUploads, TransportFailuresAreUploadFailed) {
  TempDir dir;
  auto file = dir.file("f", "data");
  auto target = dir.path() / "written-by-upload";
  // A port held bound but not listening: connections to it are refused.
  auto held = nb::test::bind_loopback(0);
  ASSERT_NE(held.port, 0);
  const std::string closed_url = held.url("/x");
  const std::vector<std::string> urls = {closed_url, "file://" + target.string(), "not a url", ""};
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    ProgressApp app;
    auto a = nb::commands::upload_file_from_path(app, "i", file.string(), url, "text/plain");
    ASSERT_FALSE(a.has_value());
    EXPECT_TRUE(a.error().starts_with("Upload failed: ")) << a.error();
    auto b = nb::commands::upload_file_to_url(url, "ZGF0YQ==", "text/plain");
    ASSERT_FALSE(b.has_value());
    EXPECT_TRUE(b.error().starts_with("Upload failed: ")) << b.error();
    EXPECT_FALSE(fs::exists(target));
  }
  ::close(held.fd);
}

TEST(SyncUploadToUrl, DecodesAndPuts) {
  struct Case {
    std::string name, base64, status, content_type, error, body;
  };
  // A 2xx status with an unknown phrase still counts as success. An empty content type is still
  // sent, as an empty header.
  const std::vector<Case> cases = {
      {"ok", "aGVsbG8gd29ybGQ=", "200 OK", "text/plain", "", "hello world"},
      {"empty body", "", "200 OK", "", "", ""},
      {"refused", "aGk=", "403 Forbidden", "image/png", "Upload returned status: 403 Forbidden", "hi"},
      {"odd status", "aGk=", "299 Fine", "image/png", "", "hi"},
      {"bad base64", "aGk", "200 OK", "text/plain", "Base64 decode error: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpSink sink(c.status);
    auto r = nb::commands::upload_file_to_url(sink.url(), c.base64, c.content_type);
    auto reqs = sink.requests();
    // A bad base64 input fails with the decoder's own message appended and sends no request.
    if (c.error.starts_with("Base64")) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
      EXPECT_GT(r.error().size(), c.error.size()) << "carries the decoder's message";
      EXPECT_TRUE(reqs.empty());
      continue;
    }
    if (c.error.empty()) EXPECT_EQ(outcome(r), "ok null");
    else EXPECT_EQ(outcome(r), "error " + c.error);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "PUT");
    EXPECT_TRUE(reqs[0].has("content-type"));
    EXPECT_EQ(reqs[0].header("content-type"), c.content_type);
    EXPECT_EQ(reqs[0].header("content-length"), std::to_string(c.body.size()));
    EXPECT_FALSE(reqs[0].has("expect"));
    EXPECT_EQ(reqs[0].body, c.body);
  }
}

TEST(SyncUploadFromPath, ParallelUploadsKeepTheirOwnItemIds) {
  TempDir dir;
  HttpSink sink;
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<ProgressApp>> apps;
  // The vector is sized up front, so each thread writes its own element and no reallocation
  // happens while they run.
  std::vector<nb::CommandResult> results(3);
  for (int i = 0; i < 3; ++i) {
    apps.push_back(std::make_unique<ProgressApp>());
    auto file = dir.file("f" + std::to_string(i), random_bytes(512 * 1024));
    threads.emplace_back([&, i, file] {
      // All three threads share one sink, which serves them one at a time. Each upload's events
      // still carry only its own item id.
      results[i] = nb::commands::upload_file_from_path(*apps[i], "item-" + std::to_string(i), file.string(), sink.url(),
                                                       "application/octet-stream");
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(outcome(results[i]), "ok null");
    // 512 KiB gives one 256 KiB read at 55, then 90 and the final 95.
    EXPECT_EQ(apps[i]->values, (std::vector<int>{55, 90, 95}));
    EXPECT_EQ(apps[i]->items, std::vector<std::string>(3, "item-" + std::to_string(i)));
  }
  EXPECT_EQ(sink.requests().size(), 3u);
}

}  // namespace

namespace {

// Restores the stall limit however the test ends.
struct StallLimit {
  explicit StallLimit(std::chrono::milliseconds ms) { nb::commands::detail::set_upload_stall_limit_for_tests(ms); }
  ~StallLimit() { nb::commands::detail::set_upload_stall_limit_for_tests(std::nullopt); }
};

// Settles an async upload into a future the test waits on with a limit.
struct PendingUpload {
  // The promise is shared, so the responder keeps it alive even after this PendingUpload is gone.
  std::shared_ptr<std::promise<nb::CommandResult>> promise = std::make_shared<std::promise<nb::CommandResult>>();
  std::future<nb::CommandResult> future = promise->get_future();
  nb::Responder responder() {
    return [p = promise](nb::CommandResult r) { p->set_value(std::move(r)); };
  }
  std::string wait() {
    // Waits at most 30 s; "still waiting" marks an upload that never settled.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "still waiting";
    return outcome(future.get());
  }
};

TEST(SyncUploads, StallLimitEndsAnUploadNobodyReceives) {
  StallLimit limit(std::chrono::milliseconds(1500));
  nb::test::SilentServer silent;
  TempDir dir;
  auto file = dir.file("f", random_bytes(64 * 1024));
  ProgressApp app;
  // A 1500 ms limit is reported as "1 s": the message shows whole seconds.
  EXPECT_EQ(outcome(nb::commands::upload_file_from_path(app, "i", file.string(), silent.url("/put"), "text/plain")),
            "error Upload failed: no data moved for 1 s");
  EXPECT_EQ(std::count(app.values.begin(), app.values.end(), 95), 0);
  EXPECT_EQ(outcome(nb::commands::upload_file_to_url(silent.url("/put"), "ZGF0YQ==", "text/plain")),
            "error Upload failed: no data moved for 1 s");
  // Outside tests, the stall limit defaults to 60 s.
  EXPECT_EQ(nb::commands::detail::kUploadStallLimit, std::chrono::seconds(60));
}

// A slow receiver keeps moving bytes: no stall, however long the whole takes.
TEST(SyncUploads, SlowButMovingUploadIsNotAStall) {
  StallLimit limit(std::chrono::milliseconds(1500));
  TempDir dir;
  const std::string content = random_bytes(1024 * 1024);
  auto file = dir.file("f", content);
  // 1 MiB takes about 2.5 s in total, longer than the 1.5 s limit, but no single gap comes near
  // it.
  HttpSink sink("200 OK", /*read_delay_ms=*/40);  // about 400 KB/s: 2.5 s in all
  ProgressApp app;
  EXPECT_EQ(outcome(nb::commands::upload_file_from_path(app, "i", file.string(), sink.url(), "text/plain")), "ok null");
  auto reqs = sink.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].body == content);
}

// Uploads to a host that never answers hold no thread: another upload and
// the short commands' lanes go on.
TEST(SyncUploads, SilentHostDoesNotHoldUpOtherUploads) {
  nb::test::SilentServer silent;
  TempDir dir;
  auto file = dir.file("f", "data");
  ProgressApp app;
  // 32 async uploads are left waiting on a host that never reads. The synchronous upload below
  // must still succeed while they are pending.
  std::vector<PendingUpload> stalled(32);
  for (auto& p : stalled)
    nb::commands::upload_file_to_url_async(silent.url("/put"), "ZGF0YQ==", "text/plain", p.responder());
  HttpSink sink;
  EXPECT_EQ(outcome(nb::commands::upload_file_from_path(app, "i", file.string(), sink.url(), "text/plain")), "ok null");
  for (auto& p : stalled) EXPECT_NE(p.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  // Let the stalled ones end quickly so the process can finish.
  nb::commands::detail::set_upload_stall_limit_for_tests(std::chrono::milliseconds(1));
  // Every stalled upload must settle once the limit is shortened.
  for (auto& p : stalled) EXPECT_NE(p.wait(), "still waiting");
  nb::commands::detail::set_upload_stall_limit_for_tests(std::nullopt);
}

}  // namespace
