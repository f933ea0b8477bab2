// Limits and timings shared across the front end.

/** Most history items kept, locally and per server fetch. */
export const HISTORY_LIMIT = 200;
/** Keep-alive period of the sync connection. */
export const PING_INTERVAL_MS = 15000;
/** Base of the sync connection's reconnect back-off. */
export const RECONNECT_BASE_MS = 2000;
/** Window in which the same content counts as a duplicate or an echo. */
export const DUPLICATE_WINDOW_MS = 5000;
/** The port of the LAN server, this device's and a peer's unless it says otherwise. */
export const DEFAULT_LAN_PORT = 18923;
/** The name and platform this device gives itself in what it sends to LAN peers. */
export const LAN_SENDER_NAME = "Linux Desktop";
export const LAN_SENDER_PLATFORM = "linux";
