/*
 * Holds the string names that the native side and the page agree on: argument keys, dispatcher
 * commands, plug-in commands and emitted events, each an inline constexpr C string, so every
 * including file shares one definition. kCommandKeys ties each command name to the keys it reads
 * and is built from these constants, so changing a key's text changes every row that uses it.
 * kEvents gathers the event names into one array.
 */
#pragma once
// The names shared with the page: the commands it may invoke with their
// argument keys, and the events the native side emits. web/src/bridge/contract.ts
// declares the same lists with their types; a test holds the two equal.
#include <array>
#include <string_view>

namespace nb::contract {

// Argument keys.
namespace key {
// Read by set_lan_peers only.
inline constexpr const char* addresses = "addresses";
// Read by both send_notification and the http plug-in's fetch.
inline constexpr const char* body = "body";
inline constexpr const char* content = "content";
// The C++ name is snake case while the text sent is camel case; the text is what must match the
// page.
inline constexpr const char* content_type = "contentType";
inline constexpr const char* data_base64 = "dataBase64";
inline constexpr const char* event = "event";
// "fileName", read by lan_send_file and lan_download_file, is a different key from "filename"
// below; the two differ only in case.
inline constexpr const char* file_name = "fileName";
inline constexpr const char* file_path = "filePath";
// All lower case and read only by save_file, so a page sending "fileName" to save_file supplies no
// filename.
inline constexpr const char* filename = "filename";
inline constexpr const char* headers = "headers";
// Read only by register_lan_file; the upload from a path reads itemId instead.
inline constexpr const char* id = "id";
inline constexpr const char* item_id = "itemId";
// Every window plug-in command reads this key.
inline constexpr const char* label = "label";
inline constexpr const char* method = "method";
// "mime" is read by register_lan_file, while lan_send_file reads "mimeType" below.
inline constexpr const char* mime = "mime";
inline constexpr const char* mime_type = "mimeType";
// Read by register_lan_file and by all three secret commands.
inline constexpr const char* name = "name";
// The most widely read key, shared by the file commands, register_lan_file and shell_open.
inline constexpr const char* path = "path";
inline constexpr const char* payload = "payload";
// Read by both fetch and fetch_cancel of the http plug-in.
inline constexpr const char* rid = "rid";
// The three sender keys are read by both lan_send_clip and lan_send_file, last in each row.
inline constexpr const char* sender_id = "senderId";
inline constexpr const char* sender_name = "senderName";
inline constexpr const char* sender_platform = "senderPlatform";
inline constexpr const char* shortcut = "shortcut";
// Read by register_lan_file and lan_download_file.
inline constexpr const char* size = "size";
// Read only by emit_to, which places it between event and payload.
inline constexpr const char* target = "target";
inline constexpr const char* title = "title";
inline constexpr const char* url = "url";
// Read by secret_write and by the window set_always_on_top command.
inline constexpr const char* value = "value";
}  // namespace key

// Commands of the dispatcher.
namespace command {
// Dispatcher names are plain snake-case words, with no plug-in prefix.
inline constexpr const char* get_clipboard = "get_clipboard";
inline constexpr const char* set_clipboard = "set_clipboard";
inline constexpr const char* start_listening = "start_listening";
inline constexpr const char* stop_listening = "stop_listening";
inline constexpr const char* read_clipboard_content = "read_clipboard_content";
inline constexpr const char* save_file = "save_file";
inline constexpr const char* read_file_base64 = "read_file_base64";
inline constexpr const char* get_device_label = "get_device_label";
inline constexpr const char* reveal_in_file_manager = "reveal_in_file_manager";
// Its one key, path, matches get_file_size in sync_helpers.h taking just a path.
inline constexpr const char* get_file_size = "get_file_size";
// Reads no keys, matching get_device_fingerprint() taking no parameters.
inline constexpr const char* get_device_fingerprint = "get_device_fingerprint";
inline constexpr const char* send_notification = "send_notification";
// Its row lists url, dataBase64, contentType, the order of upload_file_to_url's parameters.
inline constexpr const char* upload_file_to_url = "upload_file_to_url";
// Its row lists itemId, path, url, contentType, the order of upload_file_from_path's parameters
// after the AppHandle.
inline constexpr const char* upload_file_from_path = "upload_file_from_path";
inline constexpr const char* register_lan_file = "register_lan_file";
inline constexpr const char* remove_received_file = "remove_received_file";
inline constexpr const char* lan_send_clip = "lan_send_clip";
// Reads seven keys, the most of any row, which fills CommandKeys::keys exactly.
inline constexpr const char* lan_send_file = "lan_send_file";
inline constexpr const char* lan_download_file = "lan_download_file";
inline constexpr const char* set_lan_peers = "set_lan_peers";
inline constexpr const char* get_local_ip = "get_local_ip";
inline constexpr const char* data_folder_free_bytes = "data_folder_free_bytes";
// The secret commands all read name; only secret_write adds value.
inline constexpr const char* secret_read = "secret_read";
inline constexpr const char* secret_write = "secret_write";
inline constexpr const char* secret_remove = "secret_remove";
}  // namespace command

// Commands of the shell's plug-ins ("plugin:<plug-in>|<name>").
namespace plugin {
inline constexpr const char* http_fetch = "plugin:http|fetch";
// Reads only rid, one of the five keys fetch reads.
inline constexpr const char* http_fetch_cancel = "plugin:http|fetch_cancel";
// Each window command takes the window by its label; set_always_on_top also reads value.
inline constexpr const char* window_show = "plugin:window|show";
inline constexpr const char* window_hide = "plugin:window|hide";
inline constexpr const char* window_close = "plugin:window|close";
inline constexpr const char* window_set_focus = "plugin:window|set_focus";
inline constexpr const char* window_set_always_on_top = "plugin:window|set_always_on_top";
inline constexpr const char* window_is_always_on_top = "plugin:window|is_always_on_top";
inline constexpr const char* window_is_visible = "plugin:window|is_visible";
inline constexpr const char* window_is_focused = "plugin:window|is_focused";
inline constexpr const char* window_title = "plugin:window|title";
inline constexpr const char* window_minimize = "plugin:window|minimize";
inline constexpr const char* window_unminimize = "plugin:window|unminimize";
inline constexpr const char* window_center = "plugin:window|center";
// The four app commands read no keys.
inline constexpr const char* app_version = "plugin:app|version";
inline constexpr const char* app_shell_version = "plugin:app|shell_version";
inline constexpr const char* app_name = "plugin:app|name";
inline constexpr const char* app_identifier = "plugin:app|identifier";
inline constexpr const char* autostart_enable = "plugin:autostart|enable";
inline constexpr const char* autostart_disable = "plugin:autostart|disable";
inline constexpr const char* autostart_is_enabled = "plugin:autostart|is_enabled";
// The plug-in part of the name contains a hyphen.
inline constexpr const char* shortcut_register = "plugin:global-shortcut|register";
inline constexpr const char* shortcut_unregister = "plugin:global-shortcut|unregister";
inline constexpr const char* shortcut_is_registered = "plugin:global-shortcut|is_registered";
inline constexpr const char* event_emit = "plugin:event|emit";
inline constexpr const char* event_emit_to = "plugin:event|emit_to";
inline constexpr const char* shell_open = "plugin:shell|open";
}  // namespace plugin

// Events the native side emits.
namespace event {
// Native events are kebab-case words.
inline constexpr const char* clipboard_changed = "clipboard-changed";
inline constexpr const char* upload_progress = "upload-progress";
inline constexpr const char* lan_clip_received = "lan-clip-received";
inline constexpr const char* lan_file_received = "lan-file-received";
inline constexpr const char* navigate = "navigate";
inline constexpr const char* tray_paste_last = "tray-paste-last";
inline constexpr const char* tray_toggle_sync = "tray-toggle-sync";
inline constexpr const char* app_quit = "app-quit";
inline constexpr const char* focus_changed = "shell://focus-changed";
inline constexpr const char* global_shortcut = "shell://global-shortcut";
}  // namespace event

// Each command with the argument keys it reads (a key the page may leave out
// included), in that order.
struct CommandKeys {
  // One of the command or plug-in name constants above.
  const char* name;
  // Seven slots: a row with fewer keys leaves the rest as null pointers, so the used keys are the
  // leading non-null entries; a row with more than seven does not compile.
  std::array<const char*, 7> keys;
};

// clang-format off
inline constexpr CommandKeys kCommandKeys[] = {
    {command::get_clipboard, {}},
    {command::set_clipboard, {key::content}},
    {command::start_listening, {}},
    {command::stop_listening, {}},
    {command::read_clipboard_content, {}},
    {command::save_file, {key::data_base64, key::filename}},
    {command::read_file_base64, {key::path}},
    {command::get_device_label, {}},
    {command::reveal_in_file_manager, {key::path}},
    {command::get_file_size, {key::path}},
    {command::get_device_fingerprint, {}},
    {command::send_notification, {key::title, key::body}},
    {command::upload_file_to_url, {key::url, key::data_base64, key::content_type}},
    {command::upload_file_from_path, {key::item_id, key::path, key::url, key::content_type}},
    {command::register_lan_file, {key::id, key::path, key::name, key::mime, key::size}},
    {command::remove_received_file, {key::path}},
    {command::lan_send_clip, {key::url, key::content, key::content_type, key::sender_id, key::sender_name, key::sender_platform}},
    {command::lan_send_file, {key::url, key::file_path, key::file_name, key::mime_type, key::sender_id, key::sender_name, key::sender_platform}},
    {command::lan_download_file, {key::url, key::file_name, key::size}},
    {command::set_lan_peers, {key::addresses}},
    {command::get_local_ip, {}},
    {command::data_folder_free_bytes, {}},
    {command::secret_read, {key::name}},
    {command::secret_write, {key::name, key::value}},
    {command::secret_remove, {key::name}},
    {plugin::http_fetch, {key::url, key::method, key::headers, key::body, key::rid}},
    {plugin::http_fetch_cancel, {key::rid}},
    {plugin::window_show, {key::label}},
    {plugin::window_hide, {key::label}},
    {plugin::window_close, {key::label}},
    {plugin::window_set_focus, {key::label}},
    {plugin::window_set_always_on_top, {key::label, key::value}},
    {plugin::window_is_always_on_top, {key::label}},
    {plugin::window_is_visible, {key::label}},
    {plugin::window_is_focused, {key::label}},
    {plugin::window_title, {key::label}},
    {plugin::window_minimize, {key::label}},
    {plugin::window_unminimize, {key::label}},
    {plugin::window_center, {key::label}},
    {plugin::app_version, {}},
    {plugin::app_shell_version, {}},
    {plugin::app_name, {}},
    {plugin::app_identifier, {}},
    {plugin::autostart_enable, {}},
    {plugin::autostart_disable, {}},
    {plugin::autostart_is_enabled, {}},
    {plugin::shortcut_register, {key::shortcut}},
    {plugin::shortcut_unregister, {key::shortcut}},
    {plugin::shortcut_is_registered, {key::shortcut}},
    {plugin::event_emit, {key::event, key::payload}},
    {plugin::event_emit_to, {key::event, key::target, key::payload}},
    {plugin::shell_open, {key::path}},
};
// clang-format on

inline constexpr const char* kEvents[] = {
    event::clipboard_changed, event::upload_progress, event::lan_clip_received, event::lan_file_received,
    event::navigate,          event::tray_paste_last, event::tray_toggle_sync,  event::app_quit,
    event::focus_changed,     event::global_shortcut,
};

}  // namespace nb::contract
