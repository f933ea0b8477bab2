// Text frames of the sync connection. Byte strings travel as JSON arrays of integers, so a
// 1 MiB item is a frame of about 4 MB; writing or reading one in a single call would hold the
// page's thread for well over 100 ms. Large byte fields are therefore written, and large frames
// read, in slices with a pause for the page in between. A parsed frame is decoded once, by its
// type, into what the engine acts on.
import { DEFAULT_LAN_PORT } from "../api/constants";
import { deviceIdOf, first, isRecord, type JsonRecord } from "../lib/record";
import { yieldToPage } from "../lib/yield";

/** A value already written as JSON text, kept in pieces until the frame is put together. */
export class RawJson {
  constructor(readonly parts: readonly string[]) {}
  get text(): string {
    return this.parts.join("");
  }
}

/** Bytes per slice of a byte field: a few milliseconds of work on a slow machine. */
const SLICE_BYTES = 64 * 1024;
/** Frames above this length are read in slices. */
export const LARGE_FRAME_CHARS = 256 * 1024;
const SLICE_CHARS = 128 * 1024;

// "0," to "255," as character codes: a byte field is written into a buffer of ASCII codes and
// decoded natively, several times faster than joining numbers.
const DIGITS: Uint8Array[] = Array.from({ length: 256 }, (_, v) => new TextEncoder().encode(String(v) + ","));
const ascii = new TextDecoder();

function sliceJson(bytes: Uint8Array): string {
  const out = new Uint8Array(bytes.length * 4);
  let n = 0;
  for (let i = 0; i < bytes.length; i++) {
    const d = DIGITS[bytes[i]];
    for (let j = 0; j < d.length; j++) out[n++] = d[j];
  }
  return ascii.decode(out.subarray(0, n));
}

/** The JSON array of integers of some bytes, built in slices. */
export async function bytesJson(bytes: Uint8Array): Promise<RawJson> {
  const parts = ["["];
  for (let i = 0; i < bytes.length; i += SLICE_BYTES) {
    if (i > 0) await yieldToPage();
    parts.push(sliceJson(bytes.subarray(i, i + SLICE_BYTES)));
  }
  // Every byte left a "," behind it; the last one closes the array instead.
  if (parts.length > 1) parts[parts.length - 1] = parts[parts.length - 1].slice(0, -1);
  parts.push("]");
  return new RawJson(parts);
}

/** JSON text of a flat message whose values may be RawJson; keys keep their order. */
export function frameText(message: Record<string, unknown>): string {
  let raw = false;
  for (const k in message) if (message[k] instanceof RawJson) raw = true;
  if (!raw) return JSON.stringify(message);
  // Put together by concatenation: the engine keeps the pieces and the socket makes the one
  // flat copy of the frame as it encodes it.
  let text = "{";
  let firstKey = true;
  for (const [k, v] of Object.entries(message)) {
    if (v === undefined) continue;
    text += (firstKey ? "" : ",") + JSON.stringify(k) + ":";
    firstKey = false;
    if (v instanceof RawJson) for (const part of v.parts) text += part;
    else text += JSON.stringify(v);
  }
  return text + "}";
}

// ---- reading

const isSpace = (c: number) => c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d;

function skipSpace(t: string, i: number): number {
  while (i < t.length && isSpace(t.charCodeAt(i))) i++;
  return i;
}

function endOfString(t: string, i: number): number {
  for (i++; i < t.length; i++) {
    const c = t.charCodeAt(i);
    if (c === 0x5c) i++;
    else if (c === 0x22) return i + 1;
  }
  throw new SyntaxError("unterminated string");
}

/** The end of the JSON value at i (JSON.parse of the slice checks it). */
function endOfValue(t: string, i: number): number {
  const c = t.charCodeAt(i);
  if (c === 0x22) return endOfString(t, i);
  if (c === 0x7b || c === 0x5b) {
    let depth = 0;
    for (; i < t.length; i++) {
      const d = t.charCodeAt(i);
      if (d === 0x22) i = endOfString(t, i) - 1;
      else if (d === 0x7b || d === 0x5b) depth++;
      else if (d === 0x7d || d === 0x5d) {
        if (--depth === 0) return i + 1;
      }
    }
    throw new SyntaxError("unterminated value");
  }
  while (i < t.length) {
    const d = t.charCodeAt(i);
    if (d === 0x2c || d === 0x7d || d === 0x5d || isSpace(d)) break;
    i++;
  }
  return i;
}

/**
 * An array of integers 0-255 at i, as bytes, or null when the value is anything else.
 * Pauses for the page every slice of the text.
 */
async function readByteArray(t: string, i: number): Promise<{ bytes: Uint8Array; end: number } | null> {
  let out = new Uint8Array(1024);
  let n = 0;
  let pauseAt = i + SLICE_CHARS;
  i = skipSpace(t, i + 1);
  if (t.charCodeAt(i) === 0x5d) return { bytes: out.subarray(0, 0), end: i + 1 };
  for (;;) {
    let v = 0;
    let digits = 0;
    for (let c = t.charCodeAt(i); c >= 0x30 && c <= 0x39; c = t.charCodeAt(++i)) {
      v = v * 10 + (c - 0x30);
      digits++;
    }
    if (digits === 0 || digits > 3 || v > 255 || (digits > 1 && t.charCodeAt(i - digits) === 0x30)) return null;
    if (n === out.length) {
      const grown = new Uint8Array(out.length * 2);
      grown.set(out);
      out = grown;
    }
    out[n++] = v;
    i = skipSpace(t, i);
    const sep = t.charCodeAt(i);
    if (sep === 0x5d) return { bytes: out.subarray(0, n), end: i + 1 };
    if (sep !== 0x2c) return null;
    i = skipSpace(t, i + 1);
    if (i >= pauseAt) {
      await yieldToPage();
      pauseAt = i + SLICE_CHARS;
    }
  }
}

/**
 * Reads one frame. Small frames go to JSON.parse; a large one must be a flat object, whose
 * arrays of byte values come back as Uint8Array. Fails as JSON.parse does on bad input.
 */
export async function parseFrame(text: string): Promise<unknown> {
  if (text.length <= LARGE_FRAME_CHARS) return JSON.parse(text);
  const out: Record<string, unknown> = {};
  let i = skipSpace(text, 0);
  if (text.charCodeAt(i) !== 0x7b) return JSON.parse(text);
  i = skipSpace(text, i + 1);
  if (text.charCodeAt(i) === 0x7d) return out;
  for (;;) {
    if (text.charCodeAt(i) !== 0x22) throw new SyntaxError("expected a key");
    const keyEnd = endOfString(text, i);
    const key = JSON.parse(text.slice(i, keyEnd)) as string;
    i = skipSpace(text, keyEnd);
    if (text.charCodeAt(i) !== 0x3a) throw new SyntaxError("expected ':'");
    i = skipSpace(text, i + 1);
    const asBytes = text.charCodeAt(i) === 0x5b ? await readByteArray(text, i) : null;
    let value: unknown;
    if (asBytes) {
      value = asBytes.bytes;
      i = asBytes.end;
    } else {
      const end = endOfValue(text, i);
      value = JSON.parse(text.slice(i, end));
      i = end;
    }
    // Own property even for "__proto__", as JSON.parse does.
    Object.defineProperty(out, key, { value, enumerable: true, writable: true, configurable: true });
    i = skipSpace(text, i);
    const sep = text.charCodeAt(i);
    if (sep === 0x7d) {
      if (skipSpace(text, i + 1) !== text.length) throw new SyntaxError("text after the frame");
      return out;
    }
    if (sep !== 0x2c) throw new SyntaxError("expected ',' or '}'");
    i = skipSpace(text, i + 1);
  }
}

// ---- decoding

/** A clipboard_delivery: the fields read on arrival, and the frame for opening its content. */
export interface DeliveryFrame {
  type: "clipboard_delivery";
  messageId: string | null;
  sender: string | null;
  /** Only a safe integer: anything else would pin the clock at one value for good. */
  lamport: number | null;
  raw: JsonRecord;
}

export interface LanInfo {
  localIp: string;
  lanPort: number;
}

/** A frame of the sync socket, by its type; unknown and malformed frames decode to null. */
export type InboundFrame =
  | DeliveryFrame
  | { type: "delivery_ack"; messageId: string }
  | { type: "device_online"; deviceId: string; lan: LanInfo | null }
  | { type: "device_offline"; deviceId: string }
  | { type: "clipboard_deleted"; itemId: string }
  | { type: "clipboard_cleared" }
  | { type: "upload_status_update"; itemId: string; fileId: string | null; progress: number | null }
  | { type: "notification_delivery" }
  | { type: "policy_update"; e2ee_mode: unknown; e2ee_enabled: unknown }
  | { type: "session_key_request"; identityKey: string; fromDeviceId: string | null }
  | { type: "session_key_delivery"; encryptedSessionKey: string; identityKey: string }
  | { type: "pong" };

const text = (v: unknown): string | null => (typeof v === "string" ? v : null);
const filled = (v: unknown): string | null => (typeof v === "string" && v ? v : null);

const absent = (v: unknown) => v === undefined || v === null;
const isId = (v: unknown) => typeof v === "string" || (typeof v === "number" && Number.isFinite(v));

// The fields each frame reads as text, and those it reads as ids (text or number). A frame that
// carries one of them with another type is refused whole: an object there could stand for any
// text at all, or fail when it is made into one.
const TEXT_FIELDS = new Map<unknown, readonly string[]>(Object.entries({
  clipboard_delivery: ["message_id", "session_id", "content", "content_type", "source_platform"],
  delivery_ack: ["message_id", "id"],
  device_online: ["local_ip"],
  clipboard_deleted: ["item_id", "message_id", "id"],
  upload_status_update: ["item_id", "message_id", "file_id"],
  session_key_request: ["identity_key"],
  session_key_delivery: ["encrypted_session_key", "identity_key"],
}));
const ID_FIELDS = new Map<unknown, readonly string[]>(Object.entries({
  clipboard_delivery: ["from_device_id", "fromDeviceId"],
  device_online: ["device_id", "deviceId"],
  device_offline: ["device_id", "deviceId"],
  session_key_request: ["from_device_id"],
}));

function fieldsHaveTheirTypes(msg: JsonRecord): boolean {
  const texts = TEXT_FIELDS.get(msg.type) ?? [];
  const ids = ID_FIELDS.get(msg.type) ?? [];
  return texts.every((k) => absent(msg[k]) || typeof msg[k] === "string") && ids.every((k) => absent(msg[k]) || isId(msg[k]));
}

/** Reads one parsed frame once, checking each field's type where it is read. */
export function decodeFrame(msg: unknown): InboundFrame | null {
  if (!isRecord(msg) || !fieldsHaveTheirTypes(msg)) return null;
  switch (msg.type) {
    case "clipboard_delivery":
      return {
        type: "clipboard_delivery",
        messageId: filled(msg.message_id),
        sender: deviceIdOf(first(msg, "from_device_id", "fromDeviceId")),
        lamport: Number.isSafeInteger(msg.lamport_ts) ? (msg.lamport_ts as number) : null,
        raw: msg,
      };
    case "delivery_ack": {
      const messageId = text(first(msg, "message_id", "id"));
      return messageId === null ? null : { type: "delivery_ack", messageId };
    }
    case "device_online": {
      const deviceId = deviceIdOf(first(msg, "device_id", "deviceId"));
      if (!deviceId) return null;
      const localIp = msg.is_lan === true ? filled(msg.local_ip) : null;
      const lanPort = typeof msg.lan_port === "number" ? msg.lan_port : DEFAULT_LAN_PORT;
      return { type: "device_online", deviceId, lan: localIp ? { localIp, lanPort } : null };
    }
    case "device_offline": {
      const deviceId = deviceIdOf(first(msg, "device_id", "deviceId"));
      return deviceId ? { type: "device_offline", deviceId } : null;
    }
    case "clipboard_deleted": {
      const itemId = text(first(msg, "item_id", "message_id", "id"));
      return itemId === null ? null : { type: "clipboard_deleted", itemId };
    }
    case "clipboard_cleared":
    case "notification_delivery":
    case "pong":
      return { type: msg.type };
    case "upload_status_update": {
      const itemId = text(first(msg, "item_id", "message_id"));
      if (itemId === null) return null;
      const progress = typeof msg.progress === "number" ? msg.progress : null;
      return { type: "upload_status_update", itemId, fileId: filled(msg.file_id), progress };
    }
    case "policy_update":
      return { type: "policy_update", e2ee_mode: msg.e2ee_mode, e2ee_enabled: msg.e2ee_enabled };
    case "session_key_request": {
      const identityKey = filled(msg.identity_key);
      if (!identityKey) return null;
      return { type: "session_key_request", identityKey, fromDeviceId: deviceIdOf(msg.from_device_id) };
    }
    case "session_key_delivery": {
      const encryptedSessionKey = filled(msg.encrypted_session_key);
      const identityKey = filled(msg.identity_key);
      return encryptedSessionKey && identityKey ? { type: "session_key_delivery", encryptedSessionKey, identityKey } : null;
    }
    default:
      return null; // error and anything unknown
  }
}
