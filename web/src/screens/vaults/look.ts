// What the vault screens choose from and how they read an item's content.
import type { Vault, VaultItem } from "../../stores/vaults";

export const VAULT_EMOJIS = [
  "📋", "📌", "📎", "📝", "📁", "🔒", "💼", "🎯", "💡", "🔑", "🏷️", "📚",
  "💻", "🌐", "⭐", "❤️", "🚀", "🎨", "🔧", "📊", "🗂️", "💾", "🏠", "🎮",
] as const;

/** The edit dialog offers the first 16; a vault with one of the others keeps it until changed. */
export const EDIT_VAULT_EMOJIS = VAULT_EMOJIS.slice(0, 16);

export const VAULT_COLORS = [
  "#6366f1", "#8b5cf6", "#ec4899", "#ef4444", "#f97316", "#eab308",
  "#22c55e", "#14b8a6", "#06b6d4", "#3b82f6", "#6b7280", "#1e293b",
] as const;

export function isLockedVault(vault: Pick<Vault, "emoji">): boolean {
  return vault.emoji === "🔒" || vault.emoji === "🔑";
}

/**
 * The text a card shows: the preview, unless it is merely the content cut short, in which case
 * the card makes its own (longer) cut from the content.
 */
export function shownText(item: Pick<VaultItem, "content" | "preview">): string {
  const { preview, content } = item;
  if (!preview) return content;
  return preview.length < content.length && content.startsWith(preview) ? content : preview;
}

/** A longer text keeps its first n UTF-16 units followed by "...". */
export function cut(text: string, n: number): string {
  return text.length > n ? text.slice(0, n) + "..." : text;
}

export function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

const HEX_COLOR = /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

/**
 * A vault's colour as it may be drawn: the colour comes from the service and ends up in style
 * values, so only a plain hex colour is used; anything else shows as the default.
 */
export function safeColor(color: string): string {
  return HEX_COLOR.test(color) ? color : VAULT_COLORS[0];
}

/** A tint of a colour for tiles and badges. */
export function tint(color: string, percent: number): string {
  return `color-mix(in srgb, ${color} ${percent}%, transparent)`;
}

export interface CloudFile {
  fileId: string;
  filename: string;
  size: number;
  mimeType: string;
}

export type ItemClass =
  | { kind: "image-data" }
  | { kind: "cloud-image"; file: CloudFile }
  | { kind: "cloud-file"; file: CloudFile }
  | { kind: "code" }
  | { kind: "link"; url: string }
  | { kind: "text" };

export function isImageData(content: string): boolean {
  return content.startsWith("data:image/");
}

/** The service-kept file a content refers to, or null. */
export function cloudFileOf(content: string): CloudFile | null {
  let v: unknown;
  try {
    v = JSON.parse(content);
  } catch {
    return null;
  }
  if (typeof v !== "object" || v === null || Array.isArray(v)) return null;
  const r = v as Record<string, unknown>;
  if (r.ref !== "nembrook-file" || typeof r.file_id !== "string" || r.file_id === "") return null;
  return {
    fileId: r.file_id,
    filename: typeof r.filename === "string" ? r.filename : "Unknown file",
    size: typeof r.size === "number" && Number.isFinite(r.size) ? r.size : 0,
    mimeType: typeof r.mime_type === "string" ? r.mime_type : "",
  };
}

const LINK = /^https?:\/\/\S+$/i;

export function classifyItem(item: Pick<VaultItem, "content" | "contentType">): ItemClass {
  const { content } = item;
  if (isImageData(content)) return { kind: "image-data" };
  const file = cloudFileOf(content);
  if (file) return file.mimeType.startsWith("image/") ? { kind: "cloud-image", file } : { kind: "cloud-file", file };
  if (item.contentType === "code") return { kind: "code" };
  const trimmed = content.trim();
  if (LINK.test(trimmed)) return { kind: "link", url: trimmed };
  return { kind: "text" };
}

/** Items that are saved rather than copied. */
export function isFileLike(item: Pick<VaultItem, "content" | "contentType">): boolean {
  return (
    isImageData(item.content) ||
    cloudFileOf(item.content) !== null ||
    item.contentType === "image" ||
    item.contentType === "file"
  );
}

export function fileIcon(mime: string): string {
  if (mime.includes("pdf")) return "📄";
  if (mime.startsWith("image/")) return "🖼️";
  if (mime.startsWith("video/")) return "🎬";
  if (mime.startsWith("audio/")) return "🎵";
  if (mime.includes("zip") || mime.includes("archive")) return "📦";
  return "📁";
}

/** "application/pdf" → "PDF". */
export function mimeLabel(mime: string): string {
  return mime.slice(mime.lastIndexOf("/") + 1).toUpperCase();
}

/** "data:image/jpeg;base64,..." → "jpg"; "png" when no subtype can be read. */
export function imageExtension(dataUrl: string): string {
  const m = /^data:image\/([A-Za-z0-9.+-]+)/.exec(dataUrl);
  if (!m) return "png";
  const sub = m[1].toLowerCase();
  return sub === "jpeg" ? "jpg" : sub;
}

export interface TagCount {
  tag: string;
  count: number;
}

/** Each tag with the number of items carrying it, most used first; ties keep first appearance. */
export function tagCounts(items: readonly Pick<VaultItem, "tags">[]): TagCount[] {
  const counts = new Map<string, number>();
  for (const item of items) for (const tag of new Set(item.tags)) counts.set(tag, (counts.get(tag) ?? 0) + 1);
  // Array.prototype.sort is stable, so insertion order settles ties.
  return [...counts].map(([tag, count]) => ({ tag, count })).sort((a, b) => b.count - a.count);
}

/** The creation date of a vault, in the web view's own locale. */
export function vaultDate(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return "";
  return d.toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric" });
}

/** When an item was added, in the United States form. */
export function itemDate(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return "";
  return d.toLocaleString("en-US", { month: "short", day: "numeric", year: "numeric", hour: "numeric", minute: "2-digit" });
}
