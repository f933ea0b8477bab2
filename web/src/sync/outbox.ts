// Items waiting to be sealed for the account's other devices. A device whose keys cannot be
// fetched yet (the service unreachable, say) is tried again later, its oldest item first, so it
// gets every item once and in the order they were copied. Only a device the service says has no
// keys, or no longer has, gets nothing for an item. Beside it, the queue of messages for the
// service and the sent items it has not acknowledged yet.
import { HISTORY_LIMIT, RECONNECT_BASE_MS } from "../api/constants";
import { ApiError } from "../api/errors";
import { PeerKeysFetchError } from "../crypto/e2ee";
import type { JsonRecord } from "../lib/record";
import { frameText } from "./frames";

export const SEAL_RETRY_MAX_MS = 60000;

export interface SealJob {
  /** The item's id. */
  id: string;
  /** Devices still to seal for, in list order. */
  recipients: string[];
}

export interface OutboxDeps<J extends SealJob> {
  /** Seals the job's item for one device and sends it; fails when it cannot be sealed. */
  seal(job: J, recipient: string): Promise<void>;
  /** The devices listed now, or null while no list is known. */
  listed(): ReadonlySet<string> | null;
  /** Waits for a check of that device's keys that is running now. */
  settled(recipient: string): Promise<void>;
  /** Lets the page breathe between two seals. */
  between(): Promise<void>;
  /** An item whose every device was served after the service had acknowledged it. */
  acknowledged(id: string): void;
  /** Items dropped by the bound, oldest first: they will not reach the devices they waited for. */
  dropped?(jobs: J[]): void;
  /** A device was served or given up for a job. */
  progressed?(): void;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
  random?: () => number;
}

/** True when no later try can seal for this device: it has no keys, or the service refuses for good. */
export function isLastingSealFailure(e: unknown): boolean {
  if (!(e instanceof PeerKeysFetchError)) return true; // no keys registered, or the seal itself failed
  const cause = e.cause;
  if (!(cause instanceof ApiError)) return false; // no answer at all
  return cause.status >= 400 && cause.status < 500 && ![401, 408, 425, 429].includes(cause.status);
}

export class SealOutbox<J extends SealJob> {
  private jobs: J[] = [];
  /** Devices that failed for now: skipped until the next retry, so later items keep their turn. */
  private blocked = new Set<string>();
  private acks = new Set<string>();
  private running: Promise<void> | null = null;
  private again = false;
  private timer: unknown = null;
  private retries = 0;
  private readonly setTimer: (fn: () => void, ms: number) => unknown;
  private readonly clearTimer: (handle: unknown) => void;

  constructor(private readonly deps: OutboxDeps<J>) {
    this.setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.clearTimer = deps.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  }

  /** Takes an item to seal; the work goes on in the background (see `idle`). */
  add(job: J): void {
    if (job.recipients.length === 0) return;
    this.jobs.push(job);
    // The history keeps no more; an item older than that is gone from this device too.
    const over = this.jobs.length - HISTORY_LIMIT;
    if (over > 0) {
      const gone = this.jobs.splice(0, over);
      for (const j of gone) this.forget(j);
      this.deps.dropped?.(gone);
    }
    this.pump();
  }

  /** The jobs, oldest first, left in place (their recipient lists change as devices are served). */
  pending(): readonly J[] {
    return this.jobs;
  }

  /** Takes out the jobs of these items, wherever they stand; returns them. */
  drop(ids: ReadonlySet<string>): J[] {
    const gone = this.jobs.filter((j) => ids.has(j.id));
    if (gone.length === 0) return gone;
    this.jobs = this.jobs.filter((j) => !ids.has(j.id));
    for (const j of gone) this.forget(j);
    if (this.jobs.length === 0) this.clear(); // no retry left to wait for
    return gone;
  }

  /** Whether the item still waits to be sealed for some device. */
  isWaiting(id: string): boolean {
    return this.jobs.some((j) => j.id === id);
  }

  /** An acknowledgement for an item that still waits: true, and it counts once the item is done. */
  ackWhileWaiting(id: string): boolean {
    if (!this.isWaiting(id)) return false;
    this.acks.add(id);
    return true;
  }

  /** Tries the devices that failed again, now. */
  retry(): void {
    this.blocked.clear();
    this.cancelTimer();
    this.pump();
  }

  /** Runs a pass for what is not blocked. */
  pump(): void {
    if (this.jobs.length === 0) return;
    if (this.running) {
      this.again = true;
      return;
    }
    this.running = this.run();
  }

  /** Resolves when no pass is running. */
  async idle(): Promise<void> {
    while (this.running) await this.running;
  }

  clear(): void {
    this.jobs = [];
    this.blocked.clear();
    this.acks.clear();
    this.cancelTimer();
    this.retries = 0;
  }

  private forget(job: J): void {
    this.acks.delete(job.id);
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.clearTimer(this.timer);
    this.timer = null;
  }

  private async run(): Promise<void> {
    try {
      do {
        this.again = false;
        await this.pass();
      } while (this.again && this.jobs.length > 0);
    } finally {
      this.running = null;
    }
    if (this.jobs.length === 0) this.retries = 0;
    else if (this.blocked.size > 0 && this.timer === null) this.scheduleRetry();
  }

  private scheduleRetry(): void {
    const r = Math.floor((this.deps.random ?? Math.random)() * 1000);
    const delay = Math.min(RECONNECT_BASE_MS * 2 ** Math.min(this.retries, 5) + r, SEAL_RETRY_MAX_MS);
    this.retries++;
    this.timer = this.setTimer(() => {
      this.timer = null;
      this.retry();
    }, delay);
  }

  private async pass(): Promise<void> {
    let turns = 0;
    for (const job of [...this.jobs]) {
      for (const recipient of [...job.recipients]) {
        if (!this.jobs.includes(job)) break; // cleared meanwhile
        const listed = this.deps.listed();
        if (listed && !listed.has(recipient)) {
          this.done(job, recipient); // removed from the account meanwhile
          continue;
        }
        if (this.blocked.has(recipient)) continue;
        if (turns++ > 0) await this.deps.between();
        await this.deps.settled(recipient);
        if (!this.jobs.includes(job)) break;
        try {
          await this.deps.seal(job, recipient);
        } catch (e) {
          if (!isLastingSealFailure(e)) {
            this.blocked.add(recipient);
            continue;
          }
        }
        this.done(job, recipient);
      }
    }
  }

  private done(job: J, recipient: string): void {
    const i = job.recipients.indexOf(recipient);
    if (i >= 0) job.recipients.splice(i, 1);
    this.deps.progressed?.();
    if (job.recipients.length > 0) return;
    this.jobs = this.jobs.filter((j) => j !== job);
    if (this.acks.delete(job.id)) this.deps.acknowledged(job.id);
  }
}

/** Items sent but not acknowledged that are kept for a resend after a reconnect. */
const MAX_UNACKED_ITEMS = 200;
/** Items whose messages are held while no socket is open. */
const MAX_HELD_ITEMS = HISTORY_LIMIT;
/** Sockets the service may close on an item's message before that item is given up. */
export const MAX_REFUSALS = 3;

interface Unacked<T> {
  /** Written and not acknowledged yet, oldest first; the service answers each one in turn. */
  messages: JsonRecord[];
  item?: T;
  /** Sockets that closed on this item, the oldest unacknowledged, with nothing acknowledged after it. */
  refusals: number;
}

/**
 * Messages on their way to the service: held while no socket is open, each with the account it
 * belongs to, and clipboard_sync messages kept after writing until the service acknowledges them.
 */
export class MessageQueue<T = unknown> {
  private queue: { message: JsonRecord; account: string | null; item?: T }[] = [];
  /** clipboard_sync messages written to a socket and not yet acknowledged, by message id. */
  private unacked = new Map<string, Unacked<T>>();
  /** The socket of now acknowledged something since it opened. */
  private progressed = false;

  /**
   * `socket` gives the socket while it is open, else null; `dropped` hears how many items the
   * bound of held items took out, oldest first.
   */
  constructor(
    private readonly socket: () => WebSocket | null,
    private readonly dropped?: (count: number) => void,
  ) {}

  /** `item` is what a clipboard_sync carries, for `pending`. */
  send(message: JsonRecord, account: string | null, item?: T): void {
    const ws = this.socket();
    if (ws) this.write(ws, message, item);
    else {
      this.queue.push({ message, account, item });
      this.bound();
    }
  }

  /**
   * Every clipboard_sync not known to have arrived, with its item, left in place: the
   * unacknowledged ones first (they were written first), then the waiting ones.
   */
  pending(): { message: JsonRecord; item: T }[] {
    const out: { message: JsonRecord; item: T }[] = [];
    for (const { messages, item } of this.unacked.values()) {
      if (item !== undefined) for (const message of messages) out.push({ message, item });
    }
    for (const { message, item } of this.queue) {
      if (item !== undefined && message.type === "clipboard_sync") out.push({ message, item });
    }
    return out;
  }

  /** Writes again what was not acknowledged, then what waited, for the account of now. */
  flush(account: string | null): void {
    const ws = this.socket();
    if (!ws) return;
    this.progressed = false;
    // Same message ids as before, so the service and peers drop what did arrive.
    for (const { messages } of [...this.unacked.values()]) for (const m of messages) ws.send(frameText(m));
    const pending = this.queue.splice(0);
    for (const q of pending) if (q.account === account) this.write(ws, q.message, q.item);
  }

  /**
   * One delivery_ack: the oldest written message of the item has arrived (an item sealed per
   * device has one message per device, each answered). True when nothing of the item is left
   * to arrive, written or held.
   */
  acknowledged(id: string): boolean {
    const held = this.unacked.get(id);
    if (held) {
      this.progressed = true;
      held.messages.shift();
      if (held.messages.length === 0) this.unacked.delete(id);
    }
    return !this.holds(id);
  }

  /** Whether a message of the item is written and unacknowledged, or held for the next socket. */
  holds(id: string): boolean {
    return this.unacked.has(id) || this.queue.some(({ message }) => message.type === "clipboard_sync" && message.message_id === id);
  }

  /**
   * The service closed the socket. With nothing acknowledged since it opened, the oldest message
   * not acknowledged is the likeliest cause (the service reads in order); after MAX_REFUSALS such
   * closes its item is given up, so the items behind it can go. Returns the item given up.
   */
  closed(): { id: string; item?: T } | null {
    const progressed = this.progressed;
    this.progressed = false;
    if (progressed) return null;
    const head = this.unacked.entries().next();
    if (head.done) return null;
    const [id, entry] = head.value;
    if (++entry.refusals < MAX_REFUSALS) return null;
    this.drop(new Set([id]));
    return { id, item: entry.item };
  }

  /** Forgets the clipboard_sync messages of these items: neither written later nor written again. */
  drop(ids: ReadonlySet<string>): void {
    for (const id of ids) this.unacked.delete(id);
    this.queue = this.queue.filter(({ message }) => !(message.type === "clipboard_sync" && ids.has(message.message_id as string)));
  }

  /** The user record arrived for the session that queued the messages: they are that account's. */
  adopt(account: string | null): void {
    for (const q of this.queue) q.account = account;
  }

  clear(): void {
    this.queue = [];
    this.unacked.clear();
    this.progressed = false;
  }

  /** The history keeps no more items than this: while no socket is open, the oldest ones go. */
  private bound(): void {
    if (this.queue.length <= MAX_HELD_ITEMS) return; // fewer messages than that hold fewer items
    const ids = [...new Set(this.queue.filter((q) => q.message.type === "clipboard_sync").map((q) => q.message.message_id))];
    if (ids.length <= MAX_HELD_ITEMS) return;
    const gone = new Set(ids.slice(0, ids.length - MAX_HELD_ITEMS));
    this.queue = this.queue.filter((q) => !(q.message.type === "clipboard_sync" && gone.has(q.message.message_id)));
    this.dropped?.(gone.size);
  }

  private write(ws: WebSocket, message: JsonRecord, item?: T): void {
    ws.send(frameText(message));
    if (message.type !== "clipboard_sync" || typeof message.message_id !== "string") return;
    // Kept until delivery_ack: a write just before a close may never have arrived.
    const held = this.unacked.get(message.message_id);
    if (held) held.messages.push(message);
    else {
      if (this.unacked.size >= MAX_UNACKED_ITEMS) this.unacked.delete(this.unacked.keys().next().value!);
      this.unacked.set(message.message_id, { messages: [message], item, refusals: 0 });
    }
  }
}
