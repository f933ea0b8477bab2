// The files of the history that live on the service, and how the storage screen writes sizes.
import type { ClipboardItem } from "../../stores/clipboard";
import { isRecord } from "../../lib/record";

export interface CloudFileRow {
  fileId: string;
  name: string;
  size: number;
  itemId: string;
  createdAt: string;
  /** A path on this machine, not a service file: deleting the row touches only the history. */
  local?: true;
}

const sizeOf = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);
const textOf = (v: unknown) => (typeof v === "string" ? v : "");

function fromItem(item: ClipboardItem): Omit<CloudFileRow, "itemId" | "createdAt"> | null {
  if (typeof item.content !== "string") return null;
  if (item.fileId) return { fileId: item.fileId, name: item.fileName || item.fileId, size: sizeOf(item.fileSize) };
  const content = item.content ?? "";
  if (content.startsWith("file://")) {
    const id = content.slice("file://".length);
    return { fileId: id, name: item.preview || id, size: sizeOf(item.fileSize), local: true };
  }
  let ref: unknown;
  try {
    ref = JSON.parse(content);
  } catch {
    return null;
  }
  // A reference without a file id is kept on this machine; a "lan-file" is offered by a peer.
  if (!isRecord(ref) || ref.ref !== "nembrook-file") return null;
  const id = textOf(ref.file_id);
  if (!id) return null;
  return { fileId: id, name: textOf(ref.filename) || id, size: sizeOf(ref.size) };
}

/** One row per history item whose file the service holds, in the history's order. */
export function cloudFileItems(items: readonly ClipboardItem[]): CloudFileRow[] {
  const rows: CloudFileRow[] = [];
  for (const item of items) {
    const r = fromItem(item);
    if (r) rows.push({ ...r, itemId: item.id, createdAt: item.createdAt });
  }
  return rows;
}

const KB = 1024;
const MB = 1048576;
const GB = 1073741824;

export function storageSizeText(bytes: number): string {
  if (bytes >= GB) return `${(bytes / GB).toFixed(1)} GB`;
  if (bytes >= MB) return `${(bytes / MB).toFixed(1)} MB`;
  if (bytes >= KB) return `${(bytes / KB).toFixed(1)} KB`;
  return `${Math.trunc(bytes)} B`;
}
