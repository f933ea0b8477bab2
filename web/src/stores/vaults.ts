// Vaults kept by the service for the account, the items of the vault on show, the account's pins
// and its tags. Memory only; every change follows the service's success.
import { create } from "zustand";
import { api } from "../api/client";
import { onItemsDeleted, useClipboardStore, type ClipboardItem } from "./clipboard";
import { cutText } from "../lib/cut";
import { isRecord, type JsonRecord } from "../lib/record";
import { pathSegment } from "../lib/path";

export const DEFAULT_VAULT_EMOJI = "📋";
export const DEFAULT_VAULT_COLOR = "#6366f1";
const PREVIEW_LENGTH = 280;

export interface Vault {
  id: string;
  name: string;
  description?: string;
  emoji: string;
  color: string;
  itemCount: number;
  pinned: boolean;
  sortOrder: number;
  /** ISO 8601. */
  createdAt: string;
}

export interface VaultItem {
  id: string;
  vaultId: string;
  clipId: string;
  note?: string;
  content: string;
  contentType: string;
  preview: string;
  /** ISO 8601. */
  createdAt: string;
  tags: string[];
}

export interface Tag {
  name: string;
  count: number;
}

export interface NewVault {
  name: string;
  description?: string;
  emoji?: string;
  color?: string;
}

export type VaultChanges = Partial<Pick<Vault, "name" | "description" | "emoji" | "color" | "pinned" | "sortOrder">> &
  Record<string, unknown>;

interface VaultFields {
  vaults: Vault[];
  currentVaultItems: VaultItem[];
  pinnedItems: ClipboardItem[];
  tags: Tag[];
  isLoading: boolean;
}

export interface VaultState extends VaultFields {
  fetchVaults(): Promise<void>;
  /** Rejects with the service's refusal; nothing is added. */
  createVault(input: NewVault): Promise<void>;
  /** Rejects with the service's refusal; the vault stays as it was. */
  updateVault(id: string, changes: VaultChanges): Promise<void>;
  /** Rejects with the service's refusal; the vault stays. */
  deleteVault(id: string): Promise<void>;
  fetchVaultItems(vaultId: string): Promise<void>;
  addToVault(vaultId: string, clipId: string, note?: string): Promise<void>;
  /** Rejects with the service's refusal; the item stays. */
  removeFromVault(vaultId: string, clipId: string): Promise<void>;
  fetchTags(): Promise<void>;
  addTag(clipId: string, tag: string): Promise<void>;
  removeTag(clipId: string, tag: string): Promise<void>;
  searchByTag(tag: string): Promise<unknown[]>;
  fetchPinnedItems(): Promise<void>;
  /** Rejects with the service's error. */
  pinItem(clipId: string): Promise<void>;
  /** Rejects with the service's error. */
  unpinItem(clipId: string): Promise<void>;
  /** Takes deleted items out of the pins at once; `cleared`: every pin known now went too. */
  forgetDeleted(ids: ReadonlySet<string>, cleared: boolean): void;
}

export function initialVaultState(): VaultFields {
  return { vaults: [], currentVaultItems: [], pinnedItems: [], tags: [], isLoading: false };
}


/** The first value that is present and not null. */
function first(...values: unknown[]): unknown {
  for (const v of values) if (v !== undefined && v !== null) return v;
  return undefined;
}

function text(fallback: string, ...values: unknown[]): string {
  const v = first(...values);
  return v === undefined || typeof v === "object" ? fallback : String(v);
}

function optionalText(...values: unknown[]): string | undefined {
  const v = first(...values);
  return v === undefined || typeof v === "object" ? undefined : String(v);
}

function num(fallback: number, ...values: unknown[]): number {
  const v = first(...values);
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? n : fallback;
}

function stringList(...values: unknown[]): string[] {
  const v = first(...values);
  return Array.isArray(v) ? v.filter((t) => typeof t === "string") : [];
}

const nowIso = () => new Date().toISOString();
const seg = pathSegment;

/** The list a reply carries under `key`, or the reply itself; anything else is a broken reply. */
function listOf(reply: unknown, key: string): unknown[] {
  const list = isRecord(reply) && key in reply ? reply[key] : reply;
  if (!Array.isArray(list)) throw new Error(`reply holds no ${key} list`);
  return list;
}

/** The record a reply carries under `key`, or the reply itself. */
function recordOf(reply: unknown, key: string): JsonRecord {
  const r = isRecord(reply) && isRecord(reply[key]) ? reply[key] : reply;
  if (!isRecord(r)) throw new Error(`reply holds no ${key}`);
  return r;
}

export function mapVault(r: JsonRecord): Vault {
  const description = optionalText(r.description);
  const out: Vault = {
    id: text("", r.id),
    name: text("", r.name),
    emoji: text(DEFAULT_VAULT_EMOJI, r.emoji),
    color: text(DEFAULT_VAULT_COLOR, r.color),
    itemCount: num(0, r.item_count, r.itemCount),
    pinned: first(r.pinned) === true,
    sortOrder: num(0, r.sort_order, r.sortOrder),
    createdAt: text(nowIso(), r.created_at, r.createdAt),
  };
  if (description !== undefined) out.description = description;
  return out;
}

/** One entry of a vault's item list; the local history copy of the clip wins field by field. */
export function mapVaultItem(entry: JsonRecord, history: readonly ClipboardItem[]): VaultItem {
  const clip: JsonRecord = isRecord(entry.clip) ? entry.clip : {};
  const clipId = text("", entry.item_id, entry.clip_id, entry.clipId, clip.id);
  const local: Partial<ClipboardItem> = history.find((h) => h.id === clipId) ?? {};
  const note = optionalText(entry.note);
  const out: VaultItem = {
    id: text(clipId, entry.id, clipId),
    vaultId: text("", entry.vault_id, entry.vaultId),
    clipId,
    content: text("", local.content, clip.content, clip.preview, entry.content),
    contentType: text("text", local.contentType, clip.content_type, clip.contentType, entry.content_type, entry.contentType),
    preview: text(
      cutText(text("", local.content, clip.content), PREVIEW_LENGTH),
      local.preview,
      clip.preview,
      entry.preview,
    ),
    createdAt: text(nowIso(), entry.added_at, entry.created_at, entry.createdAt, clip.created_at, local.createdAt),
    tags: stringList(local.tags, clip.tags, entry.tags),
  };
  if (note !== undefined) out.note = note;
  return out;
}

export function mapTag(r: JsonRecord): Tag {
  return { name: text("", r.name, r.tag), count: num(0, r.count) };
}

/** A pinned clip from the service as a history item, the local copy winning where it has one. */
export function mapPinnedItem(r: JsonRecord, history: readonly ClipboardItem[]): ClipboardItem {
  const id = text("", r.id, r.clip_id);
  const local: Partial<ClipboardItem> = history.find((h) => h.id === id) ?? {};
  const item: ClipboardItem = {
    id,
    contentType: text("text", local.contentType, r.content_type, r.contentType),
    content: text("", local.content, r.content, r.preview),
    preview: text(cutText(text("", local.content, r.content), PREVIEW_LENGTH), local.preview, r.preview),
    synced: true,
    pinned: true,
    createdAt: text(nowIso(), local.createdAt, r.created_at, r.createdAt, r.pinned_at),
    tags: stringList(local.tags, r.tags),
  };
  const fileId = optionalText(r.file_id, r.fileId);
  const fileName = optionalText(r.file_name, r.fileName);
  const fileSize = first(r.file_size, r.fileSize);
  const sourceApp = optionalText(r.source_app, r.sourceApp);
  const sourcePlatform = optionalText(r.source_platform, r.sourcePlatform);
  const contentHash = optionalText(r.content_hash, r.contentHash);
  if (fileId !== undefined) item.fileId = fileId;
  if (fileName !== undefined) item.fileName = fileName;
  if (fileSize !== undefined) item.fileSize = num(0, fileSize);
  if (sourceApp !== undefined) item.sourceApp = sourceApp;
  if (sourcePlatform !== undefined) item.sourcePlatform = sourcePlatform;
  if (contentHash !== undefined) item.contentHash = contentHash;
  return item;
}

const history = () => useClipboardStore.getState().items;
// Deleted ids kept against pin lists fetched before the deletion was known; ids are never reused.
const DELETED_IDS_KEPT = 1000;
const mapItems = (reply: unknown) => listOf(reply, "items").filter(isRecord).map((e) => mapVaultItem(e, history()));

export const useVaultStore = create<VaultState>()((set, get) => {
  // Only the newest item load may fill currentVaultItems, so a slow reply for a vault the user
  // already left cannot replace the one on show.
  let itemLoad = 0;
  const loadItems = async (vaultId: string) => {
    const mine = ++itemLoad;
    const items = mapItems(await api.get(`/api/v1/sync/vaults/${seg(vaultId)}/items`));
    if (mine === itemLoad) set({ currentVaultItems: items });
  };
  // A pin list asked for before a deletion may still hold the deleted item: `deleted` filters it,
  // and a list asked for before a clear is dropped whole (`clears`).
  const deleted = new Set<string>();
  let clears = 0;
  const withCount = (vaultId: string, change: (n: number) => number) =>
    get().vaults.map((v) => (v.id === vaultId ? { ...v, itemCount: change(v.itemCount) } : v));

  return {
    ...initialVaultState(),

    async fetchVaults() {
      set({ isLoading: true });
      try {
        const list = listOf(await api.get("/api/v1/sync/vaults"), "vaults");
        // A vault without a usable id cannot be opened, edited or deleted: skipped.
        set({ vaults: list.filter(isRecord).map(mapVault).filter((v) => v.id !== "") });
      } catch {
        // the known vaults stay
      } finally {
        set({ isLoading: false });
      }
    },

    async createVault({ name, description, emoji, color }) {
      set({ isLoading: true });
      try {
        const reply = await api.post("/api/v1/sync/vaults", {
          name,
          description,
          emoji: emoji ?? DEFAULT_VAULT_EMOJI,
          color: color ?? DEFAULT_VAULT_COLOR,
        });
        const vault = mapVault(recordOf(reply, "vault"));
        set({ vaults: [...get().vaults, vault] });
      } finally {
        // a refusal reaches the caller, to be told; nothing was created
        set({ isLoading: false });
      }
    },

    async updateVault(id, changes) {
      // A refusal reaches the caller, to be told; the vault stays as it was.
      const vault = mapVault(recordOf(await api.put(`/api/v1/sync/vaults/${seg(id)}`, changes), "vault"));
      set({ vaults: get().vaults.map((v) => (v.id === id ? vault : v)) });
    },

    async deleteVault(id) {
      // A refusal reaches the caller, to be told; the vault stays.
      await api.delete(`/api/v1/sync/vaults/${seg(id)}`);
      set({ vaults: get().vaults.filter((v) => v.id !== id) });
    },

    async fetchVaultItems(vaultId) {
      set({ isLoading: true });
      try {
        await loadItems(vaultId);
      } catch {
        // the items on show stay
      } finally {
        set({ isLoading: false });
      }
    },

    async addToVault(vaultId, clipId, note) {
      try {
        await api.post(`/api/v1/sync/vaults/${seg(vaultId)}/items/${seg(clipId)}`, note !== undefined ? { note } : {});
      } catch {
        return;
      }
      set({ vaults: withCount(vaultId, (n) => n + 1) });
      try {
        await loadItems(vaultId);
      } catch {
        // the count is right; the list catches up on the next load
      }
    },

    async removeFromVault(vaultId, clipId) {
      // A refusal reaches the caller, to be told; the item stays.
      await api.delete(`/api/v1/sync/vaults/${seg(vaultId)}/items/${seg(clipId)}`);
      set({
        currentVaultItems: get().currentVaultItems.filter((i) => i.clipId !== clipId && i.id !== clipId),
        vaults: withCount(vaultId, (n) => Math.max(0, n - 1)),
      });
    },

    async fetchTags() {
      try {
        const list = listOf(await api.get("/api/v1/sync/tags"), "tags");
        set({ tags: list.filter(isRecord).map(mapTag) });
      } catch {
        // the known tags stay
      }
    },

    async addTag(clipId, tag) {
      try {
        await api.post(`/api/v1/sync/clips/${seg(clipId)}/tags`, { tag });
      } catch {
        // not reported
      }
    },

    async removeTag(clipId, tag) {
      try {
        await api.delete(`/api/v1/sync/clips/${seg(clipId)}/tags/${seg(tag)}`);
      } catch {
        // not reported
      }
    },

    async searchByTag(tag) {
      try {
        return listOf(await api.get(`/api/v1/sync/tags/${seg(tag)}/clips`), "clips");
      } catch {
        return [];
      }
    },

    async fetchPinnedItems() {
      const clearsBefore = clears;
      try {
        const reply = await api.get("/api/v1/sync/clips/pinned");
        if (clears !== clearsBefore) return;
        const raw = isRecord(reply) ? first(reply.items, reply.clips) : reply;
        const list = Array.isArray(raw) ? raw : [];
        const pinned = list.filter(isRecord).map((r) => mapPinnedItem(r, history()));
        set({ pinnedItems: pinned.filter((p) => p.id !== "" && !deleted.has(p.id)) });
      } catch {
        // the known pins stay
      }
    },

    async pinItem(clipId) {
      await api.pinItem(clipId);
      useClipboardStore.getState().setPinned(clipId, true);
      await get().fetchPinnedItems();
    },

    async unpinItem(clipId) {
      await api.unpinItem(clipId);
      useClipboardStore.getState().setPinned(clipId, false);
      set({ pinnedItems: get().pinnedItems.filter((p) => p.id !== clipId) });
    },

    forgetDeleted(ids, cleared) {
      for (const id of ids) {
        deleted.delete(id);
        deleted.add(id);
      }
      for (const id of deleted) {
        if (deleted.size <= DELETED_IDS_KEPT) break;
        deleted.delete(id);
      }
      if (cleared) clears += 1;
      const pinned = get().pinnedItems;
      const left = cleared ? [] : pinned.filter((p) => !ids.has(p.id));
      if (left.length !== pinned.length) set({ pinnedItems: left });
    },
  };
});

onItemsDeleted((ids, cleared) => useVaultStore.getState().forgetDeleted(ids, cleared));
