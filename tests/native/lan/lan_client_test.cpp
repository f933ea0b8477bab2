// The client commands against the real LAN server on 127.0.0.1 and a canned peer.
#include "commands/lan_client.h"

#include <atomic>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include "lan_server/registry.h"
#include "lan_test_util.h"
#include "../loopback.h"

using namespace lantest;
using nlohmann::json;

namespace {

// The sender every send in this file uses; the tests check that its three values arrive as
// sender_id, sender_name and sender_platform.
const nb::commands::LanSender kSender{"dev-1", "Linux Desktop", "linux"};

// A peer that answers every request with one fixed reply.
class CannedPeer {
 public:
  // Serves exactly one connection: a single recv takes whatever part of the request has arrived
  // (the reply ignores it), the fixed reply goes out, and the write side is half-closed so the
  // client sees the end. With an empty reply the client gets end of stream and no answer at all.
  // Each status in a loop therefore needs a peer of its own.
  explicit CannedPeer(std::string reply) : reply_(std::move(reply)) {
    auto socket = nb::test::bind_loopback(8);
    fd_ = socket.fd;
    port = socket.port;
    thread_ = std::thread([this] {
      // Fails when the destructor shuts the listener down before any client came; the thread then
      // ends without answering.
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      ::recv(c, buf, sizeof buf, 0);
      send_all(c, reply_);
      ::shutdown(c, SHUT_WR);
      // Reading what the client still sends before close keeps unread data in the receive buffer
      // from turning the close into a reset that could discard the reply.
      recv_all(c, 200);
      ::close(c);
    });
  }
  // Shutting the listening socket down wakes a thread still blocked in accept, so join cannot
  // hang; fd_ is closed only after join because the thread still uses it.
  ~CannedPeer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port = 0;

 private:
  int fd_;
  std::string reply_;
  std::thread thread_;
};

// A host at a peer's address that streams a reply of its choosing: its head, then up to
// `length` bytes (chunked when asked), until the client goes away.
class StreamingPeer {
 public:
  // Like CannedPeer it serves one connection, but streams `length` bytes of 'z' in 64 KiB parts
  // and stops as soon as a send fails, which is how a client that gives up ends an endless stream.
  StreamingPeer(bool chunked, std::uint64_t length, std::string extra_head = "") {
    auto socket = nb::test::bind_loopback(8);
    fd_ = socket.fd;
    port = socket.port;
    // The constructor's arguments are copied into the thread, since they are gone once the
    // constructor returns.
    thread_ = std::thread([this, chunked, length, extra_head] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      ::recv(c, buf, sizeof buf, 0);
      // Without chunking the head says Connection: close, so unless extra_head adds a
      // Content-Length the body has no announced size and ends only at close.
      std::string head = "HTTP/1.1 200 OK\r\n" + extra_head +
                         (chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Connection: close\r\n\r\n");
      bool ok = send_all(c, head);
      const std::string piece(64 * 1024, 'z');
      char line[32];
      std::snprintf(line, sizeof line, "%zx\r\n", piece.size());
      for (std::uint64_t left = length; ok && left > 0;) {
        // The last part may be short: for kOffered + 1 = 1048577 bytes that is 16 full parts of
        // 65536 and then one part of 1 byte.
        std::string part = piece.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size())));
        left -= part.size();
        if (chunked) {
          std::snprintf(line, sizeof line, "%zx\r\n", part.size());
          // In chunked mode each part is framed as hex size, CRLF, data, CRLF; a full part goes
          // out as "10000\r\n" plus 65536 bytes plus "\r\n".
          part = line + part + "\r\n";
        }
        ok = send_all(c, part);
        // Counts framing bytes too; atomic because the test reads it while the thread may still be
        // draining the connection.
        sent += part.size();
      }
      // The closing zero-size chunk goes out only when every part was sent, so a stream cut short
      // never looks complete.
      if (ok && chunked) send_all(c, "0\r\n\r\n");
      ::shutdown(c, SHUT_WR);
      recv_all(c, 200);
      ::close(c);
    });
  }
  ~StreamingPeer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/file?id=x"; }
  std::uint16_t port = 0;
  std::atomic<std::uint64_t> sent = 0;

 private:
  int fd_;
  std::thread thread_;
};

// Bytes free to an unprivileged user: available blocks times fragment size; 0 when statvfs fails.
std::uint64_t free_bytes(const fs::path& p) {
  struct statvfs v;
  return ::statvfs(p.c_str(), &v) == 0 ? static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize : 0;
}

// Gives each test its own downloads folder and points the user-dirs configuration at it, so every
// download the tests make lands where downloaded() looks.
class ClientTest : public ServerTest {
 protected:
  TempDir downloads;
  void SetUp() override {
    ServerTest::SetUp();
    for (auto v : {"http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
    fs::create_directories(tmp.path / "config");
    write_file(tmp.path / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads.path.string() + "\"\n");
    ::setenv("XDG_CONFIG_HOME", (tmp.path / "config").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    ServerTest::TearDown();
  }
  // Sorted so comparisons do not depend on directory order; hidden names are listed too, so a
  // leftover partial would show.
  std::vector<std::string> downloaded() const {
    std::vector<std::string> n;
    for (auto& e : fs::directory_iterator(downloads.path)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }
};

TEST_F(ClientTest, SendClipDeliversTheSixFields) {
  // Success is a null JSON value; the server records exactly one event whose payload carries the
  // clip and sender.
  auto r = nb::commands::lan_send_clip(url("/clip"), "hello", "text", kSender);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->is_null());
  auto ev = app.events();
  ASSERT_EQ(ev.size(), 1u);
  const json& p = ev[0].second;
  EXPECT_EQ(p["content"], "hello");
  EXPECT_EQ(p["sender_name"], "Linux Desktop");
  EXPECT_EQ(p["sender_id"], "dev-1");
  EXPECT_TRUE(p["sender_lan_port"].is_null());
  // The timestamp is Unix milliseconds and must lie within 10 s of now.
  EXPECT_NEAR(p["timestamp"].get<double>(), nb::lan::unix_millis(), 10000);
}

TEST_F(ClientTest, AnyReplyCountsAsDeliveredAndSilenceFails) {
  // Every reply, error statuses included, counts as delivered; only a missing reply fails.
  for (int status : {404, 413, 415, 422, 500}) {
    CannedPeer peer("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 2\r\n\r\nno");
    auto r =
        nb::commands::lan_send_clip("http://127.0.0.1:" + std::to_string(peer.port) + "/clip", "x", "text", kSender);
    EXPECT_TRUE(r.has_value()) << status;
  }
  CannedPeer taken("");  // accepts, then closes without a reply
  auto closed =
      nb::commands::lan_send_clip("http://127.0.0.1:" + std::to_string(taken.port) + "/clip", "x", "t", kSender);
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().starts_with("LAN send failed: ")) << closed.error();

  // s.fd stays open until the test ends, keeping the port taken for the whole test.
  auto s = nb::test::bind_loopback(0);  // a port nobody listens on
  std::string dead = "http://127.0.0.1:" + std::to_string(s.port);
  for (auto r : {nb::commands::lan_send_clip(dead + "/clip", "x", "t", kSender),
                 nb::commands::lan_send_clip("ftp://127.0.0.1/clip", "x", "t", kSender)}) {
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("LAN send failed: ")) << r.error();
  }
  auto file = nb::commands::lan_download_file(dead + "/file?id=1", "x", 1);
  ASSERT_FALSE(file.has_value());
  EXPECT_TRUE(file.error().starts_with("Download failed: ")) << file.error();
  ::close(s.fd);
}

TEST_F(ClientTest, SendFileStreamsMultipartTheServerAccepts) {
  // 3 MiB + 17 bytes, so the body is not a round size; each byte mixes its position (i * 7) with
  // its 512-byte block (i >> 9), so a misplaced or repeated block would change the file.
  std::string data(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 9));
  write_file(tmp.path / "photo.png", data);
  // Quotes in the file name test that the multipart header escapes them and the server restores
  // them.
  auto r = nb::commands::lan_send_file(url("/file"), (tmp.path / "photo.png").string(), "my \"photo\".png", "image/png",
                                       kSender);
  ASSERT_TRUE(r.has_value()) << r.error();
  auto names = received_names();
  ASSERT_EQ(names.size(), 1u);
  // The server stores the file as some prefix, then "_", then the sent name.
  EXPECT_TRUE(names[0].ends_with("_my \"photo\".png")) << names[0];
  EXPECT_EQ(read_file(received_folder() / names[0]), data);
  json meta = app.events().back().second["metadata"];
  EXPECT_EQ(meta["file_name"], "my \"photo\".png");
  EXPECT_EQ(meta["mime_type"], "image/png");
  EXPECT_EQ(meta["size"], data.size());
  EXPECT_EQ(meta["sender_platform"], "linux");
  EXPECT_EQ(meta.size(), 7u);

  auto missing = nb::commands::lan_send_file(url("/file"), (tmp.path / "nope").string(), "n", "a/b", kSender);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Failed to read file: No such file or directory (os error 2)");
  // Nothing but a regular file is sent; a FIFO without a writer must not hold the send in open().
  ASSERT_EQ(::mkfifo((tmp.path / "fifo").c_str(), 0600), 0);
  // Neither a FIFO nor a device is a regular file, so both give EINVAL; the directory gives
  // EISDIR.
  for (auto [path, text] : {std::pair{tmp.path / "fifo", "Invalid argument (os error 22)"},
                            std::pair{tmp.path, "Is a directory (os error 21)"},
                            std::pair{std::filesystem::path("/dev/zero"), "Invalid argument (os error 22)"}}) {
    auto refused = nb::commands::lan_send_file(url("/file"), path.string(), "n", "a/b", kSender);
    ASSERT_FALSE(refused.has_value()) << path;
    EXPECT_EQ(refused.error(), std::string("Failed to read file: ") + text) << path;
  }
  // The peer's own refusal still counts as delivered.
  write_file(tmp.path / "empty", "");
  EXPECT_TRUE(nb::commands::lan_send_file(url("/file"), (tmp.path / "empty").string(), "e", "bad type", kSender));
}

// The name offered by the peer is reduced to a file name and never overwrites: offer.txt exists,
// so the first download becomes "offer (1).txt", the path-stripped second "offer (2).txt", ".."
// becomes "file" and "dir/" then "file (1)".
TEST_F(ClientTest, DownloadPicksFreeNamesAndNeverReplaces) {
  write_file(tmp.path / "offer.txt", "offered bytes");
  nb::lan::register_lan_file("item-1", (tmp.path / "offer.txt").string(), "offer.txt", "text/plain", 13);
  write_file(downloads.path / "offer.txt", "user's own file");
  StderrCapture err;
  auto first = nb::commands::lan_download_file(url("/file?id=item-1"), "offer.txt", 13);
  auto second = nb::commands::lan_download_file(url("/file?id=item-1"), "../../offer.txt", 13);
  auto dots = nb::commands::lan_download_file(url("/file?id=item-1"), "..", 13);
  auto slash = nb::commands::lan_download_file(url("/file?id=item-1"), "dir/", 13);
  // The explicit length keeps the embedded NUL, which the saved name replaces with "_".
  auto nul = nb::commands::lan_download_file(url("/file?id=item-1"), std::string("a\0b.txt", 7), 13);
  err.restore();
  ASSERT_TRUE(first && second && dots && slash && nul);
  EXPECT_EQ(*nul, (downloads.path / "a_b.txt").string());  // the returned path is the saved file
  EXPECT_EQ(read_file(downloads.path / "a_b.txt"), "offered bytes");
  EXPECT_EQ(*first, (downloads.path / "offer (1).txt").string());
  EXPECT_EQ(*second, (downloads.path / "offer (2).txt").string());
  EXPECT_EQ(*dots, (downloads.path / "file").string());
  EXPECT_EQ(*slash, (downloads.path / "file (1)").string());
  EXPECT_EQ(read_file(downloads.path / "offer.txt"), "user's own file");
  EXPECT_EQ(read_file(downloads.path / "offer (2).txt"), "offered bytes");
  // The log line names the file as the peer offered it, not as it was saved.
  EXPECT_NE(
      err.text().find("[LAN] Downloaded file: ../../offer.txt (13 bytes) -> " + second->get<std::string>() + "\n"),
      std::string::npos);
  EXPECT_EQ(downloaded(),
            (std::vector<std::string>{"a_b.txt", "file", "file (1)", "offer (1).txt", "offer (2).txt", "offer.txt"}));
}

TEST_F(ClientTest, DownloadFailuresLeaveNothingBehind) {
  auto gone = nb::commands::lan_download_file(url("/file?id=never"), "x.txt", 1);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "Download returned status: 404 Not Found");
  {
    // Any 2xx status saves the file, which is why ok.bin is the only name left at the end.
    CannedPeer odd("HTTP/1.1 299 Whatever\r\nContent-Length: 1\r\n\r\nz");
    EXPECT_TRUE(nb::commands::lan_download_file("http://127.0.0.1:" + std::to_string(odd.port) + "/f", "ok.bin", 1));
  }
  {
    CannedPeer odd("HTTP/1.1 599 Whatever\r\nContent-Length: 1\r\n\r\nz");
    auto r = nb::commands::lan_download_file("http://127.0.0.1:" + std::to_string(odd.port) + "/f", "x", 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Download returned status: 599 <unknown status code>");
  }
  {
    // The body stops 91 bytes short of its Content-Length, so the read fails and the partial is
    // removed.
    CannedPeer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part");
    auto r = nb::commands::lan_download_file("http://127.0.0.1:" + std::to_string(cut.port) + "/f", "cut.bin", 100);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("Failed to read response: ")) << r.error();
  }
  EXPECT_EQ(downloaded(), std::vector<std::string>{"ok.bin"});  // no partial or hidden files

  write_file(tmp.path / "offer.txt", "x");
  nb::lan::register_lan_file("i", (tmp.path / "offer.txt").string(), "offer.txt", "text/plain", 1);
  // Rewritten after SetUp: the next download reads the new folder, and the test checks that it is
  // not created.
  write_file(tmp.path / "config/user-dirs.dirs",
             "XDG_DOWNLOAD_DIR=\"" + (downloads.path / "missing").string() + "\"\n");
  auto nowhere = nb::commands::lan_download_file(url("/file?id=i"), "offer.txt", 1);
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_EQ(nowhere.error(), "Failed to save file: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(downloads.path / "missing"));
}

// The offer is 1 MiB (1048576 bytes); the first three cases send more, endlessly chunked,
// unannounced or with a larger Content-Length, and must fail with the same message, while the
// exact size is saved.
TEST_F(ClientTest, DownloadsStopAtTheOfferedSizeAndTheDisksReserve) {
  constexpr std::uint64_t kOffered = 1 << 20;
  const std::string larger = "Download is larger than offered: more than 1048576 bytes";
  struct Case {
    const char* what;
    bool chunked;
    std::uint64_t length;
    std::string extra_head;
    std::string error;  // none: saved
  };
  const std::vector<Case> cases = {
      {"endless chunks", true, std::uint64_t(1) << 40, "", larger},
      {"one byte more than offered, unannounced", false, kOffered + 1, "", larger},
      {"a length above the offer", false, 2 * kOffered, "Content-Length: 2097152\r\n", larger},
      {"exactly the offer", true, kOffered, "", ""},
  };
  for (const auto& c : cases) {
    StreamingPeer peer(c.chunked, c.length, c.extra_head);
    auto t0 = std::chrono::steady_clock::now();
    auto r = nb::commands::lan_download_file(peer.url(), "big.iso", kOffered);
    auto took = std::chrono::steady_clock::now() - t0;
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error();
      EXPECT_EQ(fs::file_size(r->get<std::string>()), kOffered) << c.what;
      fs::remove(r->get<std::string>());
    } else {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
      // Stopped at the offer, long before the client's own time-out.
      EXPECT_LT(took, std::chrono::seconds(60)) << c.what;
      // 64 MiB is far below the 1 TiB the endless peer would send, so the client stopped early.
      EXPECT_LT(peer.sent.load(), 64 * kOffered) << c.what;
    }
    EXPECT_EQ(downloaded(), std::vector<std::string>{}) << c.what;  // no partial left
  }

  // The disk keeps its reserve: a reserve above what is free stops the first byte, one just below
  // stops the stream once it would be passed.
  for (std::uint64_t below : {std::uint64_t(0), std::uint64_t(8) << 20}) {
    // With below = 0 the reserve is 1 GiB above what is free and no byte may be written; with
    // below = 8 MiB the reserve sits 8 MiB under free space and the stream stops after roughly 8
    // MiB.
    StreamingPeer peer(true, std::uint64_t(1) << 40);
    std::uint64_t free_now = free_bytes(downloads.path);
    // Enough room that free_now - below cannot underflow and the 8 MiB step stays meaningful.
    ASSERT_GT(free_now, std::uint64_t(64) << 20);
    nb::commands::DownloadLimits limits{below ? free_now - below : free_now + (std::uint64_t(1) << 30)};
    auto r = nb::commands::lan_download_file(peer.url(), "big.iso", std::uint64_t(1) << 40, limits);
    ASSERT_FALSE(r.has_value()) << below;
    EXPECT_EQ(r.error(), "Failed to save file: not enough free disk space") << below;
    EXPECT_EQ(downloaded(), std::vector<std::string>{}) << below;
  }
}

}  // namespace
