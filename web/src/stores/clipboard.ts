// The clipboard history: newest first, at most HISTORY_LIMIT items, persisted; plus the
// short-lived content-hash marks that keep duplicates and echoes out.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { DUPLICATE_WINDOW_MS, HISTORY_LIMIT } from "../api/constants";
import { cutText } from "../lib/cut";
import { hashContent } from "../lib/hash";
import { withinPast } from "../lib/time";
import { api } from "../api/client";
import { mergeKnown } from "./persist";
import { historyStorage } from "./historyStorage";
import { sendOsNotification } from "../bridge/notify";
import { i18n } from "../shell/i18n";
import { booleanOf, idOf, isRecord, numberOf, pickOf, textListOf, textOf } from "../lib/record";
import { BadPathIdError, pathSegment } from "../lib/path";
import { ApiError, normalizeError } from "../api/errors";

export { hashContent };

export type LanStatus = "lan" | "lan-sent" | "lan-too-large";

export interface ClipboardItem {
  id: string;
  /** "text", "code", "link", "image", "file", "video", "audio", or whatever a peer sent. */
  contentType: string;
  content: string;
  preview: string;
  fileId?: string;
  fileName?: string;
  fileSize?: number;
  synced: boolean;
  pinned: boolean;
  localOnly?: boolean;
  lanStatus?: LanStatus;
  uploadProgress?: number;
  /** The upload to the service failed; Retry runs it again from `uploadPath`. */
  uploadFailed?: boolean;
  /** The copied file's path while its upload has not succeeded. */
  uploadPath?: string;
  /** The service refused the item again and again: it was given up and will not be sent. */
  sendFailed?: boolean;
  sourceApp?: string;
  sourcePlatform?: string;
  /** ISO 8601. */
  createdAt: string;
  contentHash?: string;
  tags?: string[];
}

/** A file kept by the service (or, with an empty file_id, on this machine). */
export interface CloudFileRef {
  ref: "nembrook-file";
  file_id: string;
  filename: string;
  size: number;
  mime_type: string;
  local_path?: string;
}

/** A file offered by a device on the local network. The last three keys are dropped on direct receipt. */
export interface LanFileRef {
  ref: "lan-file";
  item_id: string;
  sender_ip: string;
  sender_port: number;
  file_name?: string;
  file_size?: number;
  mime_type?: string;
}

/** The JSON text of a cloud file reference, keys in their fixed order; local_path only without a file id. */
export function cloudFileRefText(ref: Omit<CloudFileRef, "ref">): string {
  const out: CloudFileRef = {
    ref: "nembrook-file",
    file_id: ref.file_id,
    filename: ref.filename,
    size: ref.size,
    mime_type: ref.mime_type,
  };
  if (!ref.file_id && ref.local_path !== undefined) out.local_path = ref.local_path;
  return JSON.stringify(out);
}

/** The JSON text of a LAN file reference, keys in their fixed order. */
export function lanFileRefText(ref: Omit<LanFileRef, "ref">): string {
  const out: LanFileRef = {
    ref: "lan-file",
    item_id: ref.item_id,
    sender_ip: ref.sender_ip,
    sender_port: ref.sender_port,
  };
  if (ref.file_name !== undefined) out.file_name = ref.file_name;
  if (ref.file_size !== undefined) out.file_size = ref.file_size;
  if (ref.mime_type !== undefined) out.mime_type = ref.mime_type;
  return JSON.stringify(out);
}

/** The file reference an item's content holds, or null for anything else (including text that is not JSON). */
export function readFileRef(content: string): CloudFileRef | LanFileRef | null {
  if (!content) return null;
  let v: unknown;
  try {
    v = JSON.parse(content);
  } catch {
    return null;
  }
  if (!isRecord(v)) return null;
  return v.ref === "nembrook-file" || v.ref === "lan-file" ? (v as unknown as CloudFileRef | LanFileRef) : null;
}

export type ContentFilter = string | null; // a content type, "pinned", or null for everything

export interface ClipboardState {
  items: ClipboardItem[];
  searchQuery: string;
  contentFilter: ContentFilter;
  isLoading: boolean;
  /** Content hash to the time (ms) it was last marked. In memory only. */
  recentMarks: Record<string, number>;

  addItem(item: ClipboardItem): void;
  removeItem(id: string): void;
  /** Empties the list here: the service's history was cleared. */
  clearLocal(): void;
  /** Removes the item once the service has; rejects with the service's refusal, the item kept. */
  deleteItem(id: string): Promise<void>;
  /** Removes what the service removed; rejects with a `PartialDeleteError` naming the items kept. */
  bulkDelete(ids: string[]): Promise<void>;
  /** Empties the list of what it held when asked, once the service has; rejects and keeps it otherwise. */
  clearAll(): Promise<void>;
  fetchFromServer(): Promise<void>;
  setSearchQuery(query: string): void;
  setContentFilter(filter: ContentFilter): void;
  markSynced(id: string): void;
  markFailed(id: string): void;
  updateUploadProgress(id: string, progress: number): void;
  finalizeUpload(id: string, fileId: string): void;
  updateItemTags(id: string, tags: string[]): void;
  /** Follows a pin or unpin the service accepted, so the Pinned chip shows what is pinned. */
  setPinned(id: string, pinned: boolean): void;
  markContentAsSynced(hash: string): void;
  wasRecentlySynced(hash: string): boolean;
  getFilteredItems(): ClipboardItem[];
}

/** Some items of a bulk delete stayed: the service refused them (`reason` is the first refusal). */
export class PartialDeleteError extends Error {
  override name = "PartialDeleteError";
  constructor(
    readonly failed: string[],
    readonly total: number,
    readonly reason: unknown,
  ) {
    super(normalizeError(reason).message);
  }
}

/**
 * Deletes one item at the service. Settles when the service no longer holds it: also when it
 * never did (404, an id no path can name, an item that lives only here); rejects otherwise.
 */
async function deleteAtService(id: string, localOnly: boolean): Promise<void> {
  try {
    await api.delete(`/api/v1/sync/clips/${pathSegment(id)}`);
  } catch (e) {
    const neverThere = e instanceof BadPathIdError || (e instanceof ApiError && e.status === 404);
    if (!neverThere && !localOnly) throw e;
  }
}

/** `cleared`: the whole history went (a clear), including items this list never held. */
type DeletedListener = (ids: ReadonlySet<string>, cleared: boolean) => void;
const deletedListeners = new Set<DeletedListener>();

/**
 * Calls `listener` with the ids of items taken out of the history as deleted: by the user, by
 * the service, or by a clear; an id the service deleted is told even when this list did not hold
 * it (a pinned item shown from elsewhere). Items the history's bound drops are not deleted.
 * Returns the unsubscribe.
 */
export function onItemsDeleted(listener: DeletedListener): () => void {
  deletedListeners.add(listener);
  return () => deletedListeners.delete(listener);
}

/** Marks older than this are dropped whenever a new one is made. */
const MARK_RETENTION_MS = 2 * DUPLICATE_WINDOW_MS;
const PREVIEW_LENGTH = 280;

function timeOf(iso: string): number {
  const t = Date.parse(iso);
  return Number.isNaN(t) ? 0 : t;
}

/** One entry of the service's history as a history item; null for entries without an id. */
export function itemFromServer(entry: unknown): ClipboardItem | null {
  if (!isRecord(entry)) return null;
  const id = idOf(entry.id);
  if (id === undefined) return null;
  const ownContent = pickOf(entry, textOf, "content");
  const preview = pickOf(entry, textOf, "preview");
  return {
    id,
    contentType: pickOf(entry, textOf, "content_type", "contentType") ?? "text",
    content: ownContent ?? preview ?? "",
    preview: preview ?? cutText(ownContent ?? "", PREVIEW_LENGTH),
    fileId: pickOf(entry, idOf, "file_id", "fileId"),
    fileName: pickOf(entry, textOf, "file_name", "fileName"),
    fileSize: pickOf(entry, numberOf, "file_size", "fileSize"),
    synced: true,
    pinned: pickOf(entry, booleanOf, "pinned") ?? false,
    sourceApp: pickOf(entry, textOf, "source_app", "sourceApp"),
    sourcePlatform: pickOf(entry, textOf, "source_platform", "sourcePlatform"),
    createdAt: pickOf(entry, textOf, "created_at", "createdAt") ?? new Date().toISOString(),
    contentHash: pickOf(entry, textOf, "content_hash", "contentHash"),
    tags: pickOf(entry, textListOf, "tags") ?? [],
  };
}

const LAN_STATUSES: readonly string[] = ["lan", "lan-sent", "lan-too-large"];

/**
 * A stored entry as the screens can show it, each field checked as for the service's records;
 * null (dropped on restore) without a text id and content. Upload progress is never restored.
 */
export function itemFromStore(v: unknown): ClipboardItem | null {
  if (!isRecord(v) || typeof v.id !== "string" || v.id === "" || typeof v.content !== "string") return null;
  const item: ClipboardItem = {
    id: v.id,
    contentType: textOf(v.contentType) ?? "text",
    content: v.content,
    preview: textOf(v.preview) ?? cutText(v.content, PREVIEW_LENGTH),
    synced: booleanOf(v.synced) ?? false,
    pinned: booleanOf(v.pinned) ?? false,
    createdAt: textOf(v.createdAt) ?? new Date(0).toISOString(),
    tags: textListOf(v.tags) ?? [],
  };
  const optional: Partial<ClipboardItem> = {
    fileId: textOf(v.fileId),
    fileName: textOf(v.fileName),
    fileSize: numberOf(v.fileSize),
    localOnly: booleanOf(v.localOnly),
    lanStatus: LAN_STATUSES.includes(v.lanStatus as string) ? (v.lanStatus as LanStatus) : undefined,
    sourceApp: textOf(v.sourceApp),
    sourcePlatform: textOf(v.sourcePlatform),
    contentHash: textOf(v.contentHash),
    uploadFailed: booleanOf(v.uploadFailed),
    uploadPath: textOf(v.uploadPath),
    sendFailed: booleanOf(v.sendFailed),
  };
  return withoutUndefined({ ...item, ...optional });
}

/** Told once per run each: local storage could not hold the whole history; the disk had no room for it. */
const historyNotices = {
  trimmed: () => void sendOsNotification("Nembrook", i18n.t("clipboard.storageFull")),
  diskFull: () => void sendOsNotification("Nembrook", i18n.t("clipboard.diskFull")),
};

/** Both items hold the same fields with the same values (tags compared element by element). */
function sameItem(a: ClipboardItem, b: ClipboardItem): boolean {
  const ra = a as unknown as Record<string, unknown>;
  const rb = b as unknown as Record<string, unknown>;
  const keys = Object.keys(ra);
  if (keys.length !== Object.keys(rb).length) return false;
  return keys.every((k) => {
    const x = ra[k];
    const y = rb[k];
    if (Array.isArray(x) && Array.isArray(y)) return x.length === y.length && x.every((v, i) => Object.is(v, y[i]));
    return Object.is(x, y);
  });
}

/** `next` with every item equal to the current one of its id replaced by that one; `current` itself when nothing differs. */
function keepUnchanged(current: ClipboardItem[], next: ClipboardItem[]): ClipboardItem[] {
  const byId = new Map(current.map((it) => [it.id, it]));
  let same = current.length === next.length;
  const out = next.map((it, i) => {
    const old = byId.get(it.id);
    const kept = old !== undefined && (old === it || sameItem(old, it)) ? old : it;
    if (kept !== current[i]) same = false;
    return kept;
  });
  return same ? current : out;
}

function withoutUndefined(item: ClipboardItem): ClipboardItem {
  const out = { ...item } as Record<string, unknown>;
  for (const k of Object.keys(out)) if (out[k] === undefined) delete out[k];
  return out as unknown as ClipboardItem;
}

export const useClipboardStore = create<ClipboardState>()(
  persist(
    (set, get) => {
      const update = (id: string, change: (item: ClipboardItem) => ClipboardItem) => {
        const items = get().items;
        const i = items.findIndex((it) => it.id === id);
        if (i < 0) return;
        const next = items.slice();
        next[i] = change(items[i]);
        set({ items: next });
      };

      /** Deletes the items that match, and tells who listens which went (with `asked`, held or not). */
      const removeWhere = (gone: (item: ClipboardItem) => boolean, asked: Iterable<string> = [], cleared = false) => {
        const items = get().items;
        const held = items.filter(gone).map((it) => it.id);
        const ids = new Set([...asked, ...held]);
        if (ids.size === 0 && !cleared) return;
        if (held.length > 0) set({ items: items.filter((it) => !gone(it)) });
        for (const listener of [...deletedListeners]) listener(ids, cleared);
      };

      return {
        items: [],
        searchQuery: "",
        contentFilter: null,
        isLoading: false,
        recentMarks: {},

        addItem(item) {
          const { items } = get();
          if (items.some((it) => it.id === item.id)) return;
          const now = Date.now();
          const duplicate = items.some(
            (it) => it.content === item.content && withinPast(Date.parse(it.createdAt), DUPLICATE_WINDOW_MS, now),
          );
          if (duplicate) return;
          set({ items: [item, ...items].slice(0, HISTORY_LIMIT) });
        },

        removeItem(id) {
          removeWhere((it) => it.id === id, [id]);
        },

        clearLocal() {
          removeWhere(() => true, [], true);
        },

        async deleteItem(id) {
          // Also for an id the list no longer holds (a pinned item shown from elsewhere): the
          // service copy must go too, or it returns with the next fetch.
          const localOnly = get().items.some((it) => it.id === id && it.localOnly);
          await deleteAtService(id, localOnly);
          get().removeItem(id);
        },

        async bulkDelete(ids) {
          const localOnly = new Set(get().items.filter((it) => it.localOnly).map((it) => it.id));
          const results = await Promise.allSettled(ids.map((id) => deleteAtService(id, localOnly.has(id))));
          const failed = ids.filter((_id, i) => results[i].status === "rejected");
          const stayed = new Set(failed);
          const gone = new Set(ids.filter((id) => !stayed.has(id)));
          removeWhere((it) => gone.has(it.id), gone);
          const refusal = results.find((r): r is PromiseRejectedResult => r.status === "rejected");
          if (refusal) throw new PartialDeleteError(failed, ids.length, refusal.reason);
        },

        async clearAll() {
          // Only what was listed when the user asked: items that arrive meanwhile stay.
          const asked = new Set(get().items.map((it) => it.id));
          await api.delete("/api/v1/sync/clips");
          removeWhere((it) => asked.has(it.id), asked, true);
        },

        async fetchFromServer() {
          set({ isLoading: true });
          try {
            const reply = await api.get<unknown>(`/api/v1/sync/clips?limit=${HISTORY_LIMIT}`);
            const list = isRecord(reply) ? (reply.clips ?? reply.items ?? reply) : reply;
            if (!Array.isArray(list) || list.length === 0) return;
            const fetched = list.map(itemFromServer).filter((it): it is ClipboardItem => it !== null).map(withoutUndefined);
            const fetchedIds = new Set(fetched.map((it) => it.id));
            const keptLocal = get().items.filter((it) => !it.synced && !fetchedIds.has(it.id));
            const merged = [...keptLocal, ...fetched]
              .sort((a, b) => timeOf(b.createdAt) - timeOf(a.createdAt))
              .slice(0, HISTORY_LIMIT);
            // A refresh that brings nothing new keeps the very same list, so nothing is
            // redrawn or stored; a changed list still keeps the objects of unchanged items.
            const current = get().items;
            const next = keepUnchanged(current, merged);
            if (next !== current) set({ items: next });
          } catch {
            // a failed fetch leaves the list as it was
          } finally {
            set({ isLoading: false });
          }
        },

        setSearchQuery(query) {
          set({ searchQuery: query });
        },
        setContentFilter(filter) {
          set({ contentFilter: filter });
        },

        markSynced(id) {
          const now = get().items.find((it) => it.id === id);
          if (now?.synced && !now.sendFailed) return; // an uploaded file's reference arriving
          update(id, (it) => {
            const { sendFailed: _f, ...rest } = it;
            return { ...rest, synced: true };
          });
        },
        markFailed(id) {
          update(id, (it) => ({ ...it, synced: false, sendFailed: true }));
        },
        updateUploadProgress(id, progress) {
          update(id, (it) => ({ ...it, uploadProgress: progress }));
        },
        finalizeUpload(id, fileId) {
          update(id, (it) => {
            const { uploadProgress: _done, ...rest } = it;
            return { ...rest, fileId, synced: true };
          });
        },
        updateItemTags(id, tags) {
          update(id, (it) => ({ ...it, tags: [...tags] }));
        },
        setPinned(id, pinned) {
          update(id, (it) => (it.pinned === pinned ? it : { ...it, pinned }));
        },

        markContentAsSynced(hash) {
          const now = Date.now();
          const marks: Record<string, number> = {};
          for (const [h, t] of Object.entries({ ...get().recentMarks, [hash]: now })) {
            // A mark from ahead of the clock goes too: it would suppress until the clock caught up.
            if (t <= now && now - t <= MARK_RETENTION_MS) marks[h] = t;
          }
          set({ recentMarks: marks });
        },
        wasRecentlySynced(hash) {
          const t = get().recentMarks[hash];
          return t !== undefined && withinPast(t, DUPLICATE_WINDOW_MS);
        },

        getFilteredItems() {
          const { items, contentFilter, searchQuery } = get();
          let out = items;
          if (contentFilter === "pinned") out = out.filter((it) => it.pinned);
          else if (contentFilter !== null) out = out.filter((it) => it.contentType === contentFilter);
          const q = searchQuery.trim().toLowerCase();
          if (q) {
            const has = (s: string | undefined) => typeof s === "string" && s.toLowerCase().includes(q);
            out = out.filter(
              (it) => has(it.content) || has(it.preview) || has(it.fileName) || (it.tags ?? []).some(has),
            );
          }
          return out;
        },
      };
    },
    {
      name: "nembrook.clipboard",
      version: 0,
      storage: historyStorage(historyNotices),
      partialize: (s) => ({ items: s.items }),
      merge: (persisted, current) => {
        const merged = mergeKnown<ClipboardState>(["items"], (_k, v) => Array.isArray(v))(persisted, current);
        if (merged.items === current.items) return merged;
        // A stored list may be longer than the bound (another build, an edit by hand): it is kept
        // in its own order, newest first, and cut like any other list of the store.
        const items = (merged.items as unknown[])
          .map(itemFromStore)
          .filter((it): it is ClipboardItem => it !== null)
          .slice(0, HISTORY_LIMIT);
        return { ...merged, items };
      },
    },
  ),
);
