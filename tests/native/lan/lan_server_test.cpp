// The real LAN server on 127.0.0.1 with raw sockets, curl's command line and Python's http.client.
#include <random>
#include <sys/stat.h>

#include "lan_server/received_files.h"
#include "lan_server/registry.h"
#include "lan_test_util.h"

using namespace lantest;
using nlohmann::json;

namespace {

// A well-formed clip with every field a clip needs. Many cases send it unchanged, so their outcome
// depends only on the framing or headers around it.
const std::string kSix =
    R"({"content":"hi","content_type":"text","sender_id":"d1","sender_name":"Laptop","sender_platform":"linux","timestamp":1700000000000})";

// An empty content_type leaves the Content-Type header out entirely; that is how the 415 case with
// no header is built.
std::string clip_request(const std::string& body, const std::string& content_type = "application/json") {
  std::vector<std::string> h;
  if (!content_type.empty()) h.push_back("Content-Type: " + content_type);
  return http_request("POST", "/clip", body, h);
}

// Each part is "--boundary", CRLF, its head, a blank line, its data and CRLF, and the body ends
// with "--boundary--". For example, multipart("B", {{"H", "d"}}) gives
// "--B\r\nH\r\n\r\nd\r\n--B--\r\n".
std::string multipart(const std::string& boundary, const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string b;
  for (const auto& [head, data] : parts) b += "--" + boundary + "\r\n" + head + "\r\n\r\n" + data + "\r\n";
  return b + "--" + boundary + "--\r\n";
}

// `extra` goes right after the closing quote of the name, e.g. "; filename=\"x\"".
std::string part_head(const std::string& name, const std::string& extra = "") {
  return "Content-Disposition: form-data; name=\"" + name + "\"" + extra;
}

// The default boundary "BnD" matches the boundary the tests pass to multipart.
std::string upload_request(const std::string& body, const std::string& boundary = "BnD") {
  return http_request("POST", "/file", body, {"Content-Type: multipart/form-data; boundary=" + boundary});
}

TEST_F(ServerTest, RoutesPingAndRefusals) {
  struct Case {
    std::string method, target;
    int status;
  };
  // A query string does not change the route ("/ping?x=1&y" is still 200), but a trailing slash
  // does ("/ping/" is 404). A known path with the wrong method gives 405, and an unknown path
  // gives 404 whatever the method.
  for (const auto& c : std::vector<Case>{{"GET", "/ping", 200},
                                         {"GET", "/ping?x=1&y", 200},
                                         {"POST", "/ping", 405},
                                         {"DELETE", "/file", 405},
                                         {"GET", "/clip", 405},
                                         {"GET", "/nope", 404},
                                         {"GET", "/ping/", 404},
                                         {"PUT", "/", 404}}) {
    Response r = raw_request(port, http_request(c.method, c.target, ""));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    // Every refusal in this table has an empty body, so only /ping bodies are parsed below.
    if (c.status != 200) {
      EXPECT_EQ(r.body, "") << c.target;
      continue;
    }
    EXPECT_EQ(r.header("content-type"), "application/json");
    json j = json::parse(r.body);
    // The ping reply has exactly four keys.
    EXPECT_EQ(j.size(), 4u);
    EXPECT_EQ(j["app"], "Nembrook");
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["platform"], "linux");
    // ts is the server's clock in Unix milliseconds, compared with the test's own clock to within
    // ten seconds.
    EXPECT_NEAR(j["ts"].get<double>(), nb::lan::unix_millis(), 10000);
    // ts varies, so key order and the fixed values are checked by prefix.
    EXPECT_TRUE(r.body.starts_with(R"({"app":"Nembrook","ok":true,"platform":"linux","ts":)")) << r.body;
  }
  EXPECT_TRUE(server->is_ipv4());
}

TEST_F(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  int fd = connect_local(port);
  // The middle request is a 404 whose 3-byte body the server must still consume; otherwise "abc"
  // would be read as the start of the third request and the clip reply would never come.
  std::string two =
      "GET /ping HTTP/1.1\r\nHost: x\r\n\r\nPOST /nope HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc" +
      clip_request(kSix);
  // All three requests go out in one write, so the server has to split them itself.
  send_all(fd, two);
  std::string raw = recv_all(fd), rest;
  ::close(fd);
  // parse_response leaves whatever follows the first reply in `rest`, so the three replies are
  // read in order.
  EXPECT_EQ(parse_response(raw, &rest).status, 200);
  EXPECT_EQ(parse_response(rest, &rest).status, 404);
  EXPECT_EQ(parse_response(rest, &rest).body, R"({"ok":true})");
}

TEST_F(ServerTest, ClipRepliesAndTexts) {
  struct Case {
    std::string body, content_type;
    int status;
    std::string text;
  };
  // 422 replies start with this prefix, used when the text is valid JSON of the wrong shape.
  const std::string de = "Failed to deserialize the JSON body into the target type: ";
  // 400 replies start with this prefix, used when the text is not valid JSON at all.
  const std::string pe = "Failed to parse the request body as JSON: ";
  // Any type ending in "+json" is accepted. Columns count characters read: the empty body fails at
  // column 0, and "{\"content\":", 11 characters long, fails at column 11.
  const std::vector<Case> cases = {
      {kSix, "application/json", 200, R"({"ok":true})"},
      {kSix, "application/vnd.peer+json; charset=utf-8", 200, R"({"ok":true})"},
      {kSix, "text/plain", 415, "Expected request with `Content-Type: application/json`"},
      {kSix, "", 415, "Expected request with `Content-Type: application/json`"},
      {"", "application/json", 400, pe + "EOF while parsing a value at line 1 column 0"},
      {"{\"content\":", "application/json", 400, pe + "EOF while parsing a value at line 1 column 11"},
      {R"({"content":"a","content":"b"})", "application/json", 422,
       de + "duplicate field `content` at line 1 column 24"},
      {R"({"content_type":"t"})", "application/json", 422, de + "missing field `content` at line 1 column 20"},
      {R"({"timestamp":"1"})", "application/json", 422,
       de + "invalid type: string \"1\", expected i64 at line 1 column 16"},
      {"\"clip\"", "application/json", 422,
       de + "invalid type: string \"clip\", expected struct ClipPayload at line 1 column 6"},
      // Malformed text is refused as such before its shape is looked at.
      {"\"clip\" x", "application/json", 400, pe + "trailing characters at line 1 column 8"},
      {R"({"timestamp":"x","content": })", "application/json", 400, pe + "expected value at line 1 column 29"},
      {R"(["c","t","i","n","p",1,null,null,null,null,null,"12th"])", "application/json", 422,
       de + "trailing characters at line 1 column 49"},
  };
  // Each case opens a new connection, so one refusal cannot affect the next case.
  for (const auto& c : cases) {
    Response r = raw_request(port, clip_request(c.body, c.content_type));
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.text) << c.body;
    // Every refusal text comes as UTF-8 plain text, whatever the status.
    if (c.status != 200) {
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    }
  }
  // Only the first two cases, which differ only in Content-Type, reach the app as events.
  EXPECT_EQ(app.events().size(), 2u);  // only the accepted ones
}

// The event carries every key of the clip payload and the peer's address.
TEST_F(ServerTest, ClipEventCarriesAllKeysAndSenderAddress) {
  StderrCapture err;
  // The unknown key "foo" must be dropped, and file_size, which is optional, must be kept.
  std::string body = R"({"foo":1,"content":"é","content_type":"text","sender_id":"d1","sender_name":"Laptop",)"
                     R"("sender_platform":"linux","timestamp":5,"file_size":9})";
  EXPECT_EQ(raw_request(port, clip_request(body)).status, 200);
  // The same body sent twice gives two events: identical clips are not merged.
  EXPECT_EQ(raw_request(port, clip_request(body)).status, 200);
  err.restore();
  auto ev = app.events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].first, "lan-clip-received");
  // nlohmann::json sorts object keys by default, so this dump is in alphabetical order. Optional
  // keys the peer left out appear as null, and sender_ip comes from the connection, not the body.
  EXPECT_EQ(ev[0].second.dump(),
            R"({"content":"é","content_type":"text","file_id":null,"file_mime_type":null,"file_name":null,)"
            R"("file_size":9,"sender_id":"d1","sender_ip":"127.0.0.1","sender_lan_port":null,"sender_name":"Laptop",)"
            R"("sender_platform":"linux","timestamp":5})");
  // The logged size counts bytes, not characters: "é" is two bytes in UTF-8.
  EXPECT_NE(err.text().find("[LAN] Received clip from Laptop (linux) at 127.0.0.1 \xE2\x80\x94 2 bytes\n"),
            std::string::npos)
      << err.text();
}

// Pieces of a clip body of `size` bytes, its content padded with "a", made as they are sent:
// 1 MiB at a time, each a chunk of its own when chunked.
std::function<bool(std::string&)> clip_body_pieces(std::size_t size, bool chunked) {
  // Every body is this head, then filler, then this tail, so the filler is size minus both
  // lengths. The subtraction is unsigned, so size must be at least the two lengths together.
  const std::string head = R"({"content":")";
  const std::string tail =
      R"(","content_type":"t","sender_id":"i","sender_name":"n","sender_platform":"p","timestamp":1})";
  auto filler = std::make_shared<std::size_t>(size - head.size() - tail.size());
  // Shared through shared_ptr, so every copy of the lambda inside std::function moves the same
  // state. 0 means the head comes next, 1 the filler and then the tail, 2 the end, and 3 that the
  // body is done.
  auto step = std::make_shared<int>(0);
  return [=](std::string& out) {
    std::string data;
    if (*step == 0) {
      data = head;
      ++*step;
    } else if (*filler > 0) {
      // At most 1 MiB at a time, so a 512 MiB body is about 512 pieces and never one 512 MiB
      // string.
      std::size_t n = std::min<std::size_t>(*filler, 1 << 20);
      data.assign(n, 'a');
      *filler -= n;
    } else if (*step == 1) {
      data = tail;
      ++*step;
    } else {
      // Only chunked framing has a terminator, and it is written only once, when leaving step 2. A
      // Content-Length body just stops.
      if (chunked && *step == 2) out = "0\r\n\r\n";
      *step = 3;
      return false;
    }
    if (!chunked) {
      out = std::move(data);
    } else {
      char line[24];
      // The chunk size is in hex: a 1 MiB piece gets the line "100000\r\n".
      std::snprintf(line, sizeof line, "%zx\r\n", data.size());
      out = line + data + "\r\n";
    }
    return true;
  };
}

// One body a case, each with its own limit: a 512 MiB body takes a while on a busy machine.
struct ClipBodyCase {
  // True to send the body as chunks with Transfer-Encoding; false to send it with Content-Length.
  bool chunked;
  // The total bytes of the clip JSON, before chunk framing is added.
  std::size_t size;
};
// Each parameter gets its own fixture and server.
class ClipBodyLimit : public ServerTest, public ::testing::WithParamInterface<ClipBodyCase> {};

TEST_P(ClipBodyLimit, IsExactly512MiBInBothFramings) {
  // 512 MiB is 512 × 1024 × 1024 bytes.
  const std::size_t limit = 536870912;
  const auto [chunked, size] = GetParam();
  std::string head = "POST /clip HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(size) + "\r\n\r\n";
  int fd = connect_local(port);
  ASSERT_GE(fd, 0);
  // The head goes out first and then the pieces as the generator makes them; the reply is read
  // from the same socket.
  Response r = parse_response(send_streamed(fd, head, clip_body_pieces(size, chunked)));
  ::close(fd);
  // The limit is read as a clip; one byte more is refused as too long, whatever the framing.
  if (size == limit) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
    // The accepted body reaches the app exactly once.
    EXPECT_EQ(app.count(), 1u);
  } else {
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, "Failed to buffer the request body: length limit exceeded");
    EXPECT_EQ(app.count(), 0u);
  }
  app.clear();
  // The buffered body must be given back in full, whether it was accepted or refused.
  EXPECT_TRUE(wait_for([&] { return server->body_memory_in_use() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(ServerTest, ClipBodyLimit,
                         ::testing::Values(ClipBodyCase{false, 536870912}, ClipBodyCase{false, 536870913},
                                           ClipBodyCase{true, 536870912}, ClipBodyCase{true, 536870913}),
                         [](const auto& info) {
                           // The test names read like "ChunkedAtTheLimit" or
                           // "ContentLengthOneByteOver".
                           return std::string(info.param.chunked ? "Chunked" : "ContentLength") +
                                  (info.param.size == 536870912 ? "AtTheLimit" : "OneByteOver");
                         });

TEST_F(ServerTest, TransferCodingsThatDoNotEndInChunkedAreRefusedAndTheConnectionEnds) {
  // kSix split into a 5-byte chunk and a chunk with the rest, then the last chunk. This checks
  // that the server joins chunks back together.
  const std::string chunked_body = "5\r\n" + kSix.substr(0, 5) + "\r\n" + [] {
    char line[16];
    // The second chunk's size in hex, formatted the same way the server parses it.
    std::snprintf(line, sizeof line, "%zx\r\n", kSix.size() - 5);
    return std::string(line);
  }() + kSix.substr(5) + "\r\n0\r\n\r\n";
  const std::string length = "Content-Length: " + std::to_string(kSix.size());
  struct Case {
    std::string version, framing, body;
    std::vector<int> statuses;  // every reply the connection gives, the /ping after it included
  };
  // Chunked must come last and only once, across every Transfer-Encoding line; otherwise the reply
  // is 400. Content-Length beside chunked is 400 in either order. Unknown or compressing codings
  // before chunked, and parameters on chunked, are 501. The name of the coding ignores case and
  // surrounding spaces.
  const std::vector<Case> cases = {
      {"HTTP/1.1", "Transfer-Encoding: gzip", chunked_body, {400}},
      {"HTTP/1.1", "Transfer-Encoding: chunked, identity", chunked_body, {400}},
      {"HTTP/1.1", "Transfer-Encoding: identity\r\n" + length, kSix, {400}},
      {"HTTP/1.1", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked, gzip", chunked_body, {400}},
      {"HTTP/1.1", "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity", chunked_body, {400}},
      {"HTTP/1.1", length + "\r\nTransfer-Encoding: chunked", chunked_body, {400}},
      // Codings under chunked are not decoded: refused before the body is read.
      {"HTTP/1.1", "Transfer-Encoding: gzip, chunked", chunked_body, {501}},
      {"HTTP/1.1", "Transfer-Encoding: deflate, chunked", chunked_body, {501}},
      {"HTTP/1.1", "Transfer-Encoding: br, chunked", chunked_body, {501}},
      {"HTTP/1.1", "Transfer-Encoding: x-unknown, chunked", chunked_body, {501}},
      {"HTTP/1.1", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked", chunked_body, {501}},
      // Chunked twice is no framing at all.
      {"HTTP/1.1", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked", chunked_body, {400}},
      {"HTTP/1.1", "Transfer-Encoding: chunked;x=1", chunked_body, {501}},
      // Framing the parser knows carries the next request.
      {"HTTP/1.1", "Transfer-Encoding: chunked", chunked_body, {200, 200}},
      {"HTTP/1.1", "Transfer-Encoding:  Chunked ", chunked_body, {200, 200}},
      {"HTTP/1.1", length, kSix, {200, 200}},
      // HTTP/1.0 knows no transfer codings: the message is read, then the connection ends.
      {"HTTP/1.0", "Connection: keep-alive\r\nTransfer-Encoding: chunked", chunked_body, {200}},
  };
  for (const auto& c : cases) {
    // A /ping follows every request. It is answered only when the framing was understood and the
    // connection stayed open, so the number of statuses shows whether the connection went on.
    std::string request = "POST /clip " + c.version + "\r\nHost: x\r\nContent-Type: application/json\r\n" + c.framing +
                          "\r\n\r\n" + c.body + "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n";
    int fd = connect_local(port);
    send_all(fd, request);
    ::shutdown(fd, SHUT_WR);
    std::string raw = recv_all(fd);
    ::close(fd);
    std::vector<int> statuses;
    for (std::string rest = raw; !rest.empty();) {
      Response r = parse_response(rest, &rest);
      // A status of 0 means no further complete reply could be parsed from what is left.
      if (r.status == 0) break;
      statuses.push_back(r.status);
      // Both kinds of refusal have an empty body and end the connection.
      if (r.status == 400 || r.status == 501) {
        EXPECT_EQ(r.body, "") << c.framing;
        EXPECT_EQ(r.header("connection"), "close") << c.framing;
      }
    }
    EXPECT_EQ(statuses, c.statuses) << c.version << " " << c.framing;
  }

  // The refusal comes on the head alone, and a push so coded saves nothing.
  app.clear();
  // No body follows the head, so a 501 here proves the refusal is decided from the headers alone.
  // The 10-second timeout bounds the wait if it never comes.
  for (const char* route : {"/clip", "/file"}) {
    int fd = connect_local(port);
    send_all(fd, std::string("POST ") + route +
                     " HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                     "Transfer-Encoding: gzip, chunked\r\n\r\n");
    Response r = parse_response(recv_all(fd, 10000));
    ::close(fd);
    EXPECT_EQ(r.status, 501) << route;
  }
  EXPECT_EQ(app.count(), 0u);
  // Neither the refused clip nor the refused push may leave an event or a saved file.
  EXPECT_TRUE(received_names().empty());
}

TEST_F(ServerTest, EndlessChunkLinesAndTrailersAreCutOffLikeAnEndlessHead) {
  const std::string clip_head =
      "POST /clip HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string file_head =
      "POST /file HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=BnD\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  // Frames data as one chunk: a hex size line, the data, then CRLF.
  auto chunk = [](const std::string& data) {
    char line[16];
    std::snprintf(line, sizeof line, "%zx\r\n", data.size());
    return line + data + "\r\n";
  };
  // A whole multipart push inside one chunk, so the file is complete before any trailer arrives.
  const std::string push = chunk(multipart("BnD", {{part_head("file"), "D"}}));
  const std::string cut = "Failed to buffer the request body: chunk size line or trailer section too long";
  struct Case {
    std::string head, start, filler;  // filler repeated without end after start
    int status;
    std::string body;
  };
  // The cases grow, without end: a chunk extension, a trailer value, a run of trailer lines, and
  // an extension on the last chunk. On /file the cut comes before any part, so it is reported as
  // "No file data".
  const std::vector<Case> cases = {
      {clip_head, "1;ext=", "a", 400, cut},
      {clip_head, chunk(kSix) + "0\r\nX-T: ", "a", 400, cut},
      {clip_head, chunk(kSix) + "0\r\n", "X-T: a\r\n", 400, cut},
      {clip_head, chunk(kSix) + "0;", "e=a;", 400, cut},
      {file_head, "1;ext=", "a", 400, R"({"error":"No file data","ok":false})"},
      // A push complete before its trailers is kept, and the connection still ends.
      {file_head, push + "0\r\n", "X-T: a\r\n", 200, R"({"ok":true,"size":1})"},
  };
  for (const auto& c : cases) {
    std::size_t sent = 0;
    // The first piece is `start` padded with filler; later pieces are filler only. Each is at
    // least 64 KiB. Sending stops after 64 MiB, so a server that never answers still lets the test
    // end.
    auto endless = [&, first = true](std::string& out) mutable {
      if (sent > (64u << 20)) return false;
      out = first ? c.start : std::string();
      first = false;
      while (out.size() < (64u << 10)) out += c.filler;
      sent += out.size();
      return true;
    };
    int fd = connect_local(port);
    // The 20-second timeout bounds the wait for the reply.
    std::string raw = send_streamed(fd, c.head, endless, 20000);
    ::close(fd);
    std::string rest;
    Response r = parse_response(raw, &rest);
    EXPECT_EQ(r.status, c.status) << c.start << c.filler;
    EXPECT_EQ(r.body, c.body) << c.start << c.filler;
    // Nothing follows the one reply: the connection was closed, not kept for a next request.
    EXPECT_EQ(rest, "");                                // answered once, then closed
    // The sender had not reached its 64 MiB when the reply came, so the cut happened at a bound
    // below that.
    EXPECT_LT(sent, 64u << 20) << c.start << c.filler;  // answered before the sender gave up
  }
  // Up to the bound, extensions and trailers are read as before.
  const std::string ext = ";e=" + std::string(60000, 'a');
  char size_line[16];
  std::snprintf(size_line, sizeof size_line, "%zx", kSix.size());
  std::string near =
      clip_head + size_line + ext + "\r\n" + kSix + "\r\n0\r\nX-T: " + std::string(60000, 'b') + "\r\n\r\n";
  EXPECT_EQ(raw_request(port, near).status, 200);
  EXPECT_TRUE(wait_for([&] { return server->body_memory_in_use() == 0; }));
}

TEST_F(ServerTest, BindFailsOnTakenPortWithSystemText) {
  // A second server on the first one's port; the program's form binds every IPv4 address.
  StderrCapture err;
  nb::lan::LanServer second(app, port);
  EXPECT_FALSE(second.bind());
  err.restore();
  // The log keeps the system's error text and number.
  EXPECT_NE(err.text().find("[LAN] Failed to bind 0.0.0.0:" + std::to_string(port) +
                            ": Address already in use (os error 98)\n"),
            std::string::npos)
      << err.text();
  EXPECT_EQ(raw_request(port, http_request("GET", "/ping", "")).status, 200);  // the first one still serves
}

// ---- GET /file --------------------------------------------------------------------------------

TEST_F(ServerTest, FileDownloadHeadersQueriesAndMisses) {
  write_file(tmp.path / "a.txt", "alpha");
  write_file(tmp.path / "b.txt", "bravo!");
  // Registered twice under "id 1": the second registration, with b.txt, replaces the first. Size
  // 99 is stored as given and never checked against the file.
  nb::lan::register_lan_file("id 1", (tmp.path / "a.txt").string(), "say \"hi\".txt", "text/plain", 99);
  nb::lan::register_lan_file("id2", (tmp.path / "b.txt").string(), "b.txt", "text/plain", 6);
  nb::lan::register_lan_file("id 1", (tmp.path / "b.txt").string(), "say \"hi\".txt", "text/plain", 99);

  int fd = connect_local(port);
  // "%20" in the query decodes to a space, and the unknown parameter "other" is ignored.
  send_all(fd, "GET /file?id=id%201&other=x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string raw = recv_all(fd);
  ::close(fd);
  Response r = parse_response(raw);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "bravo!");  // re-registered under the same id with another path
  std::vector<std::string> names;
  for (auto& [k, v] : r.headers) names.push_back(k);
  // The first five headers, in the order the server sends them.
  std::vector<std::string> first5(names.begin(), names.begin() + 5);
  EXPECT_EQ(first5, (std::vector<std::string>{"content-type", "content-disposition", "content-length", "x-file-name",
                                              "x-file-size"}));
  // Quotes inside the file name are not escaped in Content-Disposition.
  EXPECT_EQ(r.header("content-disposition"), "attachment; filename=\"say \"hi\".txt\"");
  // Content-Length is the real file length, 6, while x-file-size repeats the registered 99.
  EXPECT_EQ(r.header("content-length"), "6");
  EXPECT_EQ(r.header("x-file-size"), "99");

  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // "+" decodes to a space like "%20". A missing or repeated id is 400 with plain text, an unknown
  // id is 404 with JSON, and a 20000-character extra parameter does not get in the way.
  for (const auto& c : std::vector<Case>{
           {"/file", 400, "Failed to deserialize query string: missing field `id`"},
           {"/file?id=a&id=b", 400, "Failed to deserialize query string: duplicate field `id`"},
           {"/file?id=id+1", 200, "bravo!"},
           {"/file?id=nope", 404, R"({"error":"File not found"})"},
           {"/file?id=id2&" + std::string(20000, 'q'), 200, "bravo!"},
       }) {
    Response x = raw_request(port, http_request("GET", c.target, ""));
    EXPECT_EQ(x.status, c.status) << c.target.substr(0, 40);
    EXPECT_EQ(x.body, c.body);
  }
  // Deleted from disk: 404, the offer stays and works again once the file is back.
  fs::rename(tmp.path / "b.txt", tmp.path / "b.moved");
  EXPECT_EQ(raw_request(port, http_request("GET", "/file?id=id2", "")).body,
            R"({"error":"File no longer exists on disk"})");
  fs::rename(tmp.path / "b.moved", tmp.path / "b.txt");
  EXPECT_EQ(raw_request(port, http_request("GET", "/file?id=id2", "")).status, 200);
}

TEST_F(ServerTest, ADownloadCutOffMidwayLeavesTheServerRunning) {
  const fs::path big = tmp.path / "big.bin";
  {
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate makes a 256 MiB file without writing it, big enough that the server is still
    // sending when the client resets.
    ASSERT_EQ(::ftruncate(fd, 256 << 20), 0);
    ::close(fd);
  }
  nb::lan::register_lan_file("big", big.string(), "big.bin", "application/octet-stream", 256 << 20);
  // Three rounds, so that repeated resets are shown not to pile up.
  for (int i = 0; i < 3; ++i) {
    int fd = connect_local(port);
    ASSERT_TRUE(send_all(fd, http_request("GET", "/file?id=big", "")));
    char buf[64 * 1024];
    // At least one byte has arrived, so the stream had begun before the reset.
    ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
    // Gone with a reset while the server still streams the file.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
    EXPECT_EQ(raw_request(port, http_request("GET", "/ping", "")).status, 200) << i;
  }
}

TEST_F(ServerTest, FileDownloadRefusesUnsendableHeaderAndPrunesOldOffers) {
  write_file(tmp.path / "a.txt", "alpha");
  // A newline in the file name, or a CR in the MIME type, cannot be written into a header line:
  // the reply is 500 with an empty body, and no half-written header is sent.
  nb::lan::register_lan_file("nl", (tmp.path / "a.txt").string(), "two\nlines", "text/plain", 5);
  nb::lan::register_lan_file("ctl", (tmp.path / "a.txt").string(), "a.txt", "text/plain\r", 5);
  for (auto id : {"nl", "ctl"}) {
    Response r = raw_request(port, http_request("GET", std::string("/file?id=") + id, ""));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "");
  }
  auto now = std::chrono::steady_clock::now();
  // "old" is 4000 s old and "edge" 3599 s old when measured from `now`.
  nb::lan::register_lan_file_at("old", (tmp.path / "a.txt").string(), "a.txt", "text/plain", 5,
                                now - std::chrono::seconds(4000));
  nb::lan::register_lan_file_at("edge", (tmp.path / "a.txt").string(), "a.txt", "text/plain", 5,
                                now - std::chrono::seconds(3599));
  // Old offers are served until the next registration prunes them.
  EXPECT_EQ(raw_request(port, http_request("GET", "/file?id=old", "")).status, 200);
  // Registering at `now` prunes "old" (4000 s) but keeps "edge" (3599 s).
  nb::lan::register_lan_file_at("new", (tmp.path / "a.txt").string(), "a.txt", "text/plain", 5, now);
  EXPECT_EQ(raw_request(port, http_request("GET", "/file?id=old", "")).status, 404);
  EXPECT_EQ(raw_request(port, http_request("GET", "/file?id=edge", "")).status, 200);
  // Measured from this registration's time: now + 1 − (now − 3599) = 3600 s, so an offer exactly
  // 3600 s old is pruned too.
  nb::lan::register_lan_file_at("later", (tmp.path / "a.txt").string(), "a.txt", "text/plain", 5,
                                now + std::chrono::seconds(1));
  EXPECT_EQ(raw_request(port, http_request("GET", "/file?id=edge", "")).status, 404);  // exactly 3600 s old
}

// ---- POST /file -------------------------------------------------------------------------------

TEST_F(ServerTest, FileUploadFieldRules) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> parts;
    int status;
    std::string saved_suffix;  // "_name" of the saved file
    std::string event_metadata;
  };
  // A file part with a filename attribute and a Content-Type of its own. The saved names below
  // never use that filename.
  const std::string file = part_head("file", "; filename=\"ignored.bin\"") + "\r\nContent-Type: x/y";
  // A missing file part, or an empty one, is 400. Without usable metadata the name falls back to
  // "_file". Directory parts are stripped, so "../../etc/x.txt" saves as "_x.txt", while "dir/",
  // "..", a non-string name or non-object metadata fall back. A NUL becomes "_". A metadata part
  // that is not JSON leaves the event's metadata null.
  const std::vector<Case> cases = {
      {{{part_head("metadata"), R"({"file_name":"a.txt"})"}}, 400, "", ""},
      {{{file, "DATA"}}, 200, "_file", "null"},
      {{{file, "DATA"}, {part_head("metadata"), R"({"file_name":"late.txt"})"}},
       200,
       "_late.txt",
       R"({"file_name":"late.txt"})"},
      {{{part_head("metadata"), R"({"file_name":"first.txt"})"}, {part_head("metadata"), "not json"}, {file, "D"}},
       200,
       "_first.txt",
       "null"},
      {{{part_head("metadata"), R"({"file_name":7})"}, {file, "D"}}, 200, "_file", R"({"file_name":7})"},
      {{{part_head("metadata"), R"({"file_name":"../../etc/x.txt"})"}, {file, "D"}},
       200,
       "_x.txt",
       R"({"file_name":"../../etc/x.txt"})"},
      {{{part_head("metadata"), R"({"file_name":"dir/"})"}, {file, "D"}}, 200, "_file", R"({"file_name":"dir/"})"},
      {{{part_head("metadata"), R"({"file_name":".."})"}, {file, "D"}}, 200, "_file", R"({"file_name":".."})"},
      {{{part_head("metadata"), "[1,2]"}, {file, "D"}}, 200, "_file", "[1,2]"},
      // A NUL cannot be part of a file name; it must not cut the saved name short of the event's.
      {{{part_head("metadata"), R"({"file_name":"a\u0000b.txt"})"}, {file, "D"}},
       200,
       "_a_b.txt",
       R"({"file_name":"a\u0000b.txt"})"},
      {{{file, "FIRST"}, {part_head("other"), "zzz"}, {"Content-Disposition: form-data", "x"}, {file, "SECOND"}},
       200,
       "_file",
       "null"},
      {{{file, "FIRST"}, {file, ""}}, 400, "", ""},
  };
  for (const auto& c : cases) {
    // Each case starts with no received folder, so received_names shows only what this push left.
    fs::remove_all(received_folder());
    std::size_t before = app.events().size();
    Response r = raw_request(port, upload_request(multipart("BnD", c.parts)));
    EXPECT_EQ(r.status, c.status) << r.body;
    auto names = received_names();
    if (c.status == 400) {
      EXPECT_EQ(r.body, R"({"error":"No file data","ok":false})");
      // A refused push must leave no file behind, partial or not.
      for (auto& n : names) ADD_FAILURE() << "left behind: " << n;
      EXPECT_EQ(app.events().size(), before);
      continue;
    }
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].ends_with(c.saved_suffix)) << names[0];
    auto ev = app.events().back();
    EXPECT_EQ(ev.first, "lan-file-received");
    EXPECT_EQ(ev.second["metadata"].dump(), c.event_metadata);
    EXPECT_EQ(ev.second["sender_ip"], "127.0.0.1");
    // The event's path, file name and size must all match the one file on disk, and the reply
    // reports the same size.
    EXPECT_EQ(ev.second["path"], (received_folder() / names[0]).string());
    EXPECT_TRUE(names[0].ends_with("_" + ev.second["file_name"].get<std::string>())) << names[0];
    std::string data = read_file(received_folder() / names[0]);
    EXPECT_EQ(ev.second["size"], data.size());
    EXPECT_EQ(r.body, R"({"ok":true,"size":)" + std::to_string(data.size()) + "}");
  }
}

// Five pushes named "same.txt" give five distinct files. The folder is private to the user.
TEST_F(ServerTest, FileUploadKeepsBothFilesOfTheSameNameAndAPrivateFolder) {
  std::string body =
      multipart("BnD", {{part_head("metadata"), R"({"file_name":"same.txt"})"}, {part_head("file"), "1"}});
  // Every push succeeds: a name already taken is not a reason to refuse.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(raw_request(port, upload_request(body)).status, 200);
  auto names = received_names();
  EXPECT_EQ(names.size(), 5u);
  struct stat st;
  // lstat, so a symbolic link in place of the folder would not pass as a directory.
  ASSERT_EQ(::lstat(received_folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (auto& n : names) EXPECT_TRUE(n.find("same") != std::string::npos) << n;
}

TEST_F(ServerTest, FileUploadRefusesAnUnsafeOrMissingFolder) {
  std::string body = multipart("BnD", {{part_head("file"), "1"}});
  fs::path elsewhere = tmp.path / "elsewhere";
  fs::create_directory(elsewhere);
  // A symbolic link standing in for the folder is refused, and nothing is written to the directory
  // it points to.
  fs::create_directory_symlink(elsewhere, received_folder());
  Response link = raw_request(port, upload_request(body));
  EXPECT_EQ(link.status, 500);
  EXPECT_EQ(json::parse(link.body)["error"], "Save failed: " + received_folder().string() + " is a symbolic link");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove(received_folder());

  fs::create_directory(received_folder());
  // The folder now exists but belongs to another owner, and the save is refused for that.
  ASSERT_EQ(::chown(received_folder().c_str(), 65534, 65534), 0);
  Response foreign = raw_request(port, upload_request(body));
  EXPECT_EQ(foreign.status, 500);
  EXPECT_EQ(json::parse(foreign.body)["error"],
            "Save failed: " + received_folder().string() + " belongs to another user");
  fs::remove(received_folder());

  ::setenv("TMPDIR", "/proc/no-such-dir", 1);
  Response missing = raw_request(port, upload_request(body));
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, R"x({"error":"Save failed: No such file or directory (os error 2)","ok":false})x");
  // An empty file field is still "No file data", whatever the folder.
  EXPECT_EQ(raw_request(port, upload_request(multipart("BnD", {{part_head("file"), ""}}))).status, 400);
}

TEST_F(ServerTest, FileUploadBoundaryAndBrokenStreams) {
  // A multipart type without a boundary is refused with this text, and so are a non-multipart type
  // or no type at all.
  EXPECT_EQ(raw_request(port, http_request("POST", "/file", "x", {"Content-Type: multipart/form-data"})).body,
            "Invalid `boundary` for `multipart/form-data` request");
  EXPECT_EQ(raw_request(port, http_request("POST", "/file", "x", {"Content-Type: application/json"})).status, 400);
  EXPECT_EQ(raw_request(port, http_request("POST", "/file", "x")).status, 400);
  // Truncated: the file field never ends, so there is no file; a complete earlier field counts.
  std::string whole = multipart("BnD", {{part_head("file"), std::string(300000, 'z')}});
  Response cut = raw_request(port, upload_request(whole.substr(0, 200000)));
  EXPECT_EQ(cut.status, 400);
  // The first file part is complete; the second is cut 500 bytes before the end. The complete part
  // is saved.
  std::string two = multipart("BnD", {{part_head("file"), "kept"}, {part_head("file"), std::string(1000, 'q')}});
  Response partial = raw_request(port, upload_request(two.substr(0, two.size() - 500)));
  EXPECT_EQ(partial.status, 200);
  auto names = received_names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(read_file(received_folder() / names[0]), "kept");
}

TEST_F(ServerTest, FileUploadSurvivesAwkwardChunking) {
  std::string data;
  std::mt19937 rng(7);
  // 5000 characters drawn from "\r\n--BnD", seeded so every run sends the same data. Partial
  // delimiters occur everywhere and must stay data.
  for (int i = 0; i < 5000; ++i) data += "\r\n--BnD"[rng() % 7];  // near-delimiters everywhere
  std::string body = multipart("BnD", {{part_head("metadata"), R"({"file_name":"c.bin"})"}, {part_head("file"), data}});
  // Writes of 1, 3, 61 and 4096 bytes, so delimiters are split across reads at every offset.
  for (std::size_t piece : {1, 3, 61, 4096}) {
    fs::remove_all(received_folder());
    Response r = raw_request(port, upload_request(body), piece);
    ASSERT_EQ(r.status, 200) << piece;
    auto names = received_names();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(read_file(received_folder() / names[0]), data) << piece;
  }
  // Chunked transfer coding too.
  std::string chunked =
      "POST /file HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n"
      "Content-Type: multipart/form-data; boundary=BnD\r\n\r\n";
  // 777-byte chunks sent in 1000-byte writes, so chunk edges, write edges and multipart delimiters
  // never line up.
  for (std::size_t i = 0; i < body.size(); i += 777) {
    std::string c = body.substr(i, 777);
    char line[16];
    std::snprintf(line, sizeof line, "%zx\r\n", c.size());
    chunked += line + c + "\r\n";
  }
  chunked += "0\r\n\r\n";
  fs::remove_all(received_folder());
  EXPECT_EQ(raw_request(port, chunked, 1000).status, 200);
  ASSERT_EQ(received_names().size(), 1u);
  EXPECT_EQ(read_file(received_folder() / received_names()[0]), data);
}

TEST_F(ServerTest, DeeplyNestedJsonNeitherEndsTheProcessNorNamesTheFile) {
  // Object holding "file_name" plus arrays: `depth` levels in all.
  auto nested = [](int depth) {
    // The object is one level and each "[" adds one: depth 64 is the object plus 63 nested arrays.
    return R"({"file_name":"deep.txt","x":)" + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
  };
  struct Case {
    int depth;
    std::string saved_suffix;
    bool metadata_kept;
  };
  // 64 levels are read. At 65, and at 140000, the metadata is dropped as if absent, so the name
  // falls back to "_file" and the event's metadata is null, while the file is still saved.
  for (const auto& c : std::vector<Case>{{64, "_deep.txt", true}, {65, "_file", false}, {140000, "_file", false}}) {
    fs::remove_all(received_folder());
    std::string meta = nested(c.depth);
    Response r =
        raw_request(port, upload_request(multipart("BnD", {{part_head("metadata"), meta}, {part_head("file"), "D"}})));
    ASSERT_EQ(r.status, 200) << c.depth;
    auto names = received_names();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].ends_with(c.saved_suffix)) << names[0];
    auto ev = app.events().back();
    EXPECT_EQ(ev.second["metadata"].is_null(), !c.metadata_kept) << c.depth;
    if (c.metadata_kept) EXPECT_EQ(ev.second["metadata"].dump(), meta);
  }
  // The same nesting in a /clip key that is not read is skipped without recursion.
  std::string clip = kSix;
  // 140000 nested arrays under a key the clip does not use, placed before the real keys.
  clip.insert(1, R"("extra":)" + std::string(140000, '[') + std::string(140000, ']') + ",");
  EXPECT_EQ(raw_request(port, clip_request(clip)).status, 200);
  // The same nesting as the whole body is refused as bad JSON, and the process lives on to answer
  // the /ping.
  EXPECT_EQ(raw_request(port, clip_request(std::string(140000, '['))).status, 400);
  EXPECT_EQ(raw_request(port, http_request("GET", "/ping", "")).status, 200);
}

// ---- real clients ---------------------------------------------------------------------------

TEST_F(ServerTest, CurlCommandLineAndPythonClients) {
  write_file(tmp.path / "up.bin", std::string(3 * 1024 * 1024, 'u'));
  // --noproxy "*" keeps any proxy from the environment between curl and 127.0.0.1. Each -F makes
  // one multipart field, with a boundary that curl chooses.
  auto curl = run_process({"curl", "-s", "--noproxy", "*", "-F", "metadata={\"file_name\":\"from curl.bin\"}", "-F",
                           "file=@" + (tmp.path / "up.bin").string(), url("/file")});
  EXPECT_EQ(curl.status, 0);
  // 3 × 1024 × 1024 = 3145728 bytes.
  EXPECT_EQ(curl.out, R"({"ok":true,"size":3145728})");
  auto names = received_names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with("_from curl.bin"));

  // Registered with size 1, while the file holds 3 MiB: the download below still sends all 3145728
  // bytes.
  nb::lan::register_lan_file("py", (tmp.path / "up.bin").string(), "up.bin", "application/octet-stream", 1);
  // One http.client connection carries all three requests, so keep-alive is tested with a common
  // client.
  std::string script = R"(
import http.client, json, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]))
c.request("POST", "/clip", body=json.dumps({"content": "py", "content_type": "text", "sender_id": "x",
          "sender_name": "P", "sender_platform": "mac", "timestamp": 3}), headers={"Content-Type": "application/json"})
r = c.getresponse(); print(r.status, r.read().decode())
c.request("GET", "/file?id=py"); r = c.getresponse(); b = r.read()
print(r.status, len(b), r.getheader("X-File-Name"))
c.request("GET", "/ping"); r = c.getresponse(); print(r.status, sorted(json.loads(r.read())))
)";
  auto py = run_process({"python3", "-c", script, std::to_string(port)});
  EXPECT_EQ(py.status, 0) << py.err;
  // X-File-Name is the registered name. Ping keys are printed sorted.
  EXPECT_EQ(py.out, "200 {\"ok\":true}\n200 3145728 up.bin\n200 ['app', 'ok', 'platform', 'ts']\n");
}

// ---- bad input ------------------------------------------------------------------------------

TEST_F(ServerTest, MalformedRequestsAndNoDescriptorLeak) {
  struct Case {
    std::string request;
    int status;
  };
  // No method or target, a header line without a colon, and a non-numeric length are 400. A
  // 100000-character target or a 70000-character header value is 431.
  const std::vector<Case> cases = {
      {"NONSENSE\r\n\r\n", 400},
      {"GET /ping HTTP/1.1\r\nBad Header\r\n\r\n", 400},
      {"GET /ping HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", 400},
      {"GET /" + std::string(100000, 'a') + " HTTP/1.1\r\n\r\n", 431},
      {"GET /ping HTTP/1.1\r\nX: " + std::string(70000, 'b') + "\r\n\r\n", 431},
  };
  for (const auto& c : cases) EXPECT_EQ(raw_request(port, c.request).status, c.status) << c.request.substr(0, 30);

  // Vanishing peers, half-sent bodies and failing requests leave no descriptor behind.
  auto wait_for_fds = [&](std::size_t want) {
    for (int i = 0; i < 200 && open_fd_count() > want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return open_fd_count();
  };
  // With want 0 it waits out the whole 2 s, letting the count settle before it becomes the
  // baseline.
  std::size_t baseline = wait_for_fds(0);
  // 50 rounds of five failures each: a bad request line, a push cut after 60 bytes, an unknown
  // offer, broken JSON, and a body of a declared 100000 bytes abandoned after a few.
  for (int i = 0; i < 50; ++i) {
    raw_request(port, "NONSENSE\r\n\r\n");
    raw_request(port, upload_request(multipart("BnD", {{part_head("file"), "x"}}).substr(0, 60)));
    raw_request(port, http_request("GET", "/file?id=none", ""));
    raw_request(port, clip_request("{"));
    int fd = connect_local(port);
    send_all(fd,
             "POST /file HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\n"
             "Content-Length: 100000\r\n\r\n--B\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nabc");
    ::close(fd);
  }
  // After the failures the count must settle back to the baseline: no failure leaves a descriptor
  // open.
  EXPECT_LE(wait_for_fds(baseline), baseline);
  EXPECT_TRUE(received_names().empty() || received_names() == std::vector<std::string>{});
  EXPECT_EQ(raw_request(port, http_request("GET", "/ping", "")).status, 200);
}

// ---- what peers and pages may not do ----------------------------------------------------------

TEST_F(ServerTest, RequestsABrowserMarksAreRefusedOnEveryRoute) {
  std::string push = multipart("BnD", {{part_head("metadata"), R"({"file_name":"page.bin"})"},
                                       {part_head("file", "; filename=\"page.bin\""), std::string(8 << 20, 'w')}});
  struct Case {
    std::string request;
    int status;
  };
  const std::string mp = "Content-Type: multipart/form-data; boundary=BnD";
  // Any Origin or Sec-Fetch-* header, in any letter case, on any route or method, preflights
  // included, is refused with 403. Names that only resemble them, such as X-Origin or Sec-Fetch,
  // are not marks.
  const std::vector<Case> cases = {
      {http_request("POST", "/file", push, {mp, "Origin: http://192.168.1.50:8000", "Sec-Fetch-Site: cross-site"}),
       403},
      {http_request("POST", "/file", push, {mp, "sec-fetch-mode: no-cors"}), 403},
      {http_request("POST", "/clip", kSix, {"Content-Type: application/json", "ORIGIN: null"}), 403},
      {http_request("GET", "/ping", "", {"Sec-Fetch-Dest: empty"}), 403},
      {http_request("GET", "/file?id=x", "", {"Origin: http://a"}), 403},
      {http_request("GET", "/elsewhere", "", {"Origin: http://a"}), 403},
      {http_request(
           "OPTIONS", "/clip", "",
           {"Origin: http://a", "Access-Control-Request-Method: POST", "Access-Control-Request-Headers: content-type"}),
       403},
      // The program's own peers send neither header.
      {http_request("OPTIONS", "/clip", ""), 405},
      {http_request("GET", "/ping", "", {"X-Origin: a", "Sec-Fetch: b"}), 200},
  };
  for (const auto& c : cases) {
    Response r = raw_request(port, c.request);
    EXPECT_EQ(r.status, c.status) << c.request.substr(0, 80);
    // No reply, refused or not, carries CORS headers that a browser could act on.
    for (const auto& [k, v] : r.headers) EXPECT_FALSE(k.starts_with("access-control-")) << k;
    if (c.status == 403) {
      EXPECT_EQ(r.body, "");
    }
  }
  EXPECT_TRUE(received_names().empty());
  // The refused pushes and the refused clip left nothing on disk and no event.
  EXPECT_TRUE(app.events().empty());
  // The same push without the marks is taken.
  EXPECT_EQ(raw_request(port, http_request("POST", "/file", push, {mp})).status, 200);
  EXPECT_EQ(received_names().size(), 1u);
}

TEST_F(ServerTest, StalledClipBodiesStayWithinTheSharedBound) {
  const std::uint64_t bound = 536870912;
  const std::size_t sent = 96u << 20;  // each of eight sends this much of a declared 512 MiB, then stalls
  std::string part(sent, 'a');
  std::string head =
      "POST /clip HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 536870912\r\n\r\n";
  // VmRSS in /proc/self/status is given in kB, so it is multiplied by 1024 to get bytes.
  auto rss = [] {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    return 0ull;
  };
  auto before = rss();
  std::vector<int> fds;
  int refused = 0, held = 0;
  for (int i = 0; i < 8; ++i) {
    int fd = connect_local(port);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    ASSERT_TRUE(send_all(fd, head) && send_all(fd, part));
    // Either the server holds all of it, or it answers 503 once the shared bound is reached.
    auto answered = [fd] {
      pollfd p{fd, POLLIN, 0};
      return ::poll(&p, 1, 0) > 0;
    };
    // 96 MiB to take in: a minute, for a busy machine or an instrumented build.
    ASSERT_TRUE(wait_for([&] { return answered() || server->body_memory_in_use() >= (held + 1) * sent; }, 60000)) << i;
    if (answered()) {
      Response r = parse_response(recv_all(fd, 5000));
      EXPECT_EQ(r.status, 503) << i;
      EXPECT_EQ(r.body, "Failed to buffer the request body: too many unfinished bodies");
      ++refused;
    } else {
      ++held;
    }
    // The counted memory never goes past the shared bound, whatever the outcome for this
    // connection.
    EXPECT_LE(server->body_memory_in_use(), bound);
  }
  // Five × 96 MiB = 480 MiB fits in 512 MiB; a sixth would need 576 MiB. So connections six to
  // eight are refused.
  EXPECT_EQ(refused, 3);  // five fit, the last three do not
  // Memory growth is capped at the bound plus 64 MiB of slack. min keeps the unsigned difference
  // from wrapping if RSS shrank.
  EXPECT_LE(rss() - std::min(rss(), before), bound + (64u << 20));
  for (int fd : fds) ::close(fd);
  // What they held is given back; a clip gets through again.
  EXPECT_TRUE(wait_for([&] { return server->body_memory_in_use() == 0; }));
  EXPECT_EQ(raw_request(port, clip_request(kSix)).status, 200);
  // Only the last clip was complete: the stalled ones produced no event.
  EXPECT_TRUE(app.events().size() == 1u);
}

TEST_F(ServerTest, PeerTextInLinesHasItsControlCharactersEscaped) {
  StderrCapture err;
  std::string meta = R"({"file_name":"x\u001b]0;pwned\u0007\u001b[2Jy.txt"})";
  EXPECT_EQ(
      raw_request(port, upload_request(multipart("BnD", {{part_head("metadata"), meta}, {part_head("file"), "D"}})))
          .status,
      200);
  std::string clip = R"({"content":"hi","content_type":"text","sender_id":"d","sender_name":"Lap\u001b[31mtop\r\nX",)"
                     R"("sender_platform":"li\u009bnux","timestamp":1})";
  EXPECT_EQ(raw_request(port, clip_request(clip)).status, 200);
  err.restore();
  std::string text = err.text();
  // The log shows them as visible \x escapes instead of the raw characters.
  EXPECT_NE(text.find("[LAN] Received file: x\\x1b]0;pwned\\x07\\x1b[2Jy.txt (1 bytes)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[LAN] Received clip from Lap\\x1b[31mtop\\r\\nX (li\\u009bnux) at 127.0.0.1"), std::string::npos)
      << text;
  // Every byte left in stderr is a newline or printable, with nothing below 0x20.
  for (unsigned char c : text) EXPECT_TRUE(c == '\n' || c >= 0x20) << int(c);
  EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos);
  // The front end still gets the name as sent.
  EXPECT_EQ(app.events()[0].second["file_name"], "x\x1b]0;pwned\x07\x1b[2Jy.txt");
}

TEST_F(ServerTest, RefusedPushesCanBeRemovedAndNothingElse) {
  auto push = [&](const std::string& name) {
    std::string meta = R"({"file_name":")" + name + R"("})";
    EXPECT_EQ(
        raw_request(port, upload_request(multipart("BnD", {{part_head("metadata"), meta}, {part_head("file"), "D"}})))
            .status,
        200);
    return app.events().back().second["path"].get<std::string>();
  };
  // A file saved directly in the received folder can be removed.
  std::string refused = push("refused.txt");
  ASSERT_TRUE(fs::exists(refused));
  EXPECT_TRUE(nb::lan::remove_received_file(refused).has_value());
  EXPECT_FALSE(fs::exists(refused));

  std::string kept = push("kept.txt");
  write_file(tmp.path / "outside.txt", "o");
  // Entries that are not received files: a directory, a partial ".incoming-" file, and a link that
  // points outside.
  fs::create_directory(received_folder() / "sub");
  write_file(received_folder() / ".incoming-0123456789abcdef", "p");
  fs::create_symlink(tmp.path / "outside.txt", received_folder() / "link");
  struct Case {
    std::string path;
    std::string error;  // empty: removed
  };
  const std::string f = received_folder().string();
  // Refused: paths outside the folder, paths reached through "..", directories, partial
  // ".incoming-" files, the folder itself and relative paths. A received name that does not exist
  // gives the system error, and a link inside the folder is removed itself.
  for (const auto& c : std::vector<Case>{
           {tmp.path.string() + "/outside.txt",
            "Failed to remove file: not a received file: " + tmp.path.string() + "/outside.txt"},
           {f + "/../outside.txt", "Failed to remove file: not a received file: " + f + "/../outside.txt"},
           {f + "/sub/../../outside.txt",
            "Failed to remove file: not a received file: " + f + "/sub/../../outside.txt"},
           {f + "/sub", "Failed to remove file: not a received file: " + f + "/sub"},
           {f + "/.incoming-0123456789abcdef",
            "Failed to remove file: not a received file: " + f + "/.incoming-0123456789abcdef"},
           {f + "/", "Failed to remove file: not a received file: " + f + "/"},
           {"nembrook_lan/x", "Failed to remove file: not a received file: nembrook_lan/x"},
           {f + "/gone.txt", "Failed to remove file: No such file or directory (os error 2)"},
           {f + "/link", ""},  // the link goes, not what it points to
       }) {
    auto r = nb::lan::remove_received_file(c.path);
    EXPECT_EQ(r.has_value(), c.error.empty()) << c.path;
    if (!r) {
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // The refusals above left the outside file, the kept push and the directory in place.
  EXPECT_TRUE(fs::exists(tmp.path / "outside.txt"));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::is_directory(received_folder() / "sub"));
  // The link itself is gone, while the outside file it pointed to is still there.
  EXPECT_FALSE(fs::is_symlink(received_folder() / "link"));
}

// A server with limits of its own on 127.0.0.1, TMPDIR in a private test folder.
struct LimitedServer {
  FakeApp app;
  TempDir tmp;
  nb::lan::LanServer server;
  std::thread thread;
  // TMPDIR points into `tmp`, so saved files land in tmp.path / "nembrook_lan", the folder the
  // tests below inspect. The server runs on its own thread until the destructor stops it.
  explicit LimitedServer(const nb::lan::ServerLimits& limits) : server(app, 0, "127.0.0.1", limits) {
    ::setenv("TMPDIR", tmp.path.c_str(), 1);
    EXPECT_TRUE(server.bind());
    thread = std::thread([this] { server.run(); });
  }
  // Stops the server before joining its thread, then unsets TMPDIR so later tests fall back to
  // their own folder.
  ~LimitedServer() {
    server.stop();
    thread.join();
    ::unsetenv("TMPDIR");
  }
  // Pushes one file of n bytes of 'f', with no metadata.
  Response push(std::size_t n) {
    return raw_request(server.port(), upload_request(multipart("BnD", {{part_head("file"), std::string(n, 'f')}})));
  }
};

TEST(LanServerLimits, APushHoldsItsBuffersInTheMemoryBodiesShare) {
  nb::lan::ServerLimits limits;
  // Bodies on their way in may hold 4 MiB together.
  limits.body_memory = 4 << 20;
  LimitedServer s(limits);
  // A stalled clip holds all of the shared memory: a push finds no room for its bytes on their way to disk.
  int fd = connect_local(s.server.port());
  // The clip declares 8 MiB, sends 3.5 MiB (3584 KiB) and stalls, keeping its connection open.
  send_all(fd, "POST /clip HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 8388608\r\n\r\n" +
                   std::string(3584 << 10, 'a'));
  // The whole 4 MiB then counts as in use, even though 3.5 MiB arrived.
  ASSERT_TRUE(wait_for([&] { return s.server.body_memory_in_use() == limits.body_memory; }));
  Response busy = s.push(3 << 20);
  // The push gets the same 503 a body would, even though its bytes are headed for disk.
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "Failed to buffer the request body: too many unfinished bodies");
  ::close(fd);
  ASSERT_TRUE(wait_for([&] { return s.server.body_memory_in_use() == 0; }));
  EXPECT_EQ(s.push(3 << 20).status, 200);
  // The push's buffers were given back once it ended.
  EXPECT_EQ(s.server.body_memory_in_use(), 0u);
}

TEST(LanServerLimits, ConcurrentPushesTogetherStayWithinTheReceivedFolderBound) {
  nb::lan::ServerLimits limits;
  // 1 MiB for the received folder: two 600 KiB files (1200 KiB) do not fit together.
  limits.received_bytes = 1 << 20;
  LimitedServer s(limits);
  // Two pushes of 600 KiB each begin their files before either ends; only one fits.
  const std::string request = upload_request(multipart("BnD", {{part_head("file"), std::string(600 << 10, 'f')}}));
  // Half of each request goes first, so both files are begun before either ends.
  const std::size_t half = request.size() / 2;
  int a = connect_local(s.server.port()), b = connect_local(s.server.port());
  ASSERT_TRUE(send_all(a, request.substr(0, half)) && send_all(b, request.substr(0, half)));
  // Counts partial files, whose names start with ".incoming-", in the received folder.
  auto partials = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(s.tmp.path / "nembrook_lan", ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
      n += it->path().filename().string().starts_with(".incoming-");
    return n;
  };
  // Both partial files exist before either push is finished, so the bound must count files still
  // being written.
  ASSERT_TRUE(wait_for([&] { return partials() == 2; }));
  ASSERT_TRUE(send_all(a, request.substr(half)) && send_all(b, request.substr(half)));
  std::vector<int> statuses;
  for (int fd : {a, b}) {
    ::shutdown(fd, SHUT_WR);
    statuses.push_back(parse_response(recv_all(fd, 10000)).status);
    ::close(fd);
  }
  std::sort(statuses.begin(), statuses.end());
  // One is saved and one refused, in either order.
  EXPECT_EQ(statuses, (std::vector<int>{200, 500}));
  std::uint64_t held = 0;
  for (auto& e : fs::directory_iterator(s.tmp.path / "nembrook_lan")) held += fs::file_size(e.path());
  // Only the saved file's 600 KiB is left: the refused file was removed.
  EXPECT_EQ(held, 600u << 10);
  // The refused one gave its room back: what is left of the bound takes a push that fits.
  EXPECT_EQ(s.push(400 << 10).status, 200);
  EXPECT_EQ(s.push(100 << 10).status, 500);
}

TEST(LanServerLimits, TheReceivedFolderHoldsABoundedNumberOfBytes) {
  nb::lan::ServerLimits limits;
  limits.received_bytes = 1 << 20;
  LimitedServer s(limits);
  // 600 KiB fits; a second 600 KiB would make 1200 KiB, over the 1024 KiB bound.
  EXPECT_EQ(s.push(600 << 10).status, 200);
  Response full = s.push(600 << 10);
  EXPECT_EQ(full.status, 500);
  EXPECT_EQ(full.body, R"({"error":"Save failed: the received files folder is full","ok":false})");
  std::size_t files = 0;
  for (auto& e : fs::directory_iterator(s.tmp.path / "nembrook_lan")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);  // the refused one left nothing behind
  // Once the first is removed, there is room again.
  EXPECT_TRUE(nb::lan::remove_received_file(s.app.events()[0].second["path"].get<std::string>()).has_value());
  EXPECT_EQ(s.push(600 << 10).status, 200);
}

}  // namespace
