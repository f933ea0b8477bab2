#pragma once
// Reading and writing the clipboard through the desktop's clipboard tools.
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_handle.h"
#include "common/app_state.h"
#include "text_types.h"

// Clipboard access through the desktop's clipboard tools (xclip, wl-paste,
// wl-copy), and the payload of the clipboard-changed event.
namespace nb::clipboard {

using TextResult = std::expected<std::string, std::string>;
using WriteResult = std::expected<void, std::string>;

TextResult xclip_read_text();
WriteResult xclip_write_text(const std::string& text);
TextResult wl_paste_read_text();
WriteResult wl_copy_write_text(const std::string& text);

// The first of kTextTypes that `offered` holds.
std::optional<std::string> choose_text_type(const std::vector<std::string>& offered);

// The Wayland clipboard's content of one type, and the types it offers ([]
// when none or the tool fails).
TextResult wl_paste_read_type(const std::string& type);
std::vector<std::string> wl_paste_list_types();

// Read and write of the display server; Unknown tries xclip, then the Wayland tool.
// A copy its owner marks secret reads as "".
TextResult read_clipboard_text(DisplayServer display_server);

// The monitor's read: the text only once two reads in a row agree (an owner
// still busy with a large copy can send a part and call it done). Errors
// that a later read may mend are kNotWhole and kTimedOutRead.
TextResult read_whole_text(DisplayServer display_server);
inline constexpr std::string_view kNotWhole = "The clipboard text did not come the same twice";
inline constexpr std::string_view kTimedOutRead = "Timed out reading the clipboard: ";
// Whether a failed read is worth another try while its owner holds the clipboard.
bool worth_reading_again(const std::string& error);

WriteResult write_clipboard_text(DisplayServer display_server, const std::string& text);

// From now on a Wayland write goes through the X11 clipboard first, as Unknown's does: on a
// compositor without data-control, wl-copy sets the selection from a surface of its own,
// which takes the keyboard focus, while Xwayland keeps the two clipboards in step.
void write_wayland_through_x11();

// Existing local paths named by a text/uri-list text, in order.
std::vector<std::filesystem::path> parse_uri_list(const std::string& text);

// The clipboard-changed payload (keys sorted). Never fails: any failure gives the text form.
nlohmann::json build_clipboard_payload(std::string text, DisplayServer display_server);

// The two halves of the payload builder, for callers that ask for the file
// list while they read the text: the uri-list the clipboard offers ("" when
// none), and the payload built from it.
std::string query_uri_list(DisplayServer display_server);
nlohmann::json build_clipboard_payload_from_list(std::string text, const std::string& uri_list);

// Builds the payload and emits it; an emission failure is logged under `log_target`. The text
// and the payload are moved along to the page, never copied.
void emit_clipboard_changed(AppHandle& app, std::string text, DisplayServer display_server, const char* log_target);
void emit_clipboard_payload(AppHandle& app, nlohmann::json payload, const char* log_target);

}  // namespace nb::clipboard
