#pragma once
// Reading and writing the clipboard through the desktop's clipboard tools.
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/app_handle.h"
#include "common/app_state.h"

// Clipboard access through the desktop's clipboard tools (xclip, wl-paste,
// wl-copy), and the payload of the clipboard-changed event.
namespace nb::clipboard {

using TextResult = std::expected<std::string, std::string>;
using WriteResult = std::expected<void, std::string>;

TextResult xclip_read_text();
WriteResult xclip_write_text(const std::string& text);
TextResult wl_paste_read_text();
WriteResult wl_copy_write_text(const std::string& text);

// The clipboard's plain text types, best first. Reads ask for one of these
// only: a copy that offers none of them (HTML or an image only) has no text.
inline constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"};
// The first of kTextTypes that `offered` holds.
std::optional<std::string> choose_text_type(const std::vector<std::string>& offered);

// The Wayland clipboard's content of one type, and the types it offers ([]
// when none or the tool fails).
TextResult wl_paste_read_type(const std::string& type);
std::vector<std::string> wl_paste_list_types();

// Read and write of the display server; Unknown tries xclip, then the Wayland tool.
TextResult read_clipboard_text(DisplayServer display_server);
WriteResult write_clipboard_text(DisplayServer display_server, const std::string& text);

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
