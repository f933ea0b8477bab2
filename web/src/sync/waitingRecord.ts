// What waits to go to the service, written down per account so that a restart does not lose it:
// references only (the item's id, the devices it is still owed to, its Lamport value), never its
// content or any key. The content comes back from the persisted history by id.
import { HISTORY_LIMIT } from "../api/constants";
import { storageAdapter, tryWriteItem } from "../api/storage";
import { isRecord } from "../lib/record";

const KEY = "nembrook.sync.waiting";
const VERSION = 1;
/** As many accounts as are held in memory. */
export const MAX_RECORDED_ACCOUNTS = 8;
/** More devices than an account can list are not believed. */
const MAX_OWED = 256;
const MAX_ID_LENGTH = 256;
/** Changes closer together than this are written once: a kill within it loses what waited that long. */
export const WAITING_WRITE_DELAY_MS = 250;

export interface WaitingRef {
  id: string;
  lamport: number;
  /** The devices still owed it, or null: built afresh under the account's policy. */
  owed: string[] | null;
  /** Its content is too large for the history's storage: it cannot come back after a restart. */
  memoryOnly?: true;
  /**
   * It was marked synced before it went (an uploaded file, whose reference goes after): a
   * restart sends it all the same. Any other item marked synced has gone.
   */
  uploaded?: true;
}

/** Oldest account first; each list oldest item first. */
export type WaitingRecord = [account: string, refs: WaitingRef[]][];

const isId = (v: unknown): v is string => typeof v === "string" && v.length > 0 && v.length <= MAX_ID_LENGTH;

function refOf(v: unknown): WaitingRef | null {
  if (!isRecord(v) || !isId(v.id)) return null;
  const { lamport, owed } = v;
  if (typeof lamport !== "number" || !Number.isSafeInteger(lamport) || lamport < 0) return null;
  if (owed !== null && !(Array.isArray(owed) && owed.length <= MAX_OWED && owed.every(isId))) return null;
  const ref: WaitingRef = { id: v.id, lamport, owed: owed === null ? null : [...owed] };
  if (v.memoryOnly === true) ref.memoryOnly = true;
  if (v.uploaded === true) ref.uploaded = true;
  return ref;
}

/** The stored record, checked: a bad account or item is skipped, a bad record reads as empty. */
export function readWaitingRecord(): WaitingRecord {
  const text = storageAdapter.getItem(KEY);
  if (typeof text !== "string") return [];
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return [];
  }
  if (!isRecord(raw) || raw.version !== VERSION || !Array.isArray(raw.accounts)) return [];
  const out: WaitingRecord = [];
  for (const entry of raw.accounts.slice(-MAX_RECORDED_ACCOUNTS)) {
    if (!isRecord(entry) || !isId(entry.account) || !Array.isArray(entry.items)) continue;
    if (out.some(([a]) => a === entry.account)) continue;
    const refs = new Map<string, WaitingRef>();
    for (const r of entry.items.slice(-HISTORY_LIMIT)) {
      const ref = refOf(r);
      if (ref && !refs.has(ref.id)) refs.set(ref.id, ref);
    }
    if (refs.size > 0) out.push([entry.account, [...refs.values()]]);
  }
  return out;
}

function writeWaitingRecord(record: WaitingRecord): void {
  const accounts = record
    .filter(([account, refs]) => isId(account) && refs.length > 0)
    .slice(-MAX_RECORDED_ACCOUNTS)
    .map(([account, refs]) => ({ account, items: refs.slice(-HISTORY_LIMIT) }));
  if (accounts.length === 0) storageAdapter.removeItem(KEY);
  else tryWriteItem(KEY, JSON.stringify({ version: VERSION, accounts }));
}

/**
 * Writes what `snapshot` gives at most once per delay after a change, and at once when the page
 * is hidden or the writer is flushed.
 */
export class WaitingWriter {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private stopped = false;
  private readonly onHide = () => this.flush();

  constructor(private readonly snapshot: () => WaitingRecord) {
    if (typeof window !== "undefined") window.addEventListener("pagehide", this.onHide);
  }

  /** The waiting set changed. The first change of a burst sets the time, so a burst cannot put the write off. */
  changed(): void {
    // Work that ends after the engine did must not write its emptied memory over the record.
    if (!this.stopped && this.timer === null) this.timer = setTimeout(() => this.flush(), WAITING_WRITE_DELAY_MS);
  }

  /** Writes now if anything changed since the last write. */
  flush(): void {
    if (this.timer === null) return;
    clearTimeout(this.timer);
    this.timer = null;
    writeWaitingRecord(this.snapshot());
  }

  /** Writes what is pending, then stops. */
  dispose(): void {
    this.flush();
    this.stopped = true;
    if (typeof window !== "undefined") window.removeEventListener("pagehide", this.onHide);
  }
}
