// Every command the native side answers (its arguments and result) and every
// event it emits (its payload). src/common/contract.h holds the same names and
// argument keys; web/tests/contract.test.ts holds the two equal.

/** One HTTP response of the native fetch; the body is base64. */
export interface NativeFetchReply {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  body: string;
}

/** What read_clipboard_content reports. */
export interface ClipboardContent {
  content_type: "text" | "empty";
  text: string | null;
  file_paths: null;
  html: null;
}

/** A window is named by its label; without one the calling window is meant. */
type WindowArgs = { label?: string };

export interface Commands {
  get_clipboard: { args: {}; result: string };
  set_clipboard: { args: { content: string }; result: null };
  /** True when it was on already (the page came back after its web process ended). */
  start_listening: { args: {}; result: boolean };
  stop_listening: { args: {}; result: null };
  read_clipboard_content: { args: {}; result: ClipboardContent };
  save_file: { args: { dataBase64: string; filename: string }; result: string };
  read_file_base64: { args: { path: string }; result: string };
  get_device_label: { args: {}; result: string };
  reveal_in_file_manager: { args: { path: string }; result: null };
  get_file_size: { args: { path: string }; result: number };
  get_device_fingerprint: { args: {}; result: string };
  send_notification: { args: { title: string; body: string }; result: null };
  upload_file_to_url: { args: { url: string; dataBase64: string; contentType: string }; result: null };
  upload_file_from_path: {
    args: { itemId: string; path: string; url: string; contentType: string };
    result: null;
  };
  register_lan_file: { args: { id: string; path: string; name: string; mime: string; size: number }; result: null };
  remove_received_file: { args: { path: string }; result: null };
  lan_send_clip: {
    args: {
      url: string;
      content: string;
      contentType: string;
      senderId: string;
      senderName: string;
      senderPlatform: string;
    };
    result: null;
  };
  lan_send_file: {
    args: {
      url: string;
      filePath: string;
      fileName: string;
      mimeType: string;
      senderId: string;
      senderName: string;
      senderPlatform: string;
    };
    result: null;
  };
  /** size: the bytes the offer named; the download stops with an error past it. */
  lan_download_file: { args: { url: string; fileName: string; size: number }; result: string };
  /** The addresses of the account's devices on this network, which the LAN server serves first. */
  set_lan_peers: { args: { addresses: string[] }; result: null };
  get_local_ip: { args: {}; result: string };
  data_folder_free_bytes: { args: {}; result: number };
  secret_read: { args: { name: string }; result: string | null };
  secret_write: { args: { name: string; value: string }; result: null };
  secret_remove: { args: { name: string }; result: null };

  "plugin:http|fetch": {
    args: { url: string; method?: string | null; headers?: [string, string][] | null; body?: string | null; rid?: string | null };
    result: NativeFetchReply;
  };
  "plugin:http|fetch_cancel": { args: { rid: string }; result: null };
  "plugin:window|show": { args: WindowArgs; result: null };
  "plugin:window|hide": { args: WindowArgs; result: null };
  "plugin:window|close": { args: WindowArgs; result: null };
  "plugin:window|set_focus": { args: WindowArgs; result: null };
  "plugin:window|set_always_on_top": { args: WindowArgs & { value: boolean }; result: null };
  "plugin:window|is_always_on_top": { args: WindowArgs; result: boolean };
  "plugin:window|is_visible": { args: WindowArgs; result: boolean };
  "plugin:window|is_focused": { args: WindowArgs; result: boolean };
  "plugin:window|title": { args: WindowArgs; result: string };
  "plugin:window|minimize": { args: WindowArgs; result: null };
  "plugin:window|unminimize": { args: WindowArgs; result: null };
  "plugin:window|center": { args: WindowArgs; result: null };
  "plugin:app|version": { args: {}; result: string };
  "plugin:app|shell_version": { args: {}; result: string };
  "plugin:app|name": { args: {}; result: string };
  "plugin:app|identifier": { args: {}; result: string };
  "plugin:autostart|enable": { args: {}; result: null };
  "plugin:autostart|disable": { args: {}; result: null };
  "plugin:autostart|is_enabled": { args: {}; result: boolean };
  "plugin:global-shortcut|register": { args: { shortcut: string }; result: null };
  "plugin:global-shortcut|unregister": { args: { shortcut: string }; result: null };
  "plugin:global-shortcut|is_registered": { args: { shortcut: string }; result: boolean };
  "plugin:event|emit": { args: { event: string; payload?: unknown }; result: null };
  "plugin:event|emit_to": {
    args: { event: string; target: string | { label: string }; payload?: unknown };
    result: null;
  };
  "plugin:shell|open": { args: { path: string }; result: null };
}

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]["args"];
export type CommandResult<C extends CommandName> = Commands[C]["result"];

/** A change of the system clipboard seen by the native monitor. */
export interface ClipboardChangedPayload {
  content: string;
  content_type: "text" | "file";
  timestamp: number;
  file_paths?: string[];
  file_name?: string;
  file_size?: number;
}

/** What a peer posted to this device's LAN server, plus the address it came from. */
export interface LanClipReceivedPayload {
  content: string;
  content_type?: string;
  sender_id?: string;
  sender_name?: string;
  sender_platform?: string;
  timestamp?: number;
  file_id?: string | null;
  file_name?: string | null;
  file_size?: number | null;
  file_mime_type?: string | null;
  sender_lan_port?: number | null;
  sender_ip?: string;
}

/** A file a peer pushed, already saved by the LAN server. */
export interface LanFileReceivedPayload {
  file_name: string;
  metadata: Record<string, unknown> | string | null;
  path: string;
  sender_ip?: string;
  size: number;
}

export interface Events {
  "clipboard-changed": ClipboardChangedPayload;
  "upload-progress": { item_id: string; progress: number };
  "lan-clip-received": LanClipReceivedPayload;
  "lan-file-received": LanFileReceivedPayload;
  /** The screen the tray asks the window to show. */
  navigate: string;
  "tray-paste-last": null;
  "tray-toggle-sync": null;
  "app-quit": null;
  /** Whether the window has the keyboard focus. */
  "shell://focus-changed": boolean;
  "shell://global-shortcut": { shortcut: string; state: "Pressed" };
}

export type EventName = keyof Events;
export type EventPayload<E extends EventName> = Events[E];

/** Each command's argument keys in the order the native side reads them. */
export const COMMAND_KEYS = {
  get_clipboard: [],
  set_clipboard: ["content"],
  start_listening: [],
  stop_listening: [],
  read_clipboard_content: [],
  save_file: ["dataBase64", "filename"],
  read_file_base64: ["path"],
  get_device_label: [],
  reveal_in_file_manager: ["path"],
  get_file_size: ["path"],
  get_device_fingerprint: [],
  send_notification: ["title", "body"],
  upload_file_to_url: ["url", "dataBase64", "contentType"],
  upload_file_from_path: ["itemId", "path", "url", "contentType"],
  register_lan_file: ["id", "path", "name", "mime", "size"],
  remove_received_file: ["path"],
  lan_send_clip: ["url", "content", "contentType", "senderId", "senderName", "senderPlatform"],
  lan_send_file: ["url", "filePath", "fileName", "mimeType", "senderId", "senderName", "senderPlatform"],
  lan_download_file: ["url", "fileName", "size"],
  set_lan_peers: ["addresses"],
  get_local_ip: [],
  data_folder_free_bytes: [],
  secret_read: ["name"],
  secret_write: ["name", "value"],
  secret_remove: ["name"],
  "plugin:http|fetch": ["url", "method", "headers", "body", "rid"],
  "plugin:http|fetch_cancel": ["rid"],
  "plugin:window|show": ["label"],
  "plugin:window|hide": ["label"],
  "plugin:window|close": ["label"],
  "plugin:window|set_focus": ["label"],
  "plugin:window|set_always_on_top": ["label", "value"],
  "plugin:window|is_always_on_top": ["label"],
  "plugin:window|is_visible": ["label"],
  "plugin:window|is_focused": ["label"],
  "plugin:window|title": ["label"],
  "plugin:window|minimize": ["label"],
  "plugin:window|unminimize": ["label"],
  "plugin:window|center": ["label"],
  "plugin:app|version": [],
  "plugin:app|shell_version": [],
  "plugin:app|name": [],
  "plugin:app|identifier": [],
  "plugin:autostart|enable": [],
  "plugin:autostart|disable": [],
  "plugin:autostart|is_enabled": [],
  "plugin:global-shortcut|register": ["shortcut"],
  "plugin:global-shortcut|unregister": ["shortcut"],
  "plugin:global-shortcut|is_registered": ["shortcut"],
  "plugin:event|emit": ["event", "payload"],
  "plugin:event|emit_to": ["event", "target", "payload"],
  "plugin:shell|open": ["path"],
} as const satisfies { [C in CommandName]: readonly (keyof CommandArgs<C>)[] };

export const EVENT_NAMES = [
  "clipboard-changed",
  "upload-progress",
  "lan-clip-received",
  "lan-file-received",
  "navigate",
  "tray-paste-last",
  "tray-toggle-sync",
  "app-quit",
  "shell://focus-changed",
  "shell://global-shortcut",
] as const satisfies readonly EventName[];

// The type check holds the lists above complete: every argument key listed,
// every event named.
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
type Holds<T extends true> = T;
export type KeysListed = Holds<
  false extends { [C in CommandName]: Same<(typeof COMMAND_KEYS)[C][number], keyof CommandArgs<C>> }[CommandName]
    ? false
    : true
>;
export type EventsListed = Holds<Same<(typeof EVENT_NAMES)[number], EventName>>;
