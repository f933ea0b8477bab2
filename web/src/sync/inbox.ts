// What the service pushes: frames read (large ones in slices, in order) and decoded once, then
// applied to the history and device stores; deliveries opened side by side and applied in the
// order they came, with the checks that keep echoes, redeliveries and strangers out.
import { call } from "../bridge";
import { sendOsNotification } from "../bridge/notify";
import { applyPolicyUpdate, e2eeContext, e2eePolicy } from "../crypto/e2ee";
import { answerSessionKeyRequest, getCryptoManager } from "../crypto/manager";
import type { JsonRecord } from "../lib/record";
import { hashContent, useClipboardStore } from "../stores/clipboard";
import { useDeviceStore } from "../stores/devices";
import { useNotificationStore } from "../stores/notifications";
import { useSettingsStore } from "../stores/settings";
import { ExpiringSet, itemFromDelivery, notificationBody, openDelivery, platformLabel, type Opened } from "./delivery";
import { LARGE_FRAME_CHARS, decodeFrame, parseFrame, type DeliveryFrame, type InboundFrame } from "./frames";
import { beginOpening, deliveryMarkId } from "./openingMarks";

export const ECHO_TTL_MS = 30000;
/** How long a received item waits for a policy not known yet before the strict reading applies. */
export const POLICY_WAIT_MS = 10000;

export interface InboxDeps {
  /** Whether ws is the socket of now and the engine still runs. */
  isCurrent(ws: WebSocket): boolean;
  active(): boolean;
  account(): string | null;
  /** The service acknowledged an item this device sent. */
  acknowledged(id: string): void;
  pong(): void;
  observeLamport(t: number): void;
  /** Writes a reply to the service. */
  send(message: JsonRecord): void;
  track(p: Promise<unknown>): void;
  notifyDecryptFailure(senderDeviceId: string): void;
}

/** Resolves once the account's policy is known, or after `ms`. */
function policyKnown(ms: number): Promise<void> {
  const policy = e2eePolicy();
  if (policy.known) return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      off();
      resolve();
    };
    const timer = setTimeout(done, ms);
    const off = policy.onChange(() => {
      if (policy.known) done();
    });
  });
}

/** True while the account asks for encryption; a policy still unknown after the wait counts as asking. */
async function encryptionRequired(): Promise<boolean> {
  await policyKnown(POLICY_WAIT_MS);
  const policy = e2eePolicy();
  return !policy.known || policy.isE2eeSendEnabledCached();
}

export class Inbox {
  private applyChain: Promise<void> = Promise.resolve();
  /** Frames read in slices, and the frames after them, are handled in the order they came. */
  private readChain: Promise<void> = Promise.resolve();
  private slowReads = 0;
  private recentDeliveries = new ExpiringSet(ECHO_TTL_MS);
  private refusedNotices = new ExpiringSet(ECHO_TTL_MS);
  private notOwnDevices = new ExpiringSet(ECHO_TTL_MS);
  /** Items this device sent a moment ago: the service handing them back is no new item. */
  private echoIds = new ExpiringSet(ECHO_TTL_MS);
  private deviceRefresh: Promise<void> | null = null;

  constructor(private readonly deps: InboxDeps) {}

  /** An item this device is sending now. */
  sent(id: string): void {
    this.echoIds.add(id);
  }

  clear(): void {
    this.echoIds.clear();
    this.recentDeliveries.clear();
    this.refusedNotices.clear();
    this.notOwnDevices.clear();
  }

  /** One frame of the socket ws. */
  receive(ws: WebSocket, data: unknown): void {
    const text = typeof data === "string" ? data : String(data);
    if (this.slowReads === 0 && text.length <= LARGE_FRAME_CHARS) {
      let msg: unknown;
      try {
        msg = JSON.parse(text);
      } catch {
        return;
      }
      const frame = decodeFrame(msg);
      if (frame) this.handle(frame, ws);
      return;
    }
    // A large frame is read in slices; frames behind it wait so nothing overtakes it. It arrived
    // whole, so it is handled even when its socket closes meanwhile: the service will not send
    // it again. Only a change of account or the end of the engine drops it.
    this.slowReads++;
    const account = this.deps.account();
    const parsed = parseFrame(text).catch(() => null);
    const before = this.readChain;
    const handled = (async () => {
      const msg = await parsed;
      await before;
      if (!this.deps.active() || this.deps.account() !== account) return;
      const frame = decodeFrame(msg);
      if (frame) this.handle(frame, ws);
    })().finally(() => {
      this.slowReads--;
    });
    this.readChain = handled.catch(() => undefined);
    this.deps.track(handled);
  }

  private handle(frame: InboundFrame, ws: WebSocket): void {
    const clipboard = useClipboardStore.getState();
    const devices = useDeviceStore.getState();
    switch (frame.type) {
      case "clipboard_delivery":
        this.deps.track(this.handleDelivery(frame));
        break;
      case "delivery_ack":
        this.deps.acknowledged(frame.messageId);
        break;
      case "device_online": {
        const id = frame.deviceId;
        devices.updatePresence(id, true);
        // A device that comes back may be a reinstall under the same id, with new keys.
        if (id !== devices.currentDeviceId) void e2eeContext().checkPeerKeys(id);
        if (frame.lan) devices.setLanInfo(id, { isLan: true, ...frame.lan });
        break;
      }
      case "device_offline":
        devices.updatePresence(frame.deviceId, false);
        break;
      case "clipboard_deleted":
        clipboard.removeItem(frame.itemId);
        break;
      case "clipboard_cleared":
        clipboard.clearLocal();
        break;
      case "upload_status_update":
        if (frame.fileId) clipboard.finalizeUpload(frame.itemId, frame.fileId);
        else if (frame.progress !== null) clipboard.updateUploadProgress(frame.itemId, frame.progress);
        break;
      case "notification_delivery": {
        const n = useNotificationStore.getState();
        void n.fetchUnreadCount();
        void n.fetchNotifications(1);
        break;
      }
      case "policy_update":
        applyPolicyUpdate({ e2ee_mode: frame.e2ee_mode, e2ee_enabled: frame.e2ee_enabled });
        break;
      case "session_key_request":
        this.deps.track(this.answerKeyRequest(frame.identityKey, frame.fromDeviceId));
        break;
      case "session_key_delivery":
        try {
          getCryptoManager().importSessionKey(frame.encryptedSessionKey, frame.identityKey);
        } catch {
          // a key we cannot open or would not accept changes nothing
        }
        break;
      case "pong":
        // The answer to a ping of a socket already replaced says nothing of the new one.
        if (this.deps.isCurrent(ws)) this.deps.pong();
        break;
    }
  }

  private async answerKeyRequest(identityKey: string, fromDeviceId: string | null): Promise<void> {
    const account = this.deps.account();
    const reply = await answerSessionKeyRequest(
      getCryptoManager(),
      { identity_key: identityKey, from_device_id: fromDeviceId },
      {
        ownDeviceId: useDeviceStore.getState().currentDeviceId,
        isOwnAccountDevice: (id) => this.isOwnAccountDevice(id),
      },
    );
    if (this.deps.active() && this.deps.account() === account) this.deps.send({ ...reply });
  }

  private async isAccountSender(id: string | null): Promise<boolean> {
    return id === null || this.isOwnAccountDevice(id);
  }

  /** Another device in this account's list, asking the service again for an id not listed yet. */
  private async isOwnAccountDevice(id: string): Promise<boolean> {
    const listed = () => {
      const s = useDeviceStore.getState();
      return id !== s.currentDeviceId && s.devices.some((d) => d.id === id);
    };
    if (listed()) return true;
    // One reload per unknown id a while: requests naming strangers must not flood the service.
    if (this.notOwnDevices.has(id)) return false;
    if (!this.deviceRefresh) {
      this.deviceRefresh = useDeviceStore
        .getState()
        .loadDevices()
        .catch(() => undefined)
        .finally(() => {
          this.deviceRefresh = null;
        });
    }
    await this.deviceRefresh;
    if (listed()) return true;
    this.notOwnDevices.add(id);
    return false;
  }

  private async openContent(msg: JsonRecord): Promise<Opened | null> {
    try {
      const r = await openDelivery(msg, useDeviceStore.getState().currentDeviceId);
      if (r && "undecryptable" in r) {
        this.deps.notifyDecryptFailure(r.undecryptable);
        return null;
      }
      return r;
    } catch {
      return null;
    }
  }

  private handleDelivery(frame: DeliveryFrame): Promise<void> {
    const settings = useSettingsStore.getState();
    if (settings.lanEnabled && settings.lanOnlyMode) return Promise.resolve();
    const { messageId, sender } = frame;
    if (messageId && this.echoIds.has(messageId)) {
      this.echoIds.delete(messageId);
      return Promise.resolve();
    }
    // This device's own item handed back (a replay, a later echo) is no news, and no failure.
    if (sender !== null && sender === useDeviceStore.getState().currentDeviceId) return Promise.resolve();
    if (frame.lamport !== null) this.deps.observeLamport(frame.lamport);

    // Opened side by side, applied in the order of arrival: the clipboard ends on the newest.
    // A sender must be a device of this account: one removed from it is refused.
    const account = this.deps.account();
    const opening = beginOpening(account, deliveryMarkId(frame.raw));
    if (opening.skip) {
      // It ended the page last time; the service will offer it again, so it stays unopened.
      if (opening.tell) this.deps.notifyDecryptFailure(sender ?? "");
      return Promise.resolve();
    }
    const opened = this.isAccountSender(sender).then((ok) => (ok ? this.openContent(frame.raw) : null));
    const before = this.applyChain;
    const applied = (async () => {
      await before;
      const result = await opened;
      if (!this.deps.active() || this.deps.account() !== account || !result) return;
      await this.applyDelivery(frame, result);
    })().finally(opening.done);
    this.applyChain = applied.catch(() => undefined);
    return applied;
  }

  private async applyDelivery(frame: DeliveryFrame, opened: Opened): Promise<void> {
    const { content } = opened;
    if (!content) return;
    const { messageId, sender } = frame;
    const clipboard = useClipboardStore.getState();
    const hash = hashContent(content);

    if (!opened.verified && (await encryptionRequired())) {
      // Only what opened cryptographically may reach the clipboard: anything else could have
      // been written by the service itself.
      const key = messageId ?? `${sender ?? ""}|${hash}`;
      if (!this.refusedNotices.has(key)) {
        this.refusedNotices.add(key);
        this.deps.notifyDecryptFailure(sender ?? "");
      }
      return;
    }
    if (!this.deps.active()) return;
    if (clipboard.wasRecentlySynced(hash)) return;

    // A redelivery without an id gets a new one each time; the sender and the content tell it.
    const seen = `${sender ?? ""}|${hash}`;
    if (!messageId && this.recentDeliveries.has(seen)) return;
    this.recentDeliveries.add(seen);

    const item = itemFromDelivery(frame.raw, messageId, content, hash);
    // A redelivery of an item already in the history (after a reconnect, say) must not paste
    // old content over what the user copied since, nor announce it again.
    const known = clipboard.items.some((it) => it.id === item.id);
    const { autoPaste, showNotifications } = useSettingsStore.getState();
    // The paste goes out first: the clipboard tool runs while the history is stored. The mark
    // below is set in this same task, before the monitor can report the pasted text back.
    if (!known && autoPaste && item.contentType !== "file" && item.contentType !== "image") {
      void call("set_clipboard", { content }).catch(() => undefined);
    }
    clipboard.addItem(item);
    clipboard.markContentAsSynced(hash);
    if (known) return;

    if (showNotifications) {
      const label = platformLabel(item.sourcePlatform ?? "unknown");
      let body: string;
      if (item.contentType === "image") body = "Image";
      else if (item.contentType === "file") body = item.preview || "File";
      else body = notificationBody(content);
      sendOsNotification(`Clipboard from ${label}`, body);
    }
  }
}
