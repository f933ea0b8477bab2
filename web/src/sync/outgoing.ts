// Items on their way out: to the LAN peers at once, to the service once the account's policy
// (and, to seal, its device list) is known, sealed per device or under the group key, with the
// Lamport clock that orders them.
import { HISTORY_LIMIT, LAN_SENDER_NAME, LAN_SENDER_PLATFORM } from "../api/constants";
import { call } from "../bridge";
import {
  e2eeContext,
  e2eePolicy,
  getSessionManager,
  isE2eeSendEnabledCached,
  toByteArray,
  type SessionManager,
} from "../crypto/e2ee";
import { getCryptoManager } from "../crypto/manager";
import { utf8Encode } from "../crypto/primitives";
import type { JsonRecord } from "../lib/record";
import { yieldToPage } from "../lib/yield";
import { useClipboardStore, type ClipboardItem } from "../stores/clipboard";
import { flushHistoryWrites, isMemoryOnly } from "../stores/historyStorage";
import { lanPeers, useDeviceStore } from "../stores/devices";
import { useSettingsStore } from "../stores/settings";
import type { Missing } from "./askAgain";
import { PLAINTEXT_SESSION } from "./delivery";
import { bytesJson } from "./frames";
import { MAX_REFUSALS, MessageQueue, SealOutbox, type SealJob } from "./outbox";
import { UnsentNotice } from "./unsent";
import { readWaitingRecord, WaitingWriter, type WaitingRecord, type WaitingRef } from "./waitingRecord";

export const SOURCE_PLATFORM = "linux";

/** Accounts whose waiting items are held while another account (or nobody) is signed in. */
const MAX_PARKED_ACCOUNTS = 8;

/**
 * An item that has not gone for sure. Sealed before, it is `owed` to the devices that did not
 * get it, under its Lamport value; otherwise it is built afresh under the account's policy.
 */
interface Waiting {
  item: ClipboardItem;
  owed?: { recipients: string[]; lamport: number };
}

interface ItemSeal extends SealJob {
  item: ClipboardItem;
  own: string;
  bytes: Uint8Array;
  lamport: number;
  /** The account session the seal was taken in (see `generation`). */
  generation: number;
  /** The item was deleted: a seal under way is not sent. */
  deleted?: true;
}

/** The clipboard_sync of one item for one recipient; byte fields already written as JSON. */
export async function sealedMessage(
  manager: SessionManager,
  item: Pick<ClipboardItem, "id" | "contentType">,
  recipient: string,
  bytes: Uint8Array,
  lamport: number,
): Promise<JsonRecord> {
  const sealed = await manager.encryptFor(recipient, item.contentType, bytes);
  return {
    type: "clipboard_sync",
    message_id: item.id,
    encrypted_content: await bytesJson(sealed.encrypted_content),
    session_id: sealed.session_id,
    message_index: sealed.message_index,
    content_type: item.contentType,
    lamport_ts: lamport,
    source_platform: SOURCE_PLATFORM,
    target_devices: [recipient],
    source_app: null,
    signature: toByteArray(sealed.signature),
    sender_ephemeral_pub: toByteArray(sealed.sender_ephemeral_pub),
  };
}

export interface OutgoingDeps {
  /** The socket while it is open, else null. */
  socket(): WebSocket | null;
  active(): boolean;
  /** The account of now (see the engine's followAccount). */
  account(): string | null;
  /** Brings the account up to date before an item is taken. */
  followAccount(): void;
  /** Counts background work for whenIdle. */
  track(p: Promise<unknown>): void;
  /** An item started waiting for the policy or the device list. */
  waiting(): void;
  random: () => number;
}

export class Outgoing {
  private readonly queue: MessageQueue<ClipboardItem>;
  /** Items that wait for the account's policy (and, to seal, its device list) before they are built. */
  private waiting: Waiting[] = [];
  /** What waited for each account that signed out, oldest first, until it signs in again. */
  private parked = new Map<string, Waiting[]>();
  private lamport = 0;
  /** Bumped at every change of account: work begun before it sends nothing. */
  private generation = 0;
  /** Items being encrypted under the group session, until their message is queued or written. */
  private building = new Map<string, ClipboardItem>();
  /**
   * Group messages go out in the order of their index: a device that has opened one cannot open
   * an earlier one. Each is sealed and written as JSON as soon as it is taken; only the sending
   * waits for the ones before it.
   */
  private groupTail: Promise<void> = Promise.resolve();
  private readonly seals: SealOutbox<ItemSeal>;
  private readonly unsent = new UnsentNotice(HISTORY_LIMIT);
  /** Keeps what waits across a restart. */
  private readonly writer = new WaitingWriter(() => this.record());

  constructor(private readonly deps: OutgoingDeps) {
    this.queue = new MessageQueue(deps.socket, (count) => {
      this.unsent.overflow(count);
      this.writer.changed();
    });
    this.seals = new SealOutbox<ItemSeal>({
      seal: (job, recipient) => this.sealFor(job, recipient),
      listed: () => {
        const { devices } = useDeviceStore.getState();
        return devices.length > 0 ? new Set(devices.map((d) => d.id)) : null;
      },
      settled: (recipient) => e2eeContext().peerKeysSettled(recipient),
      between: yieldToPage,
      // Served every device: synced once the last of its messages is acknowledged too.
      acknowledged: (id) => {
        if (!this.queue.holds(id)) this.synced(id);
      },
      dropped: (jobs) => this.unsent.overflow(jobs.length),
      progressed: () => this.writer.changed(),
      random: deps.random,
    });
    this.restore();
  }

  /** Writes a message now, or keeps it for the next socket of the same account. */
  send(message: JsonRecord, item?: ClipboardItem): void {
    this.queue.send(message, this.deps.account(), item);
  }

  /** A socket opened: what waited goes out, and items whose keys could not be fetched are sealed now. */
  connected(): void {
    this.queue.flush(this.deps.account());
    this.seals.retry();
  }

  /** A device-list load ended (the list it brought, if any, is in the device store). */
  devicesLoadEnded(): void {
    this.buildWaitingItems();
    this.seals.pump(); // a device removed meanwhile is no longer waited for
  }

  /** Resolves when no seal pass is running. */
  idle(): Promise<void> {
    return this.seals.idle();
  }

  /** One delivery_ack. The record changes with it at once: a restart must not send it again. */
  acknowledged(id: string): void {
    const arrived = this.queue.acknowledged(id);
    // The service has it, but a device it waits for has not got it yet: not synced.
    if (!this.seals.ackWhileWaiting(id) && arrived) this.synced(id);
    else this.writeRecordNow();
  }

  /**
   * The item reached the service for every device it goes to. Its synced mark and the record
   * without it are written now, in this task, the mark first: a kill between the two leaves a
   * synced item that the record still names, and a restart passes over synced items.
   */
  private synced(id: string): void {
    useClipboardStore.getState().markSynced(id);
    flushHistoryWrites();
    this.writeRecordNow();
  }

  private writeRecordNow(): void {
    this.writer.changed();
    this.writer.flush();
  }

  /**
   * The service closed the socket. An item it closed on again and again is given up: marked
   * failed on its row and told, so the items behind it can go.
   */
  socketClosed(): void {
    const given = this.queue.closed();
    if (!given) return;
    for (const job of this.seals.drop(new Set([given.id]))) job.deleted = true;
    console.warn(`[sync] the service refused item ${given.id} ${MAX_REFUSALS} times; given up`);
    useClipboardStore.getState().markFailed(given.id);
    flushHistoryWrites();
    this.unsent.refused(1);
    this.writeRecordNow();
  }

  /**
   * Items deleted from the history never leave after that, for any account: whatever of them
   * waits is forgotten, and so is its reference in the record. A message already written
   * cannot be called back.
   */
  deleted(ids: ReadonlySet<string>): void {
    const keep = (w: Waiting) => !ids.has(w.item.id);
    this.waiting = this.waiting.filter(keep);
    for (const [account, waiting] of [...this.parked]) {
      const left = waiting.filter(keep);
      if (left.length === 0) this.parked.delete(account);
      else if (left.length < waiting.length) this.parked.set(account, left);
    }
    this.queue.drop(ids);
    for (const job of this.seals.drop(ids)) job.deleted = true;
    for (const id of ids) this.building.delete(id);
    // At once: a kill must not leave a reference to an item that is gone.
    this.writer.changed();
    this.writer.flush();
  }

  /** The session's user record arrived: what it made is that account's, after what waited for it before. */
  adopt(account: string | null): void {
    this.queue.adopt(account);
    const back = this.unpark(account);
    if (back) {
      this.waiting = [...back, ...this.waiting];
      this.buildWaitingItems();
    }
    this.writer.changed();
  }

  /**
   * Another account, or nobody, is signed in now. What waited belongs to the account that made
   * it: it is held for that account and goes out, once and in order, when it signs in again;
   * never on another account's socket. Items of a session that named no account cannot be
   * told apart from another account's: they are dropped, and the user is told.
   */
  switchAccount(from: string | null, to: string | null): void {
    this.generation++;
    const waiting = this.takeWaiting();
    if (waiting.length > 0) {
      if (from) this.park(from, waiting);
      else this.unsent.notSent(waiting.length);
    }
    const back = this.unpark(to);
    if (back) {
      this.waiting = back;
      this.buildWaitingItems();
    }
    this.writer.changed();
  }

  private unpark(account: string | null): Waiting[] | undefined {
    const back = account ? this.parked.get(account) : undefined;
    if (back) this.parked.delete(account!);
    return back;
  }

  /** Drops everything from memory: the engine ends. What waits stays written down for the next start. */
  forget(): void {
    this.writer.dispose();
    this.generation++;
    this.building.clear();
    this.queue.clear();
    this.waiting = [];
    this.parked.clear();
    this.seals.clear();
    this.unsent.dispose();
  }

  private park(account: string, waiting: Waiting[]): void {
    this.parked.delete(account); // the newest account last, for the bound below
    const over = waiting.length - HISTORY_LIMIT;
    if (over > 0) this.unsent.overflow(waiting.splice(0, over).length);
    this.parked.set(account, waiting);
    while (this.parked.size > MAX_PARKED_ACCOUNTS) {
      const [oldest, items] = this.parked.entries().next().value!;
      this.parked.delete(oldest);
      this.unsent.notSent(items.length);
    }
  }

  /**
   * What the last run left waiting, each account's items back from the history by id. An item
   * gone from the history was deleted or dropped by its bound and is not sent; one that was too
   * large to be kept is lost, and the user is told.
   */
  private restore(): void {
    const items = new Map(useClipboardStore.getState().items.map((it) => [it.id, it]));
    let lost = 0;
    for (const [account, refs] of readWaitingRecord()) {
      const back: Waiting[] = [];
      for (const ref of refs) {
        this.lamport = Math.max(this.lamport, ref.lamport);
        const item = items.get(ref.id);
        if (!item) lost += ref.memoryOnly ? 1 : 0;
        else if ((!item.synced || ref.uploaded) && !item.sendFailed) back.push(ref.owed ? { item, owed: { recipients: ref.owed, lamport: ref.lamport } } : { item });
      }
      if (back.length > 0) this.parked.set(account, back);
    }
    if (lost > 0) {
      this.unsent.notSent(lost);
      this.writer.changed(); // told once: the next record no longer holds them
    }
  }

  /** What waits, per account, as references for the next start; a session of no known account keeps nothing. */
  private record(): WaitingRecord {
    const ref = ({ item, owed }: Waiting): WaitingRef => {
      const r: WaitingRef = owed ? { id: item.id, lamport: owed.lamport, owed: [...owed.recipients] } : { id: item.id, lamport: 0, owed: null };
      if (isMemoryOnly(item)) r.memoryOnly = true;
      if (item.synced) r.uploaded = true;
      return r;
    };
    const out: WaitingRecord = [...this.parked].map(([account, waiting]) => [account, waiting.map(ref)]);
    const account = this.deps.account();
    if (account) out.push([account, this.pendingWaiting().map(ref)]);
    return out;
  }

  /** Everything of the signed-in account that has not gone for sure, taken out (see `pendingWaiting`). */
  private takeWaiting(): Waiting[] {
    const out = this.pendingWaiting();
    this.queue.clear();
    this.seals.clear();
    this.building.clear();
    this.waiting = [];
    return out;
  }

  /**
   * Everything of the signed-in account that has not gone for sure, oldest first: messages
   * written but not acknowledged and messages queued become the devices their items are still
   * owed to, as do the seals still to make; items not built yet stay as they are.
   */
  private pendingWaiting(): Waiting[] {
    const built = new Map<string, { item: ClipboardItem; lamport: number; recipients: string[] | null }>();
    const note = (item: ClipboardItem, lamport: number, recipients: readonly unknown[] | null) => {
      let entry = built.get(item.id);
      if (!entry) {
        entry = { item, lamport, recipients: recipients ? [] : null };
        built.set(item.id, entry);
      }
      if (!recipients || !entry.recipients) return;
      for (const r of recipients) if (typeof r === "string" && !entry.recipients.includes(r)) entry.recipients.push(r);
    };
    for (const { message, item } of this.queue.pending()) {
      const lamport = typeof message.lamport_ts === "number" ? message.lamport_ts : 0;
      note(item, lamport, Array.isArray(message.target_devices) ? message.target_devices : null);
    }
    for (const job of this.seals.pending()) note(job.item, job.lamport, job.recipients);
    for (const item of this.building.values()) note(item, Infinity, null);
    const out: Waiting[] = [...built.values()]
      .sort((a, b) => a.lamport - b.lamport)
      .map(({ item, lamport, recipients }) => (recipients ? { item, owed: { recipients, lamport } } : { item }));
    out.push(...this.waiting);
    return out;
  }

  observeLamport(t: number): void {
    this.lamport = Math.max(this.lamport, t) + 1;
  }

  /** Sends one history item to the LAN peers and the service. */
  sendItem(item: ClipboardItem): void {
    const settings = useSettingsStore.getState();
    const devices = useDeviceStore.getState();
    if (settings.lanEnabled) {
      for (const peer of lanPeers(devices)) {
        void call("lan_send_clip", {
          url: peer.clipUrl,
          content: item.content,
          contentType: item.contentType,
          senderId: devices.currentDeviceId ?? "unknown",
          senderName: LAN_SENDER_NAME,
          senderPlatform: LAN_SENDER_PLATFORM,
        }).catch(() => undefined);
      }
    }
    if (settings.lanEnabled && settings.lanOnlyMode) return;

    this.deps.followAccount();
    if (this.deps.account() === null) return; // signed out: nothing may wait for the next account
    this.waiting.push({ item });
    // The history keeps no more; an item older than that is gone from this device too.
    const over = this.waiting.length - HISTORY_LIMIT;
    if (over > 0) this.unsent.overflow(this.waiting.splice(0, over).length);
    this.buildWaitingItems();
    if (this.waiting.length > 0) this.deps.waiting();
    // Written down before anything could acknowledge it, with the history it comes back from.
    flushHistoryWrites();
    this.writeRecordNow();
  }

  /**
   * Built under a guess, an item could go out in a form the account forbids: the policy must be
   * known, and when it asks for sealing, so must the devices to seal for. Only the signed-in
   * account's own list will do, and that always holds this device: the list is not kept across
   * restarts, and the one of an account signed out before is gone.
   */
  private readyToBuild(): boolean {
    const policy = e2eePolicy();
    if (!policy.known) return false;
    if (!policy.isE2eeSendEnabledCached()) return true;
    const { devices, currentDeviceId } = useDeviceStore.getState();
    return currentDeviceId !== null && devices.some((d) => d.id === currentDeviceId);
  }

  /** What the items waiting to be built still need from the service, or null. */
  waitingFor(): Missing | null {
    if (this.waiting.length === 0 || this.readyToBuild()) return null;
    return e2eePolicy().known ? "devices" : "policy";
  }

  buildWaitingItems(): void {
    if (!this.deps.active() || this.waiting.length === 0) return;
    this.deps.followAccount(); // a sign-out seen here first takes the items away before they are built
    if (this.deps.account() === null || !this.readyToBuild()) return;
    for (const w of this.waiting.splice(0)) {
      if (w.owed) this.resume(w.item, w.owed.recipients, w.owed.lamport);
      else this.buildItem(w.item);
    }
    this.writer.changed();
  }

  /** An item sealed before for some devices: the ones of them still listed get it now. */
  private resume(item: ClipboardItem, owed: string[], lamport: number): void {
    const devices = useDeviceStore.getState();
    const own = devices.currentDeviceId;
    if (!own || !isE2eeSendEnabledCached()) {
      this.buildItem(item); // the account no longer seals: the form is decided afresh
      return;
    }
    const listed = new Set(devices.devices.map((d) => d.id));
    const recipients = owed.filter((id) => id !== own && listed.has(id));
    const generation = this.generation;
    this.seals.add({ id: item.id, recipients, item, own, bytes: utf8Encode(item.content), lamport, generation });
  }

  private nextLamport(): number {
    return ++this.lamport;
  }

  private buildItem(item: ClipboardItem): void {
    const devices = useDeviceStore.getState();
    const own = devices.currentDeviceId;
    if (own && isE2eeSendEnabledCached()) {
      const recipients = devices.devices.map((d) => d.id).filter((id) => id && id !== own);
      if (recipients.length > 0) {
        const bytes = utf8Encode(item.content);
        const generation = this.generation;
        this.seals.add({ id: item.id, recipients, item, own, bytes, lamport: this.nextLamport(), generation });
        return;
      }
    }
    this.deps.track(this.sendGroup(item));
  }

  private current(generation: number): boolean {
    return this.deps.active() && this.generation === generation;
  }

  /** One item for one device; a failure is the outbox's to judge, never a plaintext fallback. */
  private async sealFor(job: ItemSeal, recipient: string): Promise<void> {
    if (!this.current(job.generation) || job.deleted) return;
    const message = await sealedMessage(await getSessionManager(job.own), job.item, recipient, job.bytes, job.lamport);
    if (this.current(job.generation) && !job.deleted) this.send(message, job.item);
  }

  private sendGroup(item: ClipboardItem): Promise<void> {
    let encrypted: Promise<Uint8Array>;
    let sessionId: string;
    let index: number;
    try {
      const out = getCryptoManager().sealClipboard(item.content);
      encrypted = out.encrypted;
      sessionId = out.sessionId;
      index = out.messageIndex;
    } catch {
      // Unencrypted only while the account allows it.
      if (isE2eeSendEnabledCached()) return Promise.resolve();
      encrypted = Promise.resolve(utf8Encode(item.content));
      sessionId = PLAINTEXT_SESSION;
      index = 0;
    }
    const lamport = this.nextLamport();
    const generation = this.generation;
    this.building.set(item.id, item);
    const content = encrypted.then((bytes) => bytesJson(bytes));
    const sent = this.groupTail.then(async () => {
      let written: Awaited<ReturnType<typeof bytesJson>> | null = null;
      let deleted = false;
      try {
        written = await content;
      } catch (e) {
        // not sent: the item stays unsynced in the history
        console.warn(`[sync] item ${item.id} could not be sealed: ${e instanceof Error ? e.message : String(e)}`);
      } finally {
        deleted = !this.building.has(item.id); // taken out meanwhile by a deletion
        if (this.current(generation)) this.building.delete(item.id);
      }
      if (!written || !this.current(generation) || deleted) return;
      this.send(
        {
          type: "clipboard_sync",
          message_id: item.id,
          encrypted_content: written,
          session_id: sessionId,
          message_index: index,
          content_type: item.contentType,
          lamport_ts: lamport,
          source_platform: SOURCE_PLATFORM,
          target_devices: null,
          source_app: null,
        },
        item,
      );
    });
    this.groupTail = sent.catch(() => undefined);
    return sent;
  }
}
