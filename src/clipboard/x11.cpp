#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>
#include <thread>
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "common/logging.h"
#include "road.h"
#include "transfer.h"

namespace nb::clipboard {
namespace {

std::string connection_error_text(int code) {
  switch (code) {
    case XCB_CONN_ERROR: return "socket, pipe or other stream error on the X11 connection";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "extension not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "insufficient memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "request length exceeded";
    case XCB_CONN_CLOSED_PARSE_ERR: return "the display name could not be parsed (is DISPLAY set?)";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "no such screen on the display";
    case XCB_CONN_CLOSED_FDPASSING_FAILED: return "file descriptor passing failed";
    default: return "connection error " + std::to_string(code);
  }
}

// Cause of a failed reply: the X error when there is one, else the connection's state.
std::string reply_error_text(xcb_connection_t* c, xcb_generic_error_t* err) {
  if (err) {
    std::string text = "X11 error " + std::to_string(err->error_code) + " (request " + std::to_string(err->major_code) +
                       "." + std::to_string(err->minor_code) + ")";
    std::free(err);
    return text;
  }
  return connection_error_text(xcb_connection_has_error(c));
}

}  // namespace

struct XWatch {
  xcb_connection_t* conn = nullptr;
  std::uint8_t selection_notify = 0;  // response type of XFIXES selection notifications
  xcb_window_t window = 0;
  xcb_atom_t clipboard = 0;
  xcb_atom_t targets = 0;
  xcb_atom_t uri_list = 0;
  xcb_atom_t property = 0;  // where owners put their TARGETS answer
  ~XWatch() {
    if (conn) xcb_disconnect(conn);
  }
};

namespace {

xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr),
      &std::free);
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Connects and asks for owner-change notifications on CLIPBOARD; the error
// text names the step that failed.
std::expected<void, std::string> set_up(XWatch& w) {
  auto logger = log::get(log::kClipboardX11);
  int screen_num = 0;
  w.conn = xcb_connect(nullptr, &screen_num);
  xcb_connection_t* c = w.conn;
  if (int e = xcb_connection_has_error(c)) return std::unexpected("X11 connect failed: " + connection_error_text(e));

  // Sending an extension request the server lacks would close the connection, so ask first.
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (!ext || !ext->present) {
    int e = xcb_connection_has_error(c);
    return std::unexpected("XFixes query failed: " + (e ? connection_error_text(e)
                                                        : std::string("extension XFIXES not present on the X server")));
  }
  auto version_cookie = xcb_xfixes_query_version(c, 5, 0);
  if (version_cookie.sequence == 0)
    return std::unexpected("XFixes query failed: " + connection_error_text(xcb_connection_has_error(c)));
  xcb_generic_error_t* err = nullptr;
  std::unique_ptr<xcb_xfixes_query_version_reply_t, decltype(&std::free)> version(
      xcb_xfixes_query_version_reply(c, version_cookie, &err), &std::free);
  if (!version) return std::unexpected("XFixes version reply failed: " + reply_error_text(c, err));
  logger->info("XFixes version: {}.{}", version->major_version, version->minor_version);

  static constexpr char kName[] = "CLIPBOARD";
  auto atom_cookie = xcb_intern_atom(c, 0, sizeof kName - 1, kName);
  if (atom_cookie.sequence == 0)
    return std::unexpected("intern_atom failed: " + connection_error_text(xcb_connection_has_error(c)));
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(xcb_intern_atom_reply(c, atom_cookie, &err),
                                                                      &std::free);
  if (!atom) return std::unexpected("intern_atom reply failed: " + reply_error_text(c, err));
  w.clipboard = atom->atom;
  w.targets = intern(c, "TARGETS");
  w.uri_list = intern(c, "text/uri-list");
  w.property = intern(c, "NEMBROOK_TARGETS");

  xcb_window_t window = xcb_generate_id(c);
  if (window == static_cast<xcb_window_t>(-1)) {
    int e = xcb_connection_has_error(c);
    return std::unexpected("generate_id failed: " +
                           (e ? connection_error_text(e) : std::string("no resource ids left")));
  }

  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; --screen_num, xcb_screen_next(&it)) {
    if (screen_num == 0) {
      screen = it.data;
      break;
    }
  }
  // Checked requests: a refused window or selection would otherwise leave a
  // monitor that never hears anything.
  auto create = xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  if (create.sequence == 0)
    return std::unexpected("create_window failed: " + connection_error_text(xcb_connection_has_error(c)));
  if (xcb_generic_error_t* e = xcb_request_check(c, create))
    return std::unexpected("create_window failed: " + reply_error_text(c, e));
  w.window = window;

  constexpr std::uint32_t kMask = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;
  static_assert(kMask == 7);
  auto select = xcb_xfixes_select_selection_input_checked(c, window, atom->atom, kMask);
  if (select.sequence == 0)
    return std::unexpected("xfixes_select_selection_input failed: " +
                           connection_error_text(xcb_connection_has_error(c)));
  if (xcb_generic_error_t* e = xcb_request_check(c, select))
    return std::unexpected("xfixes_select_selection_input failed: " + reply_error_text(c, e));

  if (xcb_flush(c) <= 0) return std::unexpected("flush failed: " + connection_error_text(xcb_connection_has_error(c)));
  w.selection_notify = static_cast<std::uint8_t>(ext->first_event + XCB_XFIXES_SELECTION_NOTIFY);
  logger->info("X11 XFixes clipboard monitor started");
  return {};
}

enum class Waited { Notification, Other, Error, Stopped };

bool is_notification(const XWatch& w, const xcb_generic_event_t* ev) {
  return (ev->response_type & 0x7F) == w.selection_notify;
}

// Blocks until the next event, a connection error or a stop; nothing else wakes it.
Waited wait_event(Road& road, XWatch& w, int& error_code) {
  const int xfd = xcb_get_file_descriptor(w.conn);
  for (;;) {
    if (xcb_generic_event_t* ev = xcb_poll_for_event(w.conn)) {
      bool notification = is_notification(w, ev);
      std::free(ev);
      return notification ? Waited::Notification : Waited::Other;
    }
    if ((error_code = xcb_connection_has_error(w.conn)) != 0) return Waited::Error;
    pollfd fds[2] = {{xfd, POLLIN, 0}, {road.stop_fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      error_code = XCB_CONN_ERROR;
      return Waited::Error;
    }
    if (road.stopped()) return Waited::Stopped;
  }
}

// Takes the notifications already queued: one read after them sees what
// they announce.
void drain_notifications(XWatch& w) {
  while (xcb_generic_event_t* ev = xcb_poll_for_event(w.conn)) std::free(ev);
}

// The targets the owner offers, asked on the watch's own connection (no tool
// run); nothing when it refuses or does not answer within the limit. A
// notification seen meanwhile sets `changed`.
std::optional<std::vector<xcb_atom_t>> ask_targets(Road& road, XWatch& w, bool& changed) {
  auto hold = hold_transfer();
  if (!hold.owns_lock()) return std::nullopt;
  xcb_convert_selection(w.conn, w.window, w.clipboard, w.targets, w.property, XCB_CURRENT_TIME);
  if (xcb_flush(w.conn) <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + kToolLimit;
  const int xfd = xcb_get_file_descriptor(w.conn);
  for (;;) {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(w.conn)) {
      std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(ev, &std::free);
      if (is_notification(w, ev)) {
        changed = true;
        continue;
      }
      if ((ev->response_type & 0x7F) != XCB_SELECTION_NOTIFY) continue;
      auto* note = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
      if (note->requestor != w.window || note->target != w.targets) continue;
      if (note->property == XCB_ATOM_NONE) return std::nullopt;
      std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> prop(
          xcb_get_property_reply(w.conn, xcb_get_property(w.conn, 1, w.window, w.property, XCB_ATOM_ATOM, 0, 4096),
                                 nullptr),
          &std::free);
      if (!prop || prop->type != XCB_ATOM_ATOM || prop->format != 32) return std::nullopt;
      auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(prop.get()));
      const int n = xcb_get_property_value_length(prop.get()) / 4;
      return std::vector<xcb_atom_t>(atoms, atoms + n);
    }
    if (xcb_connection_has_error(w.conn) || road.stopped()) return std::nullopt;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd fds[2] = {{xfd, POLLIN, 0}, {road.stop_fd(), POLLIN, 0}};
    (void)::poll(fds, 2, static_cast<int>(left));
  }
}

// Whether the owner offers text/uri-list (plain text that looks like a file
// URI stays text).
bool offers_uri_list(Road& road, XWatch& w, bool& changed) {
  auto targets = ask_targets(road, w, changed);
  return targets && std::find(targets->begin(), targets->end(), w.uri_list) != targets->end();
}

// Between tries of a read that did not come whole.
constexpr std::chrono::milliseconds kReadAgainPause{500};

// A read that failed in a way a later one may mend (the owner was busy):
// tried again each time the owner answers for its targets, while it holds
// the clipboard and within the large-read limit. The text, or nothing when
// a new owner came (`changed`), the time ran out or listening went off.
std::optional<std::string> read_again(Road& road, XWatch& w, const std::function<TextResult()>& read, bool& changed) {
  const auto end = std::chrono::steady_clock::now() + kLargeReadLimit;
  while (std::chrono::steady_clock::now() < end && !changed && !road.stopped()) {
    if (!road.sleep(kReadAgainPause) || !road.listening()) return std::nullopt;
    if (!ask_targets(road, w, changed) || changed) continue;
    auto text = read();
    if (text) return std::move(*text);
    if (!worth_reading_again(text.error())) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

void run_x11_watch(Road& road, XWatch& w, const std::function<TextResult()>& read, const char* log_target) {
  auto logger = log::get(log::kClipboardX11);
  // A notification that came in after listening was switched off; handled
  // once it is switched on again, as if it had waited in the connection.
  bool held = false;
  // A notification that came in while the owner was asked for its targets.
  bool changed = false;
  while (road.wait_until_listening()) {
    if (!held && !changed) {
      int code = 0;
      switch (wait_event(road, w, code)) {
        case Waited::Stopped: return;
        case Waited::Other: continue;
        case Waited::Error:
          logger->error("X11 event error: {}", connection_error_text(code));
          if (!road.sleep(road.timings().event_error_pause)) return;
          continue;
        case Waited::Notification: break;
      }
    }
    changed = false;
    // Give the new owner a moment to be ready to answer.
    if (!road.sleep(road.timings().settle)) return;
    held = !road.listening();
    if (held) continue;
    drain_notifications(w);
    // One transfer after the other: the text, then (only for a new text the
    // owner also offers as a file list) the list.
    auto text = read();
    if (!text && worth_reading_again(text.error())) {
      logger->warn("A copied text could not be read whole ({}); it is read again when its owner answers", text.error());
      if (auto again = read_again(road, w, read, changed)) text = std::move(*again);
      else if (!changed) logger->warn("A copied text was not reported: it could not be read whole");
    }
    if (text) {
      road.offer(
          std::move(*text), [&] { return offers_uri_list(road, w, changed) ? query_uri_list(DisplayServer::X11) : ""; },
          log_target);
    }
  }
}

std::shared_ptr<XWatch> set_up_x11_watch(std::string& why) {
  // A busy X server can drop a new connection now and then; polling for the whole session
  // because of one dropped connection would cost far more than two short retries.
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    auto watch = std::make_shared<XWatch>();
    auto ok = set_up(*watch);
    if (ok) return watch;
    why = ok.error();
    if (attempt == kAttempts || !why.starts_with("X11 connect failed")) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(250 * attempt));
  }
}

void run_x11_road(Road& road) {
  log::get(log::kClipboard)->info("Starting X11 clipboard monitor");
  std::string why;
  auto watch = set_up_x11_watch(why);
  if (!watch) {
    log::get(log::kClipboardX11)->warn("XFixes clipboard monitoring failed: {}. Falling back to polling.", why);
    road.poll_forever([] { return read_whole_text(DisplayServer::X11); }, DisplayServer::X11, log::kClipboardX11);
    return;
  }
  run_x11_watch(
      road, *watch, [] { return read_whole_text(DisplayServer::X11); }, log::kClipboardX11);
}

}  // namespace nb::clipboard
