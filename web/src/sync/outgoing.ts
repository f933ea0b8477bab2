// Items on their way out: to the LAN peers at once, to the service once the account's policy
// (and, to seal, its device list) is known, sealed per device or under the group key, with the
// Lamport clock that orders them.
import { LAN_SENDER_NAME, LAN_SENDER_PLATFORM } from "../api/constants";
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
import { base64Decode, utf8Encode } from "../crypto/primitives";
import type { JsonRecord } from "../lib/record";
import { yieldToPage } from "../lib/yield";
import { useClipboardStore, type ClipboardItem } from "../stores/clipboard";
import { lanPeers, useDeviceStore } from "../stores/devices";
import { useSettingsStore } from "../stores/settings";
import type { Missing } from "./askAgain";
import { PLAINTEXT_SESSION } from "./delivery";
import { bytesJson } from "./frames";
import { MessageQueue, SealOutbox, type SealJob } from "./outbox";

export const SOURCE_PLATFORM = "linux";

interface ItemSeal extends SealJob {
  item: ClipboardItem;
  own: string;
  bytes: Uint8Array;
  lamport: number;
  account: string | null;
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
  private readonly queue: MessageQueue;
  /** Items that wait for the account's policy (and, to seal, its device list) before they are built. */
  private waitingForPolicy: ClipboardItem[] = [];
  /** A device-list load of this engine has finished without error. */
  private devicesLoaded = false;
  private lamport = 0;
  private readonly seals: SealOutbox<ItemSeal>;

  constructor(private readonly deps: OutgoingDeps) {
    this.queue = new MessageQueue(deps.socket);
    this.seals = new SealOutbox<ItemSeal>({
      seal: (job, recipient) => this.sealFor(job, recipient),
      listed: () => {
        const { devices } = useDeviceStore.getState();
        return devices.length > 0 ? new Set(devices.map((d) => d.id)) : null;
      },
      settled: (recipient) => e2eeContext().peerKeysSettled(recipient),
      between: yieldToPage,
      acknowledged: (id) => useClipboardStore.getState().markSynced(id),
      random: deps.random,
    });
  }

  /** Writes a message now, or keeps it for the next socket of the same account. */
  send(message: JsonRecord): void {
    this.queue.send(message, this.deps.account());
  }

  /** A socket opened: what waited goes out, and items whose keys could not be fetched are sealed now. */
  connected(): void {
    this.queue.flush(this.deps.account());
    this.seals.retry();
  }

  /** A device-list load ended; `ok` when it brought a list. */
  devicesLoadEnded(ok: boolean): void {
    if (ok) this.devicesLoaded = true;
    this.buildWaitingItems();
    this.seals.pump(); // a device removed meanwhile is no longer waited for
  }

  /** Resolves when no seal pass is running. */
  idle(): Promise<void> {
    return this.seals.idle();
  }

  acknowledged(id: string): void {
    this.queue.acknowledged(id);
    // The service has it, but a device it waits for has not got it yet: not synced.
    if (!this.seals.ackWhileWaiting(id)) useClipboardStore.getState().markSynced(id);
  }

  adopt(account: string | null): void {
    this.queue.adopt(account);
  }

  /** Drops everything of the account that was signed in. */
  forget(): void {
    this.devicesLoaded = false;
    this.queue.clear();
    this.waitingForPolicy = [];
    this.seals.clear();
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
    if (!this.readyToBuild()) {
      this.waitingForPolicy.push(item);
      this.deps.waiting();
      return;
    }
    this.buildItem(item);
  }

  /**
   * Built under a guess, an item could go out in a form the account forbids: the policy must be
   * known, and when it asks for sealing, so must the devices to seal for (the list is not kept
   * across restarts; a loaded list always holds this device).
   */
  private readyToBuild(): boolean {
    const policy = e2eePolicy();
    if (!policy.known) return false;
    if (!policy.isE2eeSendEnabledCached()) return true;
    return this.devicesLoaded || useDeviceStore.getState().devices.length > 0;
  }

  /** What the items waiting to be built still need from the service, or null. */
  waitingFor(): Missing | null {
    if (this.waitingForPolicy.length === 0 || this.readyToBuild()) return null;
    return e2eePolicy().known ? "devices" : "policy";
  }

  buildWaitingItems(): void {
    if (!this.deps.active() || this.waitingForPolicy.length === 0 || !this.readyToBuild()) return;
    for (const item of this.waitingForPolicy.splice(0)) this.buildItem(item);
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
        const account = this.deps.account();
        this.seals.add({ id: item.id, recipients, item, own, bytes, lamport: this.nextLamport(), account });
        return;
      }
    }
    this.deps.track(this.sendGroup(item));
  }

  private current(account: string | null): boolean {
    return this.deps.active() && this.deps.account() === account;
  }

  /** One item for one device; a failure is the outbox's to judge, never a plaintext fallback. */
  private async sealFor(job: ItemSeal, recipient: string): Promise<void> {
    if (!this.current(job.account)) return;
    const message = await sealedMessage(await getSessionManager(job.own), job.item, recipient, job.bytes, job.lamport);
    if (this.current(job.account)) this.send(message);
  }

  private async sendGroup(item: ClipboardItem): Promise<void> {
    let encrypted: Uint8Array;
    let sessionId: string;
    let index: number;
    try {
      const out = getCryptoManager().encryptClipboard(item.content);
      encrypted = base64Decode(out.encryptedContent);
      sessionId = out.sessionId;
      index = out.messageIndex;
    } catch {
      // Unencrypted only while the account allows it.
      if (isE2eeSendEnabledCached()) return;
      encrypted = utf8Encode(item.content);
      sessionId = PLAINTEXT_SESSION;
      index = 0;
    }
    const lamport = this.nextLamport();
    const account = this.deps.account();
    const content = await bytesJson(encrypted);
    if (!this.current(account)) return;
    this.send({
      type: "clipboard_sync",
      message_id: item.id,
      encrypted_content: content,
      session_id: sessionId,
      message_index: index,
      content_type: item.contentType,
      lamport_ts: lamport,
      source_platform: SOURCE_PLATFORM,
      target_devices: null,
      source_app: null,
    });
  }
}
