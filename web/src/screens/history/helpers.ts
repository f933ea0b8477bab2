// Pure helpers of the history screen: file references, grouping, sorting and small texts.
import type { ClipboardItem } from "../../stores/clipboard";
import { isRecord } from "../../lib/record";

export interface FileRef {
  fileId: string;
  filename: string;
  size: number;
  mimeType: string;
  localPath?: string;
  senderIp?: string;
  senderPort?: number;
  itemId?: string;
}

export type SortMode = "newest" | "oldest" | "alphabetical" | "largest";
export const SORT_MODES: readonly SortMode[] = ["newest", "oldest", "alphabetical", "largest"];

export const LAN_DUPLICATE_WINDOW_MS = 120_000;
export { DEFAULT_LAN_PORT } from "../../api/constants";
const DAY_MS = 86_400_000;

function text(v: unknown): string | undefined {
  return typeof v === "string" ? v : undefined;
}

function num(v: unknown): number | undefined {
  return typeof v === "number" && Number.isFinite(v) ? v : undefined;
}

/** Longer contents are never references; parsing a copied JSON text of megabytes on each draw is not done. */
const MAX_OBJECT_CONTENT = 65_536;

/** The parsed JSON object of a content, or null. */
export function contentObject(content: string | undefined | null): Record<string, unknown> | null {
  if (!content || content.length > MAX_OBJECT_CONTENT) return null;
  // Most contents are plain text; skip the parser (and its exception) for them.
  const start = content.trimStart();
  if (!start.startsWith("{")) return null;
  try {
    const v: unknown = JSON.parse(content);
    return isRecord(v) ? v : null;
  } catch {
    return null;
  }
}

export function parseFileRef(content: string | undefined | null): FileRef | null {
  const o = contentObject(content);
  if (!o) return null;
  const localPath = text(o.local_path);
  if (o.ref === "nembrook-file") {
    const ref: FileRef = {
      fileId: text(o.file_id) ?? "",
      filename: text(o.filename) ?? "Unknown file",
      size: num(o.size) ?? 0,
      mimeType: text(o.mime_type) ?? "",
    };
    if (localPath !== undefined) ref.localPath = localPath;
    return ref;
  }
  if (o.ref === "lan-file") {
    const ref: FileRef = {
      fileId: "",
      filename: text(o.file_name) ?? text(o.filename) ?? "File",
      size: num(o.file_size) ?? num(o.size) ?? 0,
      mimeType: text(o.mime_type) ?? "",
    };
    if (localPath !== undefined) ref.localPath = localPath;
    const ip = text(o.sender_ip);
    const port = num(o.sender_port);
    const itemId = text(o.item_id);
    if (ip !== undefined) ref.senderIp = ip;
    if (port !== undefined) ref.senderPort = port;
    if (itemId !== undefined) ref.itemId = itemId;
    return ref;
  }
  return null;
}

export function isImageDataUrl(value: unknown): boolean {
  return typeof value === "string" && value.startsWith("data:image/");
}

export function timeOf(iso: string | undefined): number {
  const t = iso ? Date.parse(iso) : NaN;
  return Number.isNaN(t) ? 0 : t;
}

/** The item's own file id, else its reference's; an empty text counts as none. */
export function fileIdOf(item: ClipboardItem, ref: FileRef | null): string | undefined {
  return item.fileId || ref?.fileId || undefined;
}

function refSize(item: ClipboardItem, ref: FileRef | null): number {
  return item.fileSize || ref?.size || 0;
}

export function hideLanDuplicates(items: ClipboardItem[]): ClipboardItem[] {
  const refs = items.map((it) => parseFileRef(it.content));
  const service: { size: number; time: number }[] = [];
  items.forEach((it, i) => {
    const ref = refs[i];
    if (!ref || !ref.fileId) return;
    const size = refSize(it, ref);
    if (size > 0) service.push({ size, time: timeOf(it.createdAt) });
  });
  if (service.length === 0) return items;
  return items.filter((it, i) => {
    const ref = refs[i];
    if (!ref || ref.fileId || ref.itemId === undefined) return true;
    const size = refSize(it, ref);
    if (size <= 0) return true;
    const t = timeOf(it.createdAt);
    return !service.some((s) => s.size === size && Math.abs(s.time - t) < LAN_DUPLICATE_WINDOW_MS);
  });
}

/** Size for the "largest" sort: the file size, else the reference's, else the text length. */
export function sortSize(item: ClipboardItem): number {
  return item.fileSize || parseFileRef(item.content)?.size || item.content?.length || 0;
}

const collator = new Intl.Collator();

/** Stable: ties keep the store's order (newest first). */
export function sortItems(items: ClipboardItem[], mode: SortMode): ClipboardItem[] {
  if (mode === "newest") return items;
  const keyed = items.map((item, index) => ({ item, index }));
  let cmp: (a: (typeof keyed)[number], b: (typeof keyed)[number]) => number;
  if (mode === "oldest") {
    const t = new Map(items.map((it) => [it, timeOf(it.createdAt)]));
    cmp = (a, b) => t.get(a.item)! - t.get(b.item)!;
  } else if (mode === "alphabetical") {
    cmp = (a, b) => collator.compare(a.item.content ?? "", b.item.content ?? "");
  } else {
    const s = new Map(items.map((it) => [it, sortSize(it)]));
    cmp = (a, b) => s.get(b.item)! - s.get(a.item)!;
  }
  return keyed.sort((a, b) => cmp(a, b) || a.index - b.index).map((k) => k.item);
}

const dateLabel = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric", year: "numeric" });

/** Day label of a time, against the local day of `now`. */
export function dayLabel(t: number, now: Date = new Date()): string {
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const sinceMonday = (now.getDay() + 6) % 7;
  if (t >= today) return "Today";
  if (t >= today - DAY_MS) return "Yesterday";
  if (t >= today - sinceMonday * DAY_MS) return "This Week";
  return dateLabel.format(new Date(t));
}

export function groupByDay(items: ClipboardItem[], now: Date = new Date()): Map<string, ClipboardItem[]> {
  const groups = new Map<string, ClipboardItem[]>();
  for (const it of items) {
    const label = dayLabel(timeOf(it.createdAt), now);
    const list = groups.get(label);
    if (list) list.push(it);
    else groups.set(label, [it]);
  }
  return groups;
}

const SIZE_UNITS = ["B", "KB", "MB", "GB"] as const;

export function formatSize(bytes: number): string {
  if (!bytes || bytes <= 0) return "0 B";
  const i = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), SIZE_UNITS.length - 1);
  const v = bytes / 1024 ** i;
  return `${i === 0 ? v.toFixed(0) : v.toFixed(1)} ${SIZE_UNITS[i]}`;
}

const timeLabel = new Intl.DateTimeFormat("en-US", { hour: "numeric", minute: "2-digit", hour12: true });

export function formatItemTime(createdAt: string): string {
  const t = Date.parse(createdAt);
  return Number.isNaN(t) ? "" : timeLabel.format(new Date(t));
}

export function truncateText(value: string | undefined | null, n: number): string {
  if (!value) return "";
  return value.length > n ? `${value.slice(0, n)}…` : value;
}

export function fileEmoji(mimeType: string | undefined | null): string {
  const m = mimeType ?? "";
  if (m.includes("pdf")) return "📄";
  if (m.startsWith("image/")) return "🖼️";
  if (m.startsWith("video/")) return "🎬";
  if (m.startsWith("audio/")) return "🎵";
  if (m.includes("zip") || m.includes("archive")) return "📦";
  if (m.includes("spreadsheet") || m.includes("excel")) return "📊";
  if (m.includes("document") || m.includes("word")) return "📝";
  return "📁";
}

/** "3 results for "abc" in code tagged "work"". */
export function resultSummary(count: number, query: string, chip: string | null, tag: string | null): string {
  const parts = [String(count), count === 1 ? "result" : "results"];
  if (query.trim()) parts.push("for", `"${query}"`);
  if (chip) parts.push("in", chip);
  if (tag) parts.push("tagged", `"${tag}"`);
  return parts.join(" ");
}

/** The visible list: filtered by the store, LAN duplicates out, the active tag, then the sort. */
export function visibleItems(filtered: ClipboardItem[], tag: string | null, sort: SortMode): ClipboardItem[] {
  let out = hideLanDuplicates(filtered);
  if (tag) out = out.filter((it) => (it.tags ?? []).includes(tag));
  return sortItems(out, sort);
}
