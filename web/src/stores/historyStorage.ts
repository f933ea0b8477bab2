// How the history fits into local storage, which the web view caps at about five million
// characters per origin, shared with the settings, the device id and the session.
import { create } from "zustand";
import type { PersistStorage, StorageValue } from "zustand/middleware";
import { storageAdapter, tryWriteItem } from "../api/storage";
import { isRecord } from "../lib/record";
import { bytesNeeded, isFresh, nativeDiskRoom, ROOM_AMPLE_BYTES, type DiskRoom } from "./diskRoom";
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

// Each item's stored text, made once per item object (items are never changed in place), so a
// write costs the new items' encoding and not the whole history's.
const storedTexts = new WeakMap<ClipboardItem, string>();

function storedText(item: ClipboardItem): string {
  let text = storedTexts.get(item);
  if (text === undefined) {
    text = JSON.stringify(storedForm(item));
    storedTexts.set(item, text);
  }
  return text;
}

/** The positions of the items `fitHistory` keeps, from `among` (every position by default). */
function fittingIndices(items: readonly ClipboardItem[], budget: number, among?: readonly number[]): number[] {
  const kept = (among ?? items.map((_, i) => i)).filter((i) => !isMemoryOnly(items[i]));
  const sizes = kept.map((i) => storedText(items[i]).length + 1);
  let total = sizes.reduce((a, b) => a + b, 64);
  const dropped = new Set<number>();
  for (const pinnedPass of [false, true]) {
    for (let k = kept.length - 1; k >= 0 && total > budget; k--) {
      if (dropped.has(k) || items[kept[k]].pinned !== pinnedPass) continue;
      dropped.add(k);
      total -= sizes[k];
    }
  }
  return dropped.size ? kept.filter((_, k) => !dropped.has(k)) : kept;
}

/**
 * The items to write, newest first, within `budget` characters: memory-only items are left
 * out, then the oldest unpinned items go first, then the oldest pinned ones (the service keeps
 * those). A newer item is never dropped while an older unpinned one is kept.
 */
export function fitHistory(items: readonly ClipboardItem[], budget: number): ClipboardItem[] {
  return fittingIndices(items, budget).map((i) => storedForm(items[i]));
}

/** The stored text of the envelope, equal to JSON.stringify of {"state": {"items": ...}, "version": 0}. */
function envelopeText(items: readonly ClipboardItem[], indices: readonly number[]): string {
  return `{"state":{"items":[${indices.map((i) => storedText(items[i])).join(",")}]},"version":${STORE_VERSION}}`;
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

/** How long a change that adds and removes no item may wait to be written with the next one. */
export const FOLLOW_UP_WRITE_MS = 1000;

const idsOf = (items: readonly ClipboardItem[]) => new Set(items.map((it) => it.id));

/** The list gained or lost an item since `written`: such a change is written at once. */
function addsOrRemoves(written: ReadonlySet<string> | undefined, items: readonly ClipboardItem[]): boolean {
  if (written === undefined || written.size !== items.length) return true;
  return items.some((it) => !written.has(it.id));
}

const flushers = new Set<() => void>();

/** Writes every history change still waiting (the page going away or hidden, tests). */
export function flushHistoryWrites(): void {
  for (const flush of flushers) flush();
}

if (typeof window !== "undefined") {
  window.addEventListener("pagehide", flushHistoryWrites);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") flushHistoryWrites();
  });
}

type Persisted = { items: ClipboardItem[] };

/** What the user is told once per run. */
export interface HistoryNotices {
  /** Items were left out for want of room in local storage (memory-only items carry their own note). */
  trimmed(): void;
  /** A write was not kept for want of room on the disk. */
  diskFull(): void;
}

/** The first wait before a write the disk had no room for is tried again; it doubles up to the most. */
export const DISK_RETRY_FIRST_MS = 2000;
export const DISK_RETRY_MOST_MS = 60_000;

/**
 * The history's storage: the envelope of `envelopeStorage`, written within the budget; a write
 * the storage refuses is retried with fewer of the oldest items until it fits. The items left
 * out are published in `useUnkeptItems`, and `notices.trimmed` is told once per run, the first
 * time an item is left out for want of room. A change that adds or removes an item is written at
 * once, so a copy survives the program being killed right after it; other changes (an item
 * marked synced, upload progress, tags) wait up to FOLLOW_UP_WRITE_MS and go out with the next write.
 *
 * The engine writes the text to disk later and says nothing when the disk is full, so each write
 * is judged by the data folder's room (`room`): by the reading before it, and unless that one is
 * fresh and shows room to spare, by one taken right after it. A write the disk has no room for
 * is held back (or, judged after, counted as lost): the items the disk does not hold are
 * published as unkept, `notices.diskFull` is told once per run, and the latest state is written
 * again at the next write or on a timer with back-off, once the room is there.
 */
export function historyStorage(notices: HistoryNotices, room: DiskRoom = nativeDiskRoom()): PersistStorage<Persisted> {
  const base = envelopeStorage<Persisted>();
  let budget = HISTORY_STORAGE_BUDGET;
  let told = false;
  let toldDisk = false;
  const writtenIds = new Map<string, Set<string>>();
  // Per entry: the ids the disk holds (of its last write known to be kept), its latest state,
  // whether the disk holds an older text, whether the engine holds a text the disk did not keep,
  // and the number of its last write.
  const onDisk = new Map<string, ReadonlySet<string>>();
  const latest = new Map<string, StorageValue<Persisted>>();
  const behind = new Set<string>();
  const handedLost = new Set<string>();
  const writeCount = new Map<string, number>();
  let retryDelay = DISK_RETRY_FIRST_MS;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;

  const itemsOf = (value: StorageValue<Persisted>) => (Array.isArray(value.state.items) ? value.state.items : []);

  /** The disk holds an older text of `name`: its newer items are unkept until there is room. */
  const fallBehind = (name: string, askNow: boolean) => {
    behind.add(name);
    const kept = onDisk.get(name) ?? new Set<string>();
    const all = itemsOf(latest.get(name)!);
    publishUnkept(all, all.filter((it) => kept.has(it.id)));
    if (!toldDisk) {
      toldDisk = true;
      notices.diskFull();
    }
    if (askNow) void room.read().then(catchUp);
    else if (retryTimer === null) {
      retryTimer = setTimeout(() => {
        retryTimer = null;
        retryDelay = Math.min(retryDelay * 2, DISK_RETRY_MOST_MS);
        void room.read().then(catchUp);
      }, retryDelay);
    }
  };

  /** Writes the latest state of every entry the disk is behind on, once a reading shows room. */
  const catchUp = () => {
    for (const name of [...behind]) write(name, latest.get(name)!, false);
  };

  const write = (name: string, value: StorageValue<Persisted>, fromPage: boolean) => {
    latest.set(name, value);
    // Any write, held back or handed, makes the judgement of an earlier one moot.
    const count = (writeCount.get(name) ?? 0) + 1;
    writeCount.set(name, count);
    const all = itemsOf(value);
    // Anything but the items in the state is stored as it is (the text is built from the items' own).
    const onlyItems = Object.keys(value.state).every((k) => k === "items");
    let indices = fittingIndices(all, budget);
    const reading = room.last();
    let text = "";
    for (;;) {
      text = onlyItems
        ? envelopeText(all, indices)
        : JSON.stringify({ state: { ...value.state, items: indices.map((i) => storedForm(all[i])) }, version: STORE_VERSION });
      if (reading !== null && reading.free < bytesNeeded(text.length)) {
        // Not handed to the engine: a new reading decides, at the next write or on the timer.
        fallBehind(name, fromPage);
        return;
      }
      // The engine passes over a text equal to the one it holds, which the disk may not have kept.
      if (handedLost.has(name) && storageAdapter.getItem(name) === text) text += " ";
      if (tryWriteItem(name, text)) break;
      if (indices.length === 0) break; // refused even empty: nothing more to give up
      budget = Math.floor(text.length * 0.75);
      indices = fittingIndices(all, budget, indices);
    }
    const written = indices.map((i) => all[i]);
    const kept = () => {
      onDisk.set(name, idsOf(written));
      behind.delete(name);
      handedLost.delete(name);
      if (behind.size === 0) {
        if (retryTimer !== null) clearTimeout(retryTimer);
        retryTimer = null;
        retryDelay = DISK_RETRY_FIRST_MS;
      }
    };
    const unkept = publishUnkept(all, written);
    if (!told && unkept.some((it) => !isMemoryOnly(it))) {
      told = true;
      notices.trimmed();
    }
    if (isFresh(reading) && reading!.free >= bytesNeeded(text.length) + ROOM_AMPLE_BYTES) kept();
    else {
      const length = text.length;
      void room.read().then((after) => {
        if (writeCount.get(name) !== count) return; // a later write is judged on its own
        if (after === null || after.free >= bytesNeeded(length)) return kept();
        handedLost.add(name);
        fallBehind(name, false);
      });
    }
  };

  const changes = writeOnChange<Persisted>((name, value) => {
    write(name, value, true);
    writtenIds.set(name, idsOf(itemsOf(value)));
  });

  const waiting = new Map<string, StorageValue<Persisted>>();
  let timer: ReturnType<typeof setTimeout> | null = null;
  const flush = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    const all = [...waiting];
    waiting.clear();
    for (const [name, value] of all) changes.setItem(name, value);
  };
  flushers.add(flush);

  return {
    getItem(name) {
      const stored = base.getItem(name) as StorageValue<Persisted> | null;
      if (stored && Array.isArray(stored.state.items))
        onDisk.set(name, new Set(stored.state.items.flatMap((it: unknown) => (isRecord(it) && typeof it.id === "string" ? [it.id] : []))));
      return stored;
    },
    setItem(name, value) {
      waiting.set(name, value);
      const items = Array.isArray(value.state.items) ? value.state.items : [];
      if (addsOrRemoves(writtenIds.get(name), items)) flush();
      else timer ??= setTimeout(flush, FOLLOW_UP_WRITE_MS);
    },
    removeItem(name) {
      waiting.delete(name);
      writtenIds.delete(name);
      for (const held of [onDisk, latest, writeCount]) held.delete(name);
      behind.delete(name);
      handedLost.delete(name);
      changes.forget(name);
      base.removeItem(name);
    },
  };
}
