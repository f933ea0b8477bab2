// Reading what the service delivers: opening the content under either scheme, the history
// item made of it, and the texts of its notification.
import { decryptInboundV1, isV1Session, toBytes, uuidV4, type ByteField } from "../crypto/e2ee";
import { getCryptoManager } from "../crypto/manager";
import { base64Encode } from "../crypto/primitives";
import { readFileRef, type ClipboardItem } from "../stores/clipboard";
import { cutText, cutWithEllipsis } from "../lib/cut";
import { deviceIdOf, first, type JsonRecord } from "../lib/record";

export const PLAINTEXT_SESSION = "plaintext-dev";
const PREVIEW_LENGTH = 300;
const NOTIFY_LENGTH = 80;

const PLATFORM_LABELS: Record<string, string> = {
  ios: "iPhone",
  android: "Android",
  macos: "Mac",
  windows: "Windows",
  web: "Web",
  linux: "Linux",
};

/** How a platform is named in notification titles; unknown values are shown as they are. */
export function platformLabel(platform: string): string {
  return Object.prototype.hasOwnProperty.call(PLATFORM_LABELS, platform) ? PLATFORM_LABELS[platform] : platform;
}

/** A text cut to 80 code units (never inside a character), with "..." when something was cut. */
export function notificationBody(text: string): string {
  return cutWithEllipsis(text, NOTIFY_LENGTH);
}

function present(v: unknown): boolean {
  return v !== undefined && v !== null;
}

function nonEmptyBytes(v: unknown): v is ByteField {
  return (Array.isArray(v) || v instanceof Uint8Array) && v.length > 0;
}

const lossyUtf8 = new TextDecoder("utf-8");
const strictUtf8 = new TextDecoder("utf-8", { fatal: true });

function strictDecode(bytes: Uint8Array): string {
  try {
    return strictUtf8.decode(bytes);
  } catch {
    return "";
  }
}

/** What opening a delivery gave: the text, and whether it opened cryptographically. */
export interface Opened {
  content: string;
  verified: boolean;
}

/** A set of keys that forget themselves after a while. */
export class ExpiringSet {
  private timers = new Map<string, ReturnType<typeof setTimeout>>();
  constructor(private readonly ttlMs: number) {}
  has(key: string): boolean {
    return this.timers.has(key);
  }
  add(key: string): void {
    this.delete(key);
    this.timers.set(key, setTimeout(() => this.timers.delete(key), this.ttlMs));
  }
  delete(key: string): void {
    const t = this.timers.get(key);
    if (t !== undefined) clearTimeout(t);
    this.timers.delete(key);
  }
  clear(): void {
    for (const t of this.timers.values()) clearTimeout(t);
    this.timers.clear();
  }
}

/**
 * Opens a delivery's content: null for one to drop silently, `undecryptable` (the sender) for a
 * sealed item that failed to open, which the user is told about.
 */
export async function openDelivery(msg: JsonRecord, own: string | null): Promise<Opened | { undecryptable: string } | null> {
  const { encrypted_content: enc, session_id: sessionId } = msg;
  // The ratchet checks the index where it reads it.
  const index = msg.message_index as number;
  if (!present(enc) || !present(sessionId) || !present(index)) {
    return { content: typeof msg.content === "string" ? msg.content : "", verified: false };
  }
  let bytes: Uint8Array;
  try {
    bytes = toBytes(enc as ByteField, "encrypted_content");
  } catch {
    return null;
  }
  if (sessionId === PLAINTEXT_SESSION) return { content: lossyUtf8.decode(bytes), verified: false };

  if (isV1Session(sessionId) && nonEmptyBytes(msg.signature) && nonEmptyBytes(msg.sender_ephemeral_pub)) {
    const sender = deviceIdOf(first(msg, "from_device_id", "fromDeviceId"));
    if (!own || !sender) return null;
    try {
      const plain = await decryptInboundV1(own, {
        senderDeviceId: sender,
        encrypted_content: bytes,
        session_id: sessionId,
        message_index: index,
        content_type: typeof msg.content_type === "string" ? msg.content_type : "text",
        signature: msg.signature,
        sender_ephemeral_pub: msg.sender_ephemeral_pub,
      });
      return { content: lossyUtf8.decode(plain), verified: true };
    } catch {
      return { undecryptable: sender };
    }
  }

  try {
    return { content: getCryptoManager().decryptClipboard(base64Encode(bytes), String(sessionId), index), verified: true };
  } catch {
    // Senders without the group key send their text as bytes under their own session id.
    return { content: strictDecode(bytes), verified: false };
  }
}

export function itemFromDelivery(msg: JsonRecord, messageId: string | null, content: string, hash: string): ClipboardItem {
  const item: ClipboardItem = {
    id: messageId ?? uuidV4(),
    contentType: typeof msg.content_type === "string" && msg.content_type ? msg.content_type : "text",
    content,
    preview: cutText(content.trim(), PREVIEW_LENGTH),
    synced: true,
    pinned: false,
    localOnly: false,
    sourcePlatform: typeof msg.source_platform === "string" && msg.source_platform ? msg.source_platform : "unknown",
    createdAt: new Date().toISOString(),
    contentHash: hash,
  };
  const ref = readFileRef(content) as JsonRecord | null;
  if (ref?.ref === "nembrook-file" && typeof ref.file_id === "string" && ref.file_id) {
    item.contentType = "file";
    item.fileName = typeof ref.filename === "string" && ref.filename ? ref.filename : "File";
    if (typeof ref.size === "number") item.fileSize = ref.size;
    item.preview = item.fileName;
  } else if (ref?.ref === "lan-file" && typeof ref.item_id === "string" && ref.item_id) {
    item.contentType = "file";
    item.fileName = typeof ref.file_name === "string" && ref.file_name ? ref.file_name : "File";
    if (typeof ref.file_size === "number") item.fileSize = ref.file_size;
    item.lanStatus = "lan";
    item.localOnly = true;
    item.preview = item.fileName;
  }
  return item;
}
