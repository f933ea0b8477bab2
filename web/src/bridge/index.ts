// The only module that talks to the native side. Everything else imports from here.

import type { CommandArgs, CommandName, CommandResult, EventName, EventPayload } from "./contract";
export type * from "./contract";
export type EventCallback<T> = (event: { event: string; payload: T }) => void;
export type UnlistenFn = () => void;

export interface BridgeImpl {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): number;
  unlisten(id: number): void;
  /** Forgets the events of this name kept for their first listener (see `dropHeldEvents`). */
  drop?(event: string): void;
}

export interface AppConfig {
  apiUrl: string;
  wsUrl: string;
}

declare global {
  interface Window {
    __NEMBROOK_IPC__?: BridgeImpl;
    __NEMBROOK_CONFIG__?: Partial<AppConfig>;
  }
}

const DEFAULT_CONFIG: AppConfig = {
  apiUrl: "https://api.nembrook.app",
  wsUrl: "wss://sync.nembrook.app",
};

let override: BridgeImpl | null = null;

/** Replaces the native bridge (tests, browser previews). */
export function setBridge(impl: BridgeImpl | null): void {
  override = impl;
}

function bridge(): BridgeImpl {
  const impl = override ?? (typeof window !== "undefined" ? window.__NEMBROOK_IPC__ : undefined);
  if (!impl) throw new Error("Native bridge is not available");
  return impl;
}

/** Service addresses; the native side injects overrides taken from its environment. */
export function appConfig(): AppConfig {
  const injected = typeof window !== "undefined" ? window.__NEMBROOK_CONFIG__ : undefined;
  return { ...DEFAULT_CONFIG, ...(injected ?? {}) };
}

/** Calls a native command. Rejects with the command's error text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
}

/** Listens for a native event; resolves with the function that stops listening. */
export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const b = bridge();
  const id = b.listen(event, (payload) => handler({ event, payload: payload as T }));
  let done = false;
  return () => {
    if (done) return;
    done = true;
    b.unlisten(id);
  };
}

/**
 * Events that came before anything listened to them are kept for the first listener of their
 * name; this forgets them, for a part of the page that will not take them after all.
 */
export function dropHeldEvents(event: EventName): void {
  const b = override ?? (typeof window !== "undefined" ? window.__NEMBROOK_IPC__ : undefined);
  b?.drop?.(event);
}

/** A declared native command with its declared arguments; resolves with its declared result. */
export function call<C extends CommandName>(
  cmd: C,
  ...args: {} extends CommandArgs<C> ? [CommandArgs<C>?] : [CommandArgs<C>]
): Promise<CommandResult<C>> {
  return invoke<CommandResult<C>>(cmd, args[0] ?? {});
}

/** Listens for a declared native event with its declared payload. */
export function listenTo<E extends EventName>(event: E, handler: EventCallback<EventPayload<E>>): Promise<UnlistenFn> {
  return listen<EventPayload<E>>(event, handler);
}

// ---- HTTP fetch through the native client -------------------------------------------------

interface NativeFetchReply {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  body: string; // base64
}

function bytesToBase64(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

function base64ToBytes(b64: string): Uint8Array<ArrayBuffer> {
  const s = atob(b64);
  const out = new Uint8Array(new ArrayBuffer(s.length));
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

/** What the browser's fetch rejects with once its signal is aborted. */
function abortReason(signal: AbortSignal): unknown {
  return signal.reason !== undefined ? signal.reason : new DOMException("The operation was aborted.", "AbortError");
}

let ridCounter = 0;
// Unique across reloads of the page: the native side may still hold calls of an earlier load.
const ridPrefix = `${Date.now().toString(36)}${Math.random().toString(36).slice(2, 8)}`;
function nextRid(): string {
  ridCounter += 1;
  return `${ridPrefix}-${ridCounter}`;
}

/**
 * fetch() carried by the native HTTP client (the page's own network is not used for REST).
 * `init.signal` cancels the native request and rejects as the browser's fetch does.
 */
export async function httpFetch(url: string, init: RequestInit = {}): Promise<Response> {
  const signal = init.signal ?? null;
  if (signal?.aborted) throw abortReason(signal);
  const headers: [string, string][] = [];
  new Headers(init.headers ?? {}).forEach((v, k) => headers.push([k, v]));
  let body: string | null = null;
  if (init.body != null) {
    if (typeof init.body === "string") body = bytesToBase64(new TextEncoder().encode(init.body));
    else if (init.body instanceof Uint8Array) body = bytesToBase64(init.body);
    else if (init.body instanceof ArrayBuffer) body = bytesToBase64(new Uint8Array(init.body));
    else if (init.body instanceof Blob) body = bytesToBase64(new Uint8Array(await init.body.arrayBuffer()));
    else throw new Error("Unsupported request body");
  }
  if (signal?.aborted) throw abortReason(signal);
  const rid = signal ? nextRid() : undefined;
  const call = invoke<NativeFetchReply>("plugin:http|fetch", {
    method: (init.method ?? "GET").toUpperCase(),
    url,
    headers,
    body,
    ...(rid ? { rid } : {}),
  }).catch((e) => {
    throw new TypeError(typeof e === "string" ? e : String(e));
  });
  let reply: NativeFetchReply;
  if (!signal) {
    reply = await call;
  } else {
    let onAbort: () => void = () => {};
    const aborted = new Promise<never>((_, reject) => {
      onAbort = () => {
        invoke("plugin:http|fetch_cancel", { rid }).catch(() => {});
        reject(abortReason(signal));
      };
      signal.addEventListener("abort", onAbort, { once: true });
    });
    // The native call still settles after a cancel; nobody waits for it then.
    call.catch(() => {});
    try {
      reply = await Promise.race([call, aborted]);
    } finally {
      signal.removeEventListener("abort", onAbort);
    }
  }
  const status = reply.status;
  const nullBody = status === 204 || status === 205 || status === 304;
  const res = new Response(nullBody ? null : base64ToBytes(reply.body), {
    status,
    statusText: reply.statusText,
    headers: reply.headers,
  });
  Object.defineProperty(res, "url", { value: reply.url });
  return res;
}

// ---- Window, app, autostart, opener, global shortcut ---------------------------------------

export const appWindow = {
  show: () => invoke<null>("plugin:window|show", { label: "main" }),
  setFocus: () => invoke<null>("plugin:window|set_focus", { label: "main" }),
  setAlwaysOnTop: (value: boolean) => invoke<null>("plugin:window|set_always_on_top", { label: "main", value }),
  /** Calls back with true when the window gains focus and false when it loses it. */
  onFocusChanged: (cb: (focused: boolean) => void) =>
    listen<boolean>("shell://focus-changed", (e) => cb(Boolean(e.payload))),
};

export const app = {
  getVersion: () => invoke<string>("plugin:app|version"),
};

export const autostart = {
  enable: () => invoke<null>("plugin:autostart|enable"),
  disable: () => invoke<null>("plugin:autostart|disable"),
  isEnabled: () => invoke<boolean>("plugin:autostart|is_enabled"),
};

/** Opens an address in the desktop's default handler. */
export const openUrl = (url: string) => invoke<null>("plugin:shell|open", { path: url });

export type ShortcutState = "Pressed" | "Released";
export const globalShortcut = {
  async register(shortcut: string, handler: (e: { shortcut: string; state: ShortcutState }) => void) {
    const stop = await listen<{ shortcut: string; state: ShortcutState }>("shell://global-shortcut", (e) => {
      if (e.payload.shortcut === shortcut) handler(e.payload);
    });
    try {
      await invoke<null>("plugin:global-shortcut|register", { shortcut });
    } catch (e) {
      stop();
      throw e;
    }
    shortcutListeners.set(shortcut, stop);
  },
  async unregister(shortcut: string) {
    shortcutListeners.get(shortcut)?.();
    shortcutListeners.delete(shortcut);
    await invoke<null>("plugin:global-shortcut|unregister", { shortcut });
  },
  isRegistered: (shortcut: string) => invoke<boolean>("plugin:global-shortcut|is_registered", { shortcut }),
};
const shortcutListeners = new Map<string, UnlistenFn>();

// ---- Clipboard ------------------------------------------------------------------------------

/** Puts text into the system clipboard. Rejects when the native write fails; callers decide whether that matters. */
export const writeClipboard = (text: string) => call("set_clipboard", { content: text });

/**
 * Saves base64 data to the download folder and shows the file in the file manager. Rejects only
 * when the file was not saved; resolves false when it was saved but no file manager showed it.
 */
export async function saveAndReveal(dataBase64: string, filename: string): Promise<boolean> {
  const path = await call("save_file", { dataBase64, filename });
  return reveal(path);
}

/** Shows a file in the file manager; false when none could be opened. */
export async function reveal(path: string): Promise<boolean> {
  try {
    await call("reveal_in_file_manager", { path });
    return true;
  } catch {
    return false;
  }
}

// ---- Secret store ------------------------------------------------------------------------

export const secrets = {
  /** The stored text, or null when the store reports the entry absent. Rejects when the store fails. */
  read: (name: string) => invoke<string | null>("secret_read", { name }),
  write: (name: string, value: string) => invoke<null>("secret_write", { name, value }),
  remove: (name: string) => invoke<null>("secret_remove", { name }),
};
