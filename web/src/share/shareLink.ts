// Share links: the item is sealed under a fresh key here; the service stores only the
// ciphertexts and the key's hash, and the key itself travels in the link's fragment, which
// browsers never send to the server.
import { api } from "../api/client";
import {
  aes256GcmDecrypt,
  aes256GcmEncrypt,
  base64Decode,
  base64Encode,
  bytesEqual,
  hkdfDerive,
  randomBytes,
  sha256Hash,
  utf8Decode,
  utf8Encode,
} from "../crypto/primitives";

export type ShareExpiry = "1h" | "24h" | "7d" | "30d";
export type ShareMaxViews = "1" | "5" | "10" | "unlimited";

export const SHARE_EXPIRY_CHOICES: readonly ShareExpiry[] = ["1h", "24h", "7d", "30d"];
export const SHARE_MAX_VIEW_CHOICES: readonly ShareMaxViews[] = ["1", "5", "10", "unlimited"];

export const SHARE_EXPIRY_SECONDS: Readonly<Record<ShareExpiry, number>> = {
  "1h": 3600,
  "24h": 86400,
  "7d": 604800,
  "30d": 2592000,
};

export const SHARE_KEY_LENGTH = 32;
const PASSWORD_INFO = "nembrook-share-password";
const METADATA_PREVIEW_LENGTH = 100;

export interface ShareOptions {
  expiry: ShareExpiry;
  maxViews: ShareMaxViews;
  /** Any non-empty text, blanks included, sets a password. */
  password: string;
}

export const DEFAULT_SHARE_OPTIONS: Readonly<ShareOptions> = Object.freeze({
  expiry: "24h",
  maxViews: "unlimited",
  password: "",
});

/** What of a history item is shared. */
export interface ShareSource {
  content: string;
  contentType: string;
  preview?: string;
}

/** The body of the create request; nothing in it lets the service read the item. */
export interface ShareRequestBody {
  encrypted_content: string;
  encryption_key_hash: string;
  expires_in_seconds: number;
  content_type_hint: string;
  encrypted_metadata: string;
  max_views: number | null;
  password_hash?: string;
}

export interface ShareMetadata {
  content_type: string;
  preview: string;
}

function maxViewsValue(choice: ShareMaxViews): number | null {
  return choice === "unlimited" ? null : Number(choice);
}

/** The metadata text, keys in this fixed order; the preview is cut without a mark. */
export function shareMetadataText(source: ShareSource): string {
  const from = source.preview ? source.preview : source.content;
  const meta: ShareMetadata = { content_type: source.contentType, preview: from.slice(0, METADATA_PREVIEW_LENGTH) };
  return JSON.stringify(meta);
}

/** The check value the service compares a visitor's password against. */
export function sharePasswordHash(password: string, key: Uint8Array): string {
  return base64Encode(hkdfDerive(utf8Encode(password), key, utf8Encode(PASSWORD_INFO), 32));
}

/** Seals an item under a new key. The key must stay on this side until it goes into the link. */
export function sealShare(source: ShareSource, options: ShareOptions): { key: Uint8Array; body: ShareRequestBody } {
  const key = randomBytes(SHARE_KEY_LENGTH);
  const body: ShareRequestBody = {
    encrypted_content: base64Encode(aes256GcmEncrypt(utf8Encode(source.content), key)),
    encryption_key_hash: base64Encode(sha256Hash(key)),
    expires_in_seconds: SHARE_EXPIRY_SECONDS[options.expiry],
    content_type_hint: source.contentType,
    encrypted_metadata: base64Encode(aes256GcmEncrypt(utf8Encode(shareMetadataText(source)), key)),
    max_views: maxViewsValue(options.maxViews),
  };
  if (options.password !== "") body.password_hash = sharePasswordHash(options.password, key);
  return { key, body };
}

/** URL-safe base64 without padding: 43 characters for a 32-byte key. */
export function shareKeyText(key: Uint8Array): string {
  return base64Encode(key).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export function shareKeyFromText(text: string): Uint8Array {
  const std = text.replace(/-/g, "+").replace(/_/g, "/");
  const key = base64Decode(std + "=".repeat((4 - (std.length % 4)) % 4));
  if (key.length !== SHARE_KEY_LENGTH) throw new Error("Invalid share key");
  return key;
}

/** The service's address for the new share, under any of the names it has used. */
export function shareAddress(reply: unknown): string {
  if (typeof reply !== "object" || reply === null) return "";
  const r = reply as Record<string, unknown>;
  for (const k of ["share_url", "url", "link"]) {
    const v = r[k];
    if (typeof v === "string" && v !== "") return v;
  }
  return "";
}

export function buildShareLink(address: string, key: Uint8Array): string {
  return `${address}#${shareKeyText(key)}`;
}

/** Seals the item, stores it at the service and returns the link; "" when the reply has no address. */
export async function createShareLink(source: ShareSource, options: ShareOptions): Promise<string> {
  const { key, body } = sealShare(source, options);
  const reply = await api.post<unknown>("/api/v1/sync/share", body);
  const address = shareAddress(reply);
  return address ? buildShareLink(address, key) : "";
}

// ---- opening a link ------------------------------------------------------------------------

/** Splits a link into the service's address and the key from its fragment. */
export function parseShareLink(link: string): { address: string; key: Uint8Array } {
  const at = link.indexOf("#");
  if (at < 0) throw new Error("The link has no key");
  return { address: link.slice(0, at), key: shareKeyFromText(link.slice(at + 1)) };
}

/** The sealed record as the service hands it back. */
export interface SealedShare {
  encrypted_content: string;
  encrypted_metadata?: string | null;
  encryption_key_hash?: string | null;
  password_hash?: string | null;
}

export interface OpenedShare {
  content: string;
  metadata: ShareMetadata | null;
}

export class ShareOpenError extends Error {
  override name = "ShareOpenError";
}

/** Checks the key (and the password, when the share has one) and decrypts the record. */
export function openSealedShare(record: SealedShare, key: Uint8Array, password = ""): OpenedShare {
  if (record.encryption_key_hash && !bytesEqual(base64Decode(record.encryption_key_hash), sha256Hash(key))) {
    throw new ShareOpenError("This link's key does not match the shared item");
  }
  if (record.password_hash) {
    const given = base64Decode(sharePasswordHash(password, key));
    if (!bytesEqual(base64Decode(record.password_hash), given)) throw new ShareOpenError("Wrong password");
  }
  let content: string;
  try {
    content = utf8Decode(aes256GcmDecrypt(base64Decode(record.encrypted_content), key));
  } catch {
    throw new ShareOpenError("The shared item cannot be decrypted");
  }
  let metadata: ShareMetadata | null = null;
  if (record.encrypted_metadata) {
    try {
      metadata = JSON.parse(utf8Decode(aes256GcmDecrypt(base64Decode(record.encrypted_metadata), key))) as ShareMetadata;
    } catch {
      metadata = null; // the content is what counts; a damaged description is left out
    }
  }
  return { content, metadata };
}

/** The share's token: the last path segment of its address. */
export function shareToken(address: string): string {
  const path = address.split(/[?#]/)[0].replace(/\/+$/, "");
  return decodeURIComponent(path.slice(path.lastIndexOf("/") + 1));
}

/** Fetches a share by its link and opens it with the key from the fragment. */
export async function openShareLink(link: string, password = ""): Promise<OpenedShare> {
  const { address, key } = parseShareLink(link);
  const reply = (await api.getShare(shareToken(address))) as Record<string, unknown>;
  const record = (reply && typeof reply.share === "object" && reply.share !== null ? reply.share : reply) as SealedShare;
  return openSealedShare(record, key, password);
}
