// How the history fits into local storage, which the web view caps at about five million
// characters per origin, shared with the settings, the device id and the session.
import { create } from "zustand";
import type { PersistStorage } from "zustand/middleware";
import { tryWriteItem } from "../api/storage";
import { envelopeStorage, STORE_VERSION, writeOnChange } from "./persist";
import type { ClipboardItem } from "./clipboard";

/** Contents longer than this (UTF-16 code units) stay in memory only. */
export const PERSISTED_CONTENT_LIMIT = 100_000;
/** The most characters the history's entry may take, leaving room for the other entries. */
export const HISTORY_STORAGE_BUDGET = 2_000_000;

/** The item's content is too large to be kept across a restart. */
export function isMemoryOnly(item: Pick<ClipboardItem, "content">): boolean {
  return typeof item.content === "string" && item.content.length > PERSISTED_CONTENT_LIMIT;
}

// What is written for an item: an upload under way at shutdown must not show progress for ever;
// after a restart it was cut off, so it is kept as failed and can be retried.
function storedForm(item: ClipboardItem): ClipboardItem {
  if (item.uploadProgress === undefined) return item;
  const { uploadProgress: _progress, ...rest } = item;
  return { ...rest, uploadFailed: true, synced: false };
}

// Items never change in place, so each one's written size is measured once, not at every write.
const writtenSizes = new WeakMap<ClipboardItem, number>();
function writtenSize(item: ClipboardItem): number {
  let size = writtenSizes.get(item);
  if (size === undefined) {
    size = JSON.stringify(item).length + 1;
    writtenSizes.set(item, size);
  }
  return size;
}

/**
 * The items to write, newest first, within `budget` characters: memory-only items are left
 * out, then the oldest unpinned items go first, then the oldest pinned ones (the service keeps
 * those). A newer item is never dropped while an older unpinned one is kept.
 */
export function fitHistory(items: readonly ClipboardItem[], budget: number): ClipboardItem[] {
  const kept = items.filter((it) => !isMemoryOnly(it)).map(storedForm);
  const sizes = kept.map(writtenSize);
  let total = sizes.reduce((a, b) => a + b, 64);
  const dropped = new Set<number>();
  for (const pinnedPass of [false, true]) {
    for (let i = kept.length - 1; i >= 0 && total > budget; i--) {
      if (dropped.has(i) || kept[i].pinned !== pinnedPass) continue;
      dropped.add(i);
      total -= sizes[i];
    }
  }
  return dropped.size ? kept.filter((_, i) => !dropped.has(i)) : kept;
}

/** The ids of the history's items that the last write left out: they will not come back after a restart. */
export const useUnkeptItems = create<{ ids: ReadonlySet<string> }>(() => ({ ids: new Set() }));

function publishUnkept(all: readonly ClipboardItem[], written: readonly ClipboardItem[]): ClipboardItem[] {
  const writtenIds = new Set(written.map((it) => it.id));
  const unkept = all.filter((it) => !writtenIds.has(it.id));
  const current = useUnkeptItems.getState().ids;
  if (unkept.length !== current.size || unkept.some((it) => !current.has(it.id)))
    useUnkeptItems.setState({ ids: new Set(unkept.map((it) => it.id)) });
  return unkept;
}

type Persisted = { items: ClipboardItem[] };

/**
 * The history's storage: the envelope of `envelopeStorage`, written within the budget; a write
 * the storage refuses is retried with fewer of the oldest items until it fits. The items left
 * out are published in `useUnkeptItems`, and `onTrimmed` is told once per run, the first time
 * an item is left out for want of room (memory-only items carry their own note).
 */
export function historyStorage(onTrimmed: () => void): PersistStorage<Persisted> {
  const base = envelopeStorage<Persisted>();
  let budget = HISTORY_STORAGE_BUDGET;
  let told = false;
  const changes = writeOnChange<Persisted>((name, value) => {
    const all = Array.isArray(value.state.items) ? value.state.items : [];
    let items = fitHistory(all, budget);
    for (;;) {
      const text = JSON.stringify({ state: { ...value.state, items }, version: STORE_VERSION });
      if (tryWriteItem(name, text)) break;
      if (items.length === 0) break; // refused even empty: nothing more to give up
      budget = Math.floor(text.length * 0.75);
      items = fitHistory(items, budget);
    }
    const unkept = publishUnkept(all, items);
    if (!told && unkept.some((it) => !isMemoryOnly(it))) {
      told = true;
      onTrimmed();
    }
  });
  return {
    getItem: base.getItem,
    setItem: changes.setItem,
    removeItem(name) {
      changes.forget(name);
      base.removeItem(name);
    },
  };
}
