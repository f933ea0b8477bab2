#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string_view>
#include <sys/stat.h>

#include "child.h"
#include "clipboard.h"
#include "common/contract.h"
#include "transfer.h"
#include "common/logging.h"
#include "common/text.h"
#include "utf8.h"
#include "watch_record.h"

namespace nb::clipboard {
namespace {

struct ToolNames {
  const char* program;
  const char* package;
};
constexpr ToolNames kXclip{"xclip", "xclip"};
constexpr ToolNames kWlPaste{"wl-paste", "wl-clipboard"};
constexpr ToolNames kWlCopy{"wl-copy", "wl-clipboard"};

// A failed tool run as the caller's text; a timed-out one is final (nothing
// else is tried after it).
struct ToolError {
  std::string text;
  bool timed_out = false;
};
using ReadError = ToolError;
using ReadOutcome = std::expected<std::string, ReadError>;

std::string limit_text() { return std::to_string(kToolLimit.count() / 1000) + " s"; }

// A text read may take longer than one tool run while its owner keeps sending (a large
// selection under load), up to the same size bound as the Wayland watch.
constexpr CaptureBounds kTextReadBounds{kToolLimit, kLargeReadLimit, kMaxWatchedText};
constexpr CaptureBounds kToolBounds{kToolLimit, kToolLimit, std::string::npos};

// Captured output of a read tool run under the transfer lock; an error is
// already the caller's text.
std::expected<Captured, ReadError> capture_read(const ToolNames& tool, const std::vector<std::string>& argv,
                                                const CaptureBounds& bounds = kToolBounds) {
  auto hold = hold_transfer(bounds.total);
  if (!hold.owns_lock())
    return std::unexpected(ReadError{"Timed out reading the clipboard: another clipboard read did not end", true});
  auto run = run_capture(argv, bounds);
  if (run) return std::move(*run);
  if (run.error().stage == RunError::TooLarge) {
    log::get(log::kClipboard)->warn("A copied text larger than {} MiB was not read", kMaxWatchedText >> 20);
    return std::unexpected(
        ReadError{"Clipboard text is larger than " + std::to_string(kMaxWatchedText >> 20) + " MiB", true});
  }
  if (run.error().stage == RunError::TimedOut)
    return std::unexpected(
        ReadError{std::string(kTimedOutRead) + tool.program + " did not finish within " + limit_text(), true});
  return std::unexpected(ReadError{"Failed to run " + std::string(tool.program) + ": " + run.error().cause + ". Is " +
                                   tool.package + " installed?"});
}

ReadOutcome read_with(const ToolNames& tool, const std::vector<std::string>& argv) {
  auto run = capture_read(tool, argv, kTextReadBounds);
  if (!run) return std::unexpected(std::move(run.error()));
  // A clipboard the tool cannot give as text (an empty one, say) reads as "".
  if (!run->exited_zero()) return std::string();
  if (auto bad = validate_utf8(run->out))
    return std::unexpected(ReadError{"Clipboard content is not valid UTF-8: " + bad->message()});
  return std::move(run->out);
}

TextResult plain(ReadOutcome r) {
  if (r) return std::move(*r);
  return std::unexpected(std::move(r.error().text));
}

using WriteError = ToolError;

std::expected<void, WriteError> write_with(const ToolNames& tool, const std::vector<std::string>& argv,
                                           const std::string& text) {
  auto run = run_with_input(argv, text, kToolLimit);
  if (run) return {};
  const std::string prog = tool.program;
  switch (run.error().stage) {
    case RunError::Spawn:
      return std::unexpected(
          WriteError{"Failed to spawn " + prog + ": " + run.error().cause + ". Is " + tool.package + " installed?"});
    case RunError::Write:
      return std::unexpected(WriteError{"Failed to write to " + prog + " stdin: " + run.error().cause});
    case RunError::TimedOut:
      return std::unexpected(
          WriteError{"Timed out writing the clipboard: " + prog + " did not finish within " + limit_text(), true});
    case RunError::Wait:
    case RunError::TooLarge: break;
  }
  return std::unexpected(WriteError{prog + " process failed: " + run.error().cause});
}

WriteResult plain(std::expected<void, WriteError> r) {
  if (r) return {};
  return std::unexpected(std::move(r.error().text));
}

// Written as text whatever else is installed: without a type wl-copy asks
// xdg-mime, which offers a one-letter text as application/octet-stream only.
const std::vector<std::string> kXclipWrite = {"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-i"};
const std::vector<std::string> kWlCopyWrite = {"wl-copy", "--type", "text/plain;charset=utf-8"};
const std::vector<std::string> kXclipTargets = {"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"};
const std::vector<std::string> kWlPasteTypes = {"wl-paste", "--list-types"};

std::vector<std::string> xclip_read_argv(const std::string& target) {
  return {"xclip", "-selection", "clipboard", "-t", target, "-o"};
}
std::vector<std::string> wl_paste_read_argv(const std::string& type) {
  return {"wl-paste", "--type", type, "--no-newline"};
}

// One name a line; nothing when the tool fails (no owner, or one that
// cannot list its types).
std::expected<std::optional<std::vector<std::string>>, ReadError> list_with(const ToolNames& tool,
                                                                            const std::vector<std::string>& argv) {
  auto run = capture_read(tool, argv);
  if (!run) return std::unexpected(std::move(run.error()));
  if (!run->exited_zero()) return std::nullopt;
  std::vector<std::string> names;
  std::string_view rest = run->out;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view name = rest.substr(0, nl);
    if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  return names;
}

// How many reads of a text may be made to find two in a row that agree.
constexpr int kMostReads = 3;

// Reads `type` until two texts in a row agree, when `whole` asks for it.
ReadOutcome read_type(const ToolNames& tool, std::vector<std::string> (*read_argv)(const std::string&),
                      const std::string& type, bool whole) {
  auto text = read_with(tool, read_argv(type));
  if (!whole || !text || text->empty()) return text;
  const auto end = std::chrono::steady_clock::now() + kLargeReadLimit;
  for (int n = 1; n < kMostReads && std::chrono::steady_clock::now() < end; ++n) {
    auto again = read_with(tool, read_argv(type));
    if (!again) return again;
    if (*again == *text) return text;
    text = std::move(again);
  }
  return std::unexpected(ReadError{std::string(kNotWhole)});
}

// Whether the copy carries the password managers' mark; an owner that does
// not answer for it is taken at its word that it offers it.
bool marked_secret(const ToolNames& tool, std::vector<std::string> (*read_argv)(const std::string&),
                   const std::vector<std::string>& types) {
  if (std::find(types.begin(), types.end(), kPasswordHintType) == types.end()) return false;
  auto run = capture_read(tool, read_argv(kPasswordHintType));
  return !run || !run->exited_zero() || is_secret_hint(run->out);
}

// The plain text of the clipboard: the offered types first, then the best
// text type among them; a copy with none (HTML or an image only), or one its
// owner marks secret, reads as "". `fallback` is read when the owner cannot
// list its types.
ReadOutcome read_plain_text(const ToolNames& tool, const std::vector<std::string>& list_argv,
                            std::vector<std::string> (*read_argv)(const std::string&), const char* fallback,
                            bool whole) {
  auto types = list_with(tool, list_argv);
  if (!types) return std::unexpected(std::move(types.error()));
  std::string type;
  if (!*types) {
    if (!fallback) return std::string();
    type = fallback;
  } else if (marked_secret(tool, read_argv, **types)) {
    log::get(log::kClipboard)->debug("A copy its owner marks secret was passed over");
    return std::string();
  } else if (auto best = choose_text_type(**types)) {
    type = *best;
  } else if (std::find((*types)->begin(), (*types)->end(), "text/uri-list") != (*types)->end()) {
    // Copied files with no text beside them: the list stands for the copy.
    type = "text/uri-list";
  } else {
    return std::string();
  }
  return read_type(tool, read_argv, type, whole);
}

ReadOutcome xclip_read(bool whole = false) {
  // xclip with no TARGETS answer (no owner, mostly) reads UTF8_STRING, its own default.
  return read_plain_text(kXclip, kXclipTargets, xclip_read_argv, "UTF8_STRING", whole);
}
ReadOutcome wl_paste_read(bool whole = false) {
  // wl-paste lists the types of every offer; failing, there is no selection.
  return read_plain_text(kWlPaste, kWlPasteTypes, wl_paste_read_argv, nullptr, whole);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two characters read as an unsigned 8-bit hexadecimal number: two digits, or "+" and one digit.
int parse_hex_byte(char a, char b) {
  int lo = hex_value(b);
  if (lo < 0) return -1;
  if (a == '+') return lo;
  int hi = hex_value(a);
  return hi < 0 ? -1 : hi * 16 + lo;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int v = parse_hex_byte(s[i + 1], s[i + 2]);
      if (v >= 0) {
        out.push_back(static_cast<char>(v));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool exists(const std::string& path, struct stat* st = nullptr) {
  struct stat tmp;
  return ::stat(path.c_str(), st ? st : &tmp) == 0;
}

// Last normal component; "" for the root, a path ending in "..", or none at all.
std::string final_name(std::string_view path) {
  std::string_view last;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view comp = path.substr(i, j - i);
    if (!comp.empty() && comp != ".") last = comp;
    i = j + 1;
  }
  if (last.empty() || last == "..") return {};
  return utf8_lossy(last);
}

std::uint64_t now_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

std::unique_lock<std::timed_mutex> hold_transfer(std::chrono::milliseconds wait) {
  static std::timed_mutex transfer;
  // A holder ends within its own limit; the margin covers killing it.
  return std::unique_lock(transfer, wait + std::chrono::seconds(2));
}

std::optional<std::string> choose_text_type(const std::vector<std::string>& offered) {
  for (const char* type : kTextTypes)
    if (std::find(offered.begin(), offered.end(), type) != offered.end()) return std::string(type);
  return std::nullopt;
}

TextResult xclip_read_text() { return plain(xclip_read()); }

WriteResult xclip_write_text(const std::string& text) { return plain(write_with(kXclip, kXclipWrite, text)); }

TextResult wl_paste_read_text() { return plain(wl_paste_read()); }

WriteResult wl_copy_write_text(const std::string& text) { return plain(write_with(kWlCopy, kWlCopyWrite, text)); }

TextResult wl_paste_read_type(const std::string& type) { return plain(read_with(kWlPaste, wl_paste_read_argv(type))); }

std::vector<std::string> wl_paste_list_types() {
  auto types = list_with(kWlPaste, kWlPasteTypes);
  return types && *types ? std::move(**types) : std::vector<std::string>();
}

namespace {
ReadOutcome read_of(DisplayServer display_server, bool whole) {
  switch (display_server) {
    case DisplayServer::X11: return xclip_read(whole);
    case DisplayServer::Wayland: return wl_paste_read(whole);
    case DisplayServer::Unknown: break;
  }
  // An empty text from xclip is an answer; only a failure moves on. A time-out
  // means an X owner is there and hung: the Wayland tool cannot help.
  auto x = xclip_read(whole);
  if (x || x.error().timed_out || x.error().text == kNotWhole) return x;
  return wl_paste_read(whole);
}
}  // namespace

TextResult read_clipboard_text(DisplayServer display_server) { return plain(read_of(display_server, false)); }

TextResult read_whole_text(DisplayServer display_server) { return plain(read_of(display_server, true)); }

bool worth_reading_again(const std::string& error) { return error == kNotWhole || error.starts_with(kTimedOutRead); }

namespace {
std::atomic<bool> g_wayland_writes_through_x11{false};
}  // namespace

void write_wayland_through_x11() { g_wayland_writes_through_x11 = true; }

WriteResult write_clipboard_text(DisplayServer display_server, const std::string& text) {
  switch (display_server) {
    case DisplayServer::X11: return xclip_write_text(text);
    case DisplayServer::Wayland:
      if (!g_wayland_writes_through_x11) return wl_copy_write_text(text);
      break;
    case DisplayServer::Unknown: break;
  }
  auto x = write_with(kXclip, kXclipWrite, text);
  if (x || x.error().timed_out) return plain(std::move(x));
  return wl_copy_write_text(text);
}

std::vector<std::filesystem::path> parse_uri_list(const std::string& text) {
  std::vector<std::filesystem::path> paths;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl == std::string_view::npos) {
      rest = {};
    } else {
      rest.remove_prefix(nl + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '#') continue;
    line = text::trim_unicode(line);
    constexpr std::string_view scheme = "file://";
    if (!line.starts_with(scheme)) continue;
    std::string bytes = percent_decode(line.substr(scheme.size()));
    // A file name cannot hold a NUL; the lookup would stop at it and find
    // another file.
    if (bytes.find('\0') != std::string::npos) continue;
    std::string path = utf8_lossy(bytes);
    if (exists(path)) paths.emplace_back(std::move(path));
  }
  return paths;
}

// Output of the file-list query, or "" when the tool is missing, fails or
// the clipboard has no text/uri-list.
std::string query_uri_list(DisplayServer ds) {
  std::vector<std::string> argv;
  const ToolNames* tool = nullptr;
  if (ds == DisplayServer::X11) {
    argv = {"xclip", "-selection", "clipboard", "-t", "text/uri-list", "-o"};
    tool = &kXclip;
  } else if (ds == DisplayServer::Wayland) {
    argv = {"wl-paste", "--type", "text/uri-list", "--no-newline"};
    tool = &kWlPaste;
  } else {
    return {};
  }
  auto run = capture_read(*tool, argv);
  if (!run || !run->exited_zero()) return {};
  return utf8_lossy(run->out);
}

nlohmann::json build_clipboard_payload(std::string text, DisplayServer display_server) {
  const std::string list = query_uri_list(display_server);
  return build_clipboard_payload_from_list(std::move(text), list);
}

nlohmann::json build_clipboard_payload_from_list(std::string text, const std::string& uri_list) {
  nlohmann::json payload = nlohmann::json::object();
  payload["content"] = std::move(text);
  payload["timestamp"] = now_millis();
  auto paths = parse_uri_list(uri_list);
  if (paths.empty()) {
    payload["content_type"] = "text";
    return payload;
  }
  const std::string first = paths.front().string();
  struct stat st;
  std::uint64_t size = exists(first, &st) ? static_cast<std::uint64_t>(st.st_size) : 0;
  nlohmann::json list = nlohmann::json::array();
  for (auto& p : paths) list.push_back(p.string());
  payload["content_type"] = "file";
  payload["file_paths"] = std::move(list);
  payload["file_name"] = final_name(first);
  payload["file_size"] = size;
  return payload;
}

void emit_clipboard_changed(AppHandle& app, std::string text, DisplayServer display_server, const char* log_target) {
  emit_clipboard_payload(app, build_clipboard_payload(std::move(text), display_server), log_target);
}

void emit_clipboard_payload(AppHandle& app, nlohmann::json payload, const char* log_target) {
  try {
    app.emit(contract::event::clipboard_changed, std::move(payload));
  } catch (const std::exception& e) {
    log::get(log_target)->error("Failed to emit clipboard-changed event: {}", e.what());
  }
}

}  // namespace nb::clipboard
