/*
 * Unit tests for the shell's helpers, each driven by a table of cases. They cover the command
 * grant table and its URL scope, the content security policy and its script hashes, asset lookup
 * from a GResource bundle with Brotli decompression, and shortcut conversion to GTK accelerators.
 * They also cover fetch argument decoding and reply encoding, the page's config and dispatch
 * scripts with the large-text split, the bounded queue of held events, and the autostart desktop
 * entry. Assets are compared against files under NB_FIXTURE_DIR. No state is shared between tests,
 * and the autostart test works in a temporary folder named by the process id and removes it
 * afterwards.
 */
#include <brotli/encode.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "shell/accelerator.h"
#include "shell/assets.h"
#include "shell/autostart.h"
#include "shell/context.h"
#include "shell/csp.h"
#include "shell/fetch_args.h"
#include "shell/grants.h"
#include "shell/held_events.h"
#include "shell/init_script.h"

// Declared with C linkage to match the C symbol of the compiled test resource bundle.
extern "C" GResource* nb_test_assets_get_resource(void);

namespace nb::shell {
namespace {

// Reads the whole file as bytes. A file that can't be opened yields an empty string rather than an
// error.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every entry in the generated table must hold exactly one grant, and that grant's window list
// must be just "main".
TEST(Grants, TableHoldsEveryShellCommandForMainOnly) {
  const GrantTable grants = generate_context().grants;
  EXPECT_EQ(grants.size(), 126u);
  for (const auto& [key, list] : grants) {
    ASSERT_EQ(list.size(), 1u) << key;
    EXPECT_EQ(list[0].windows, std::vector<std::string>{"main"}) << key;
  }
}

// Matching is exact on both key and label. A trailing space, a capital letter, an unknown window
// label or a command absent from the table each deny.
TEST(Grants, CheckByKeyAndWindow) {
  const GrantTable grants = default_grants();
  struct Case {
    const char* key;
    const char* label;
    bool granted;
  } cases[] = {
      {"plugin:http|fetch", "main", true},        {"plugin:window|set_always_on_top", "main", true},
      {"plugin:app|version", "main", true},       {"plugin:global-shortcut|register", "main", true},
      {"plugin:event|listen", "main", true},      {"plugin:window|maximize", "main", false},
      {"plugin:window|set_title", "main", false}, {"plugin:window|show ", "main", false},
      {"plugin:Window|show", "main", false},      {"plugin:fs|read_file", "main", false},
      {"plugin:http|fetch", "other", false},      {"plugin:window|show", "main2", false},
      {"plugin:window|show", "", false},
  };
  // Each failure reports the key and the label that gave the wrong answer.
  for (const auto& c : cases) EXPECT_EQ(is_granted(grants, c.key, c.label), c.granted) << c.key << " from " << c.label;
}

TEST(Grants, FetchScopeIsHttpAndHttpsOnly) {
  const GrantTable grants = default_grants();
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:8080/api/v1/auth", true},
      {"https://api.example.invalid/x?y=1", true},
      {"HTTPS://api.example.invalid/", true},
      {"file:///etc/passwd", false},
      {"ftp://example.invalid/", false},
      {"nembrook://localhost/index.html", false},
      {"httpx://example.invalid/", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope_allows(grants, "plugin:http|fetch", "main", c.url), c.allowed) << c.url;
  EXPECT_FALSE(scope_allows(grants, "plugin:http|fetch", "other", "https://example.invalid/"));
  EXPECT_FALSE(scope_allows(grants, "plugin:window|show", "main", "https://example.invalid/"));
}

// Each hash is a quoted 'sha256-' token: 8 characters of prefix, 44 base64 characters for the
// 32-byte digest and a closing quote make 53. The generated context's policy must carry the hashes
// of the bridge script and the link script.
TEST(Csp, DirectivesInOrderWithScriptHashes) {
  const std::string hash = script_hash("console.log(1)");
  EXPECT_EQ(hash.size(), 53u);
  EXPECT_EQ(content_security_policy({hash}),
            "default-src 'self'; script-src 'self' " + hash +
                "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https: http:; font-src 'self' data:; "
                "connect-src 'self' ipc: http://ipc.localhost https: http: wss:; object-src 'none'; base-uri 'self'; "
                "frame-ancestors 'none'");
  // Known digest: SHA-256 of the empty text.
  EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  const AppContext c = generate_context();
  EXPECT_EQ(c.csp, content_security_policy({script_hash(bridge_script()), script_hash(link_script())}));
}

TEST(Csp, AdmitsOnlyALoopbackPlainSocket) {
  const std::string base = content_security_policy({});
  const std::string connect = "connect-src 'self' ipc: http://ipc.localhost https: http: wss:";
  const struct {
    const char* url;
    const char* added;  // nullptr: policy unchanged
  } cases[] = {
      {"ws://127.0.0.1:8787/api/v1/sync/ws", " ws://127.0.0.1:8787"},
      {"ws://localhost:9/x?token=1", " ws://localhost:9"},
      {"ws://[::1]:4000/ws", " ws://[::1]:4000"},
      {"ws://127.0.0.1/ws", " ws://127.0.0.1"},
      {"wss://127.0.0.1:8787/ws", nullptr},
      {"ws://sync.example.invalid/ws", nullptr},
      {"ws://127.0.0.1.example.invalid/ws", nullptr},
      {"http://127.0.0.1:8787", nullptr},
      {"not a url", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    std::string want = base;
    if (c.added) want.insert(want.find(connect) + connect.size(), c.added);
    EXPECT_EQ(admit_local_socket(base, c.url), want) << c.url;
  }
}

// "/" serves index.html, and a query or fragment is dropped before lookup. Bodies must equal the
// fixture files byte for byte, together with the expected MIME type.
TEST(Assets, LookupDecompressesAndTypes) {
  GResource* bundle = nb_test_assets_get_resource();
  struct Case {
    const char* path;
    const char* file;
    const char* type;
  } cases[] = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/index.html", "index.html", "text/html; charset=utf-8"},
      {"/index.html?x=1#top", "index.html", "text/html; charset=utf-8"},
      {"/assets/app.js", "assets/app.js", "text/javascript; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto a = load_asset(bundle, c.path);
    ASSERT_TRUE(a) << c.path << ": " << a.error();
    EXPECT_EQ(a->body, read_file(std::filesystem::path(NB_FIXTURE_DIR) / c.file)) << c.path;
    EXPECT_EQ(a->mime_type, c.type) << c.path;
  }
  // Each of these is refused: a missing file, a ".." segment, a folder, a doubled slash, a path
  // without a leading slash, and asking for the ".br" name directly.
  for (const char* bad :
       {"/missing.js", "/assets/../index.html", "/assets/", "//index.html", "index.html", "/assets/app.js.br"}) {
    auto a = load_asset(bundle, bad);
    EXPECT_FALSE(a) << bad;
  }
  // A null bundle fails rather than crashing.
  EXPECT_FALSE(load_asset(nullptr, "/index.html"));
}

// The 300,000-byte text comes from a fixed seed, so every run is the same, and it decompresses to
// more than one buffer's worth. A stream cut in half and text that isn't Brotli must each fail.
TEST(Assets, BrotliRoundTripBeyondOneBufferAndCorruptInput) {
  std::mt19937 rng(7);
  std::string plain;
  for (int i = 0; i < 300000; ++i) plain += static_cast<char>('a' + rng() % 7);
  // Sized to the encoder's worst case first, then cut down to the size the encoder reports.
  std::string packed(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  size_t size = packed.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<uint8_t*>(packed.data())));
  packed.resize(size);
  auto out = brotli_decompress(packed);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, plain);
  EXPECT_FALSE(brotli_decompress(packed.substr(0, packed.size() / 2)));
  EXPECT_FALSE(brotli_decompress("not brotli at all"));
}

// Modifier names ignore case and accept aliases, so CmdOrCtrl, Ctrl and Control all become
// Control. Repeated modifiers collapse, and spaces around "+" are ignored. Web key codes such as
// KeyK, Digit1 and ArrowUp map to GTK key names, and in "Ctrl++" the final "+" is read as the key.
TEST(Accelerator, ConvertsShortcuts) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Super+V", "<Super>V"},
      {"super+v", "<Super>V"},
      {"Ctrl+Shift+K", "<Control><Shift>K"},
      {"CmdOrCtrl+Alt+KeyK", "<Control><Alt>K"},
      {"Control+Digit1", "<Control>1"},
      {"Alt+F4", "<Alt>F4"},
      {"Shift+Space", "<Shift>space"},
      {"Ctrl+ArrowUp", "<Control>Up"},
      {"Ctrl+PageDown", "<Control>Page_Down"},
      {"Ctrl++", "<Control>plus"},
      {"Ctrl + Shift + V", "<Control><Shift>V"},
      {"Ctrl+Ctrl+V", "<Control>V"},
      {"Escape", "Escape"},
  };
  for (const auto& c : cases) {
    auto r = to_gtk_accelerator(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error();
    EXPECT_EQ(*r, c.out) << c.in;
  }
  // Each of these is refused with an "Invalid shortcut" message: empty text, a missing key, an
  // unknown modifier or key, F25, and modifiers with no key.
  for (const char* bad : {"", "Super+", "Hyper+V", "Super+Nope", "Ctrl+F25", "Ctrl+Shift"}) {
    auto r = to_gtk_accelerator(bad);
    EXPECT_FALSE(r) << bad << " gave " << (r ? *r : "");
    if (!r) {
      EXPECT_TRUE(r.error().starts_with("Invalid shortcut")) << r.error();
    }
  }
}

// The method is upper-cased, and headers stay an ordered list of pairs. The body arrives as base64
// and is decoded to raw bytes, including a NUL. Null headers or a null body count as absent, and a
// missing method means GET.
TEST(FetchArgs, DecodesTheFrontEndsRequest) {
  auto r = decode_fetch_args(Json::parse(R"({"method":"post","url":"https://h.invalid/p",
      "headers":[["content-type","application/json"],["x-a","1"]],"body":"AP8B"})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->url, "https://h.invalid/p");
  EXPECT_EQ(r->headers, (HeaderList{{"content-type", "application/json"}, {"x-a", "1"}}));
  ASSERT_TRUE(r->body);
  EXPECT_EQ(*r->body, std::string("\x00\xff\x01", 3));

  auto minimal = decode_fetch_args(Json::parse(R"({"url":"http://127.0.0.1/","body":null,"headers":null})"));
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->method, "GET");
  EXPECT_TRUE(minimal->headers.empty());
  EXPECT_FALSE(minimal->body);
}

// Each error starts with a fixed prefix naming the failing argument. Headers must be a list of
// two-element pairs with valid names and no CR or LF in the values.
TEST(FetchArgs, RefusesBadArguments) {
  struct Case {
    const char* args;
    const char* error_prefix;
  } cases[] = {
      {R"({})", "invalid args `url` for command `fetch`: command fetch missing required key url"},
      {R"({"url":5})", "invalid args `url` for command `fetch`: "},
      {R"({"url":"http://x/","method":"GE T"})", "invalid args `method` for command `fetch`: "},
      {R"({"url":"http://x/","headers":{"a":"b"}})", "invalid args `headers` for command `fetch`: "},
      {R"({"url":"http://x/","headers":[["a"]]})", "invalid args `headers` for command `fetch`: "},
      {R"({"url":"http://x/","headers":[["a b","c"]]})", "invalid args `headers` for command `fetch`: "},
      {R"({"url":"http://x/","headers":[["a","b\r\nX-Injected: 1"]]})", "invalid args `headers` for command `fetch`: "},
      {R"({"url":"http://x/","body":"@@@"})", "invalid args `body` for command `fetch`: Base64 decode error: "},
      {R"({"url":"http://x/","body":[1,2]})", "invalid args `body` for command `fetch`: "},
  };
  for (const auto& c : cases) {
    auto r = decode_fetch_args(Json::parse(c.args));
    ASSERT_FALSE(r) << c.args;
    EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << c.args << " gave " << r.error();
  }
}

// The rid may be absent or null only when it isn't required. When present, it must be a string of
// 1 to 128 printable characters; "a b" is refused as not printable, and 129 characters fail even
// when the id is optional.
TEST(FetchArgs, RequestIdOfTheCall) {
  using nb::shell::decode_request_id;
  struct Case {
    const char* args;
    bool required;
    std::optional<std::string> rid;  // nullopt with an empty error: no id
    std::string error_prefix;
  } cases[] = {
      {R"({})", false, std::nullopt, ""},
      {R"({"rid":null})", false, std::nullopt, ""},
      {R"({"rid":"m1x-7"})", false, "m1x-7", ""},
      {R"({"rid":"m1x-7"})", true, "m1x-7", ""},
      {R"({})", true, std::nullopt,
       "invalid args `rid` for command `fetch_cancel`: command fetch_cancel missing required key rid"},
      {R"({"rid":7})", true, std::nullopt, "invalid args `rid` for command `fetch_cancel`: invalid type"},
      {R"({"rid":""})", true, std::nullopt, "invalid args `rid` for command `fetch_cancel`: expected 1 to 128"},
      {R"({"rid":"a b"})", true, std::nullopt, "invalid args `rid` for command `fetch_cancel`: expected printable"},
  };
  for (const auto& c : cases) {
    auto r = decode_request_id(Json::parse(c.args), "fetch_cancel", c.required);
    if (!c.error_prefix.empty()) {
      ASSERT_FALSE(r) << c.args;
      EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << c.args << " gave " << r.error();
      continue;
    }
    ASSERT_TRUE(r) << c.args << " gave " << r.error();
    EXPECT_EQ(*r, c.rid) << c.args;
  }
  std::string long_id(129, 'a');
  EXPECT_FALSE(decode_request_id(Json{{"rid", long_id}}, "fetch", false));
}

// Headers keep the order they were given in rather than being sorted. The body goes out as base64,
// and the reply uses camelCase keys.
TEST(FetchArgs, EncodesTheReply) {
  FetchResponse resp{200, "OK", "https://h.invalid/final", {{"b", "2"}, {"a", "1"}}, std::string("\x00hi", 3)};
  EXPECT_EQ(
      encode_fetch_response(resp).dump(),
      R"({"status":200,"statusText":"OK","url":"https://h.invalid/final","headers":[["b","2"],["a","1"]],"body":"AGhp"})");
}

// Only the addresses that are set appear, as apiUrl and then wsUrl, with JSON escaping. The
// dispatch script first checks that the dispatcher exists, then splices the payload text in as
// given.
TEST(InitScript, ConfigHoldsOnlyTheAddressesSet) {
  EXPECT_EQ(config_script({}), "window.__NEMBROOK_CONFIG__ = Object.freeze({});\n");
  EXPECT_EQ(config_script({"http://127.0.0.1:1/\"</script>", std::nullopt}),
            "window.__NEMBROOK_CONFIG__ = Object.freeze({\"apiUrl\":\"http://127.0.0.1:1/\\\"</script>\"});\n");
  EXPECT_EQ(config_script({"a", "b"}),
            "window.__NEMBROOK_CONFIG__ = Object.freeze({\"apiUrl\":\"a\",\"wsUrl\":\"b\"});\n");
  EXPECT_EQ(dispatch_script("x\"y", "{\"a\":1}"),
            "window.__NEMBROOK_DISPATCH__ && window.__NEMBROOK_DISPATCH__(\"x\\\"y\", {\"a\":1});");
}

// A payload is split only when it is an object whose "content" is a string of at least
// kLargeTextMinBytes bytes that is valid UTF-8 with no NUL byte. Any other payload is left
// untouched.
TEST(InitScript, OnlyALargeWellFormedTextGoesAsAnArgument) {
  const std::string large(kLargeTextMinBytes, 'a');
  struct Case {
    const char* name;
    nlohmann::json payload;
    bool split;
  };
  const Case cases[] = {
      {"a small text stays in the script", {{"content", "hi"}, {"timestamp", 1}}, false},
      {"one byte short", {{"content", large.substr(1)}}, false},
      {"at the size", {{"content", large}, {"timestamp", 1}, {"content_type", "text"}}, true},
      {"with a NUL byte", {{"content", large + std::string(1, '\0')}}, false},
      {"not UTF-8", {{"content", large + "\xff"}}, false},
      {"no content", {{"timestamp", 1}}, false},
      {"content not a text", {{"content", 5}}, false},
      {"not an object", nlohmann::json::array({large}), false},
  };
  for (const auto& c : cases) {
    auto payload = c.payload;
    auto got = split_large_text(payload);
    EXPECT_EQ(got.has_value(), c.split) << c.name;
    if (!got) {
      EXPECT_EQ(payload, c.payload) << c.name << ": left as it was";
      continue;
    }
    // On a split, content is removed from the payload in place, rest_json holds the remaining
    // fields, and the text moves into a GVariant string.
    EXPECT_EQ(got->field, "content");
    auto rest = c.payload;
    rest.erase("content");
    EXPECT_EQ(nlohmann::json::parse(got->rest_json), rest) << c.name;
    EXPECT_EQ(payload, rest) << c.name << ": the text taken out";
    gsize len = 0;
    const char* text = g_variant_get_string(got->text.get(), &len);
    EXPECT_EQ(std::string(text, len), c.payload["content"].get<std::string>()) << c.name;
  }

  // Several bytes per character, kept as they are; the arguments name what the call body reads.
  std::string mixed;
  while (mixed.size() < kLargeTextMinBytes) mixed += "\xc3\xa9\xf0\x9f\x98\x80 \xd7\xa9";
  // Each pass of the loop above appends 9 bytes made of 2-, 4-, 1- and 2-byte characters, so the
  // text ends on a character boundary at or past the minimum.
  nlohmann::json mixed_payload = {{"content", mixed}};
  auto got = split_large_text(mixed_payload);
  ASSERT_TRUE(got);
  // The arguments dictionary holds e, the event name; p, the rest of the payload; f, the field
  // name; and t, the text. ref_sink takes the floating reference, so the unref below frees the
  // dictionary.
  GVariant* args = g_variant_ref_sink(large_text_arguments("clipboard-changed", *got));
  const char *e = nullptr, *p = nullptr, *f = nullptr, *t = nullptr;
  ASSERT_TRUE(g_variant_lookup(args, "e", "&s", &e));
  ASSERT_TRUE(g_variant_lookup(args, "p", "&s", &p));
  ASSERT_TRUE(g_variant_lookup(args, "f", "&s", &f));
  ASSERT_TRUE(g_variant_lookup(args, "t", "&s", &t));
  EXPECT_STREQ(e, "clipboard-changed");
  EXPECT_STREQ(p, "{}");
  EXPECT_STREQ(f, "content");
  EXPECT_EQ(std::string(t), mixed);
  g_variant_unref(args);
  // The dispatch body must call the named dispatch function.
  EXPECT_NE(std::string(kDispatchTextBody).find(kDispatchTextFunction), std::string::npos);
}

// Comparing data pointers shows the GVariant holds the same buffer the JSON string had, so a large
// text is moved rather than duplicated.
TEST(InitScript, TheTextIsMovedIntoItsArgumentNotCopied) {
  std::string text(kLargeTextMinBytes * 2, 'x');
  nlohmann::json payload = {{"content", std::move(text)}};
  const char* before = payload["content"].get_ref<const std::string&>().data();
  auto got = split_large_text(payload);
  ASSERT_TRUE(got);
  EXPECT_EQ(g_variant_get_string(got->text.get(), nullptr), before);
}

// An event whose script part is `bytes` characters long, with no large text attached.
PageEvent script_event(const std::string& name, std::size_t bytes) {
  return PageEvent{name, std::string(bytes, 's'), std::nullopt};
}

// hold drops the oldest events until both the count bound and the byte bound are met, and returns
// how many it dropped; take then empties the queue. For example, three events of 40 bytes under a
// 100-byte bound drop "0" and leave 80 bytes. With 40, 40 and 500, both 40s go and "2" stays
// alone.
TEST(HeldEvents, KeepOrderAndLetTheOldestGoPastEitherBound) {
  struct Case {
    const char* name;
    std::size_t max_events, max_bytes;
    std::vector<std::size_t> sizes;  // script bytes of events "0", "1", ...
    std::vector<std::string> kept;
    std::size_t dropped;
  };
  const Case cases[] = {
      {"within both", 4, 1000, {10, 10, 10}, {"0", "1", "2"}, 0},
      {"past the count", 2, 1000, {10, 10, 10, 10}, {"2", "3"}, 2},
      {"past the bytes", 10, 100, {40, 40, 40}, {"1", "2"}, 1},
      {"one larger than the bytes is still kept, alone", 10, 100, {40, 40, 500}, {"2"}, 2},
  };
  for (const auto& c : cases) {
    HeldEvents held(c.max_events, c.max_bytes);
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) dropped += held.hold(script_event(std::to_string(i), c.sizes[i]));
    EXPECT_EQ(dropped, c.dropped) << c.name;
    EXPECT_LE(held.size(), c.max_events) << c.name;
    std::size_t bytes = 0;
    std::vector<std::string> names;
    for (const auto& e : held.take()) {
      names.push_back(e.event);
      bytes += e.bytes();
    }
    EXPECT_EQ(names, c.kept) << c.name;
    // Only a single kept event may exceed max_bytes; a list of two or more must fit within it.
    EXPECT_TRUE(c.kept.size() == 1 || bytes <= c.max_bytes) << c.name;
    EXPECT_EQ(held.size(), 0u) << c.name;
    EXPECT_EQ(held.bytes(), 0u) << c.name;
  }
}

// bytes() counts the large text. Held copies share one GVariant, and a budget of three events'
// bytes lets three in, while the fourth drops one.
TEST(HeldEvents, ALargeTextCountsItsBytesAndIsSharedNotCopied) {
  nlohmann::json payload = {{"content", std::string(kLargeTextMinBytes, 'a')}, {"timestamp", 1}};
  PageEvent e{"clipboard-changed", {}, split_large_text(payload)};
  ASSERT_TRUE(e.large);
  EXPECT_GE(e.bytes(), kLargeTextMinBytes);
  HeldEvents held(8, 3 * e.bytes());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(held.hold(e), 0u);
  EXPECT_EQ(held.hold(e), 1u) << "a fourth text is past the bytes";
  for (const auto& h : held.take()) EXPECT_EQ(h.large->text.get(), e.large->text.get());
}

// The entry is written under a per-process temporary folder, and enable creates the autostart
// folder itself. The Exec path, which contains a space, is quoted. Disabling an entry that is
// already gone still succeeds.
TEST(Autostart, EntryStartsTheProgramMinimized) {
  const auto dir = std::filesystem::temp_directory_path() / ("nb-autostart-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  Autostart a{dir / "autostart" / "prog.desktop", "Nembrook", "/opt/My Apps/prog", {"--minimized"}};
  EXPECT_FALSE(a.is_enabled());
  ASSERT_TRUE(a.enable());
  EXPECT_TRUE(a.is_enabled());
  const std::string text = read_file(a.entry);
  EXPECT_NE(text.find("\nExec=\"/opt/My Apps/prog\" --minimized\n"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
  ASSERT_TRUE(a.disable());
  EXPECT_FALSE(a.is_enabled());
  EXPECT_TRUE(a.disable()) << "disabling twice is fine";
  std::filesystem::remove_all(dir);

  // The entry names the icon it is given: the theme's name when installed, else the file.
  for (const std::string icon : {"nembrook", "/home/ada/.cache/nembrook/icons/icon.png"}) {
    const Autostart with{dir / "autostart" / "prog.desktop", "Nembrook", "/opt/prog", {}, icon};
    const std::string entry = with.desktop_entry();
    EXPECT_NE(entry.find("\nIcon=" + icon + "\n"), std::string::npos) << entry;
  }
  EXPECT_EQ(a.desktop_entry().find("Icon="), std::string::npos) << "no icon, no Icon line";

  // An Exec argument is quoted only when it needs to be. Inside quotes, a dollar sign gets a
  // doubled backslash, and a percent sign is doubled as the desktop entry's field-code escape.
  EXPECT_EQ(quote_exec_arg("plain"), "plain");
  EXPECT_EQ(quote_exec_arg("a$b"), "\"a\\\\$b\"");
  EXPECT_EQ(quote_exec_arg("100%"), "\"100%%\"");
}

}  // namespace
}  // namespace nb::shell
