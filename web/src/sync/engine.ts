// The sync connection: one WebSocket to the service for the signed-in user and this device.
// It sends new history items (and fans them out to LAN peers), and turns what the service
// pushes into changes of the history and device stores, clipboard writes and notifications.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import { api } from "../api/client";
import { PING_INTERVAL_MS, RECONNECT_BASE_MS } from "../api/constants";
import { Env } from "../api/env";
import { isTokenExpiring } from "../api/tokens";
import {
  applyPolicyUpdate,
  e2eeContext,
  e2eePolicy,
  getSessionManager,
  isE2eeSendEnabledCached,
  refreshE2eeMode,
  selectE2eeAccount,
  toByteArray,
  type SessionManager,
} from "../crypto/e2ee";
import { answerSessionKeyRequest, getCryptoManager } from "../crypto/manager";
import { base64Decode, utf8Encode } from "../crypto/primitives";
import { useAuthStore } from "../stores/auth";
import { hashContent, useClipboardStore, type ClipboardItem } from "../stores/clipboard";
import { DEFAULT_LAN_PORT, deviceIdOf, lanPeers, useDeviceStore } from "../stores/devices";
import { useNotificationStore } from "../stores/notifications";
import { useSettingsStore } from "../stores/settings";
import { wireCryptoTransport } from "./bootstrap";
import { LARGE_FRAME_CHARS, bytesJson, frameText, parseFrame, yieldToPage } from "./frames";
import { sendOsNotification } from "./notify";
import {
  ExpiringSet,
  PLAINTEXT_SESSION,
  itemFromDelivery,
  notificationBody,
  openDelivery,
  platformLabel,
  type Opened,
} from "./delivery";
import { isRecord, first } from "../lib/record";
import { SealOutbox, type SealJob } from "./outbox";
import { beginOpening, deliveryMarkId } from "./openingMarks";

export { sendOsNotification, platformLabel, notificationBody, PLAINTEXT_SESSION };

export type ConnectionStatus = "disconnected" | "connecting" | "connected" | "error";

export const RECONNECT_MAX_MS = 60000;
export const ECHO_TTL_MS = 30000;
const SOURCE_PLATFORM = "linux";
const LAN_SENDER_NAME = "Linux Desktop";
const OPEN = 1; // WebSocket.OPEN, also where the global is a stand-in
/** How long a received item waits for a policy not known yet before the strict reading applies. */
export const POLICY_WAIT_MS = 10000;
/** Items sent but not acknowledged that are kept for a resend after a reconnect. */
const MAX_UNACKED_ITEMS = 200;


/** The wait before reconnect attempt n (0-based), with r in [0, 1000). */
export function reconnectDelay(attempt: number, r: number): number {
  return Math.min(RECONNECT_BASE_MS * 2 ** Math.min(attempt, 6) + r, RECONNECT_MAX_MS);
}


type Rec = Record<string, any>;


export interface SyncEngineOptions {
  onStatus?: (status: ConnectionStatus) => void;
  /** Jitter source of the back-off, [0, 1). */
  random?: () => number;
  /** Timer of the back-off (tests observe and shorten the waits). */
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
  pingIntervalMs?: number;
}

type Watched = [boolean, string | null, string | null];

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
): Promise<Rec> {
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

/** Whose items these are: null when signed out, "" while the session has no user record yet. */
function currentAccount(): string | null {
  const a = useAuthStore.getState();
  if (!a.isAuthenticated) return null;
  return a.user?.id || a.user?.email || "";
}



function watched(): Watched {
  const a = useAuthStore.getState();
  return [a.isAuthenticated, a.accessToken, useDeviceStore.getState().currentDeviceId];
}

export class SyncEngine {
  status: ConnectionStatus = "disconnected";
  private socket: WebSocket | null = null;
  private attempts = 0;
  private reconnectTimer: unknown = null;
  private pingTimer: ReturnType<typeof setInterval> | null = null;
  private pongDeadline: ReturnType<typeof setTimeout> | null = null;
  /** Messages written while no socket was open, each with the account it belongs to. */
  private queue: { message: Rec; account: string | null }[] = [];
  /** Items that wait for the account's policy (and, to seal, its device list) before they are built. */
  private waitingForPolicy: ClipboardItem[] = [];
  /** clipboard_sync messages written to a socket and not yet acknowledged, by message id. */
  private unacked = new Map<string, Rec[]>();
  private account: string | null = null;
  /** A device-list load of this engine has finished without error. */
  private devicesLoaded = false;
  private applyChain: Promise<void> = Promise.resolve();
  /** Frames read in slices, and the frames after them, are handled in the order they came. */
  private readChain: Promise<void> = Promise.resolve();
  private slowReads = 0;
  private recentDeliveries = new ExpiringSet(ECHO_TTL_MS);
  private refusedNotices = new ExpiringSet(ECHO_TTL_MS);
  private notOwnDevices = new ExpiringSet(ECHO_TTL_MS);
  private deviceRefresh: Promise<void> | null = null;
  private echoIds = new Map<string, ReturnType<typeof setTimeout>>();
  private lamport = 0;
  private ownLocalIp: string | null = null;
  private closedOnRequest = false;
  private active = true;
  private last: Watched | null = null;
  private unsubscribe: (() => void)[] = [];
  private inflight = new Set<Promise<unknown>>();
  /** The token being replaced by a refresh this engine asked for, while it runs. */
  private refreshingFrom: string | null = null;
  /** The token of the last socket that closed before it opened, and the one refreshed for that. */
  private unopenedToken: string | null = null;
  private refreshedUnopened: string | null = null;
  private outbox: SealOutbox<ItemSeal>;
  private readonly opts: Required<Omit<SyncEngineOptions, "onStatus">> & Pick<SyncEngineOptions, "onStatus">;

  constructor(options: SyncEngineOptions = {}) {
    this.opts = {
      onStatus: options.onStatus,
      random: options.random ?? Math.random,
      setTimer: options.setTimer ?? ((fn, ms) => setTimeout(fn, ms)),
      clearTimer: options.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>)),
      pingIntervalMs: options.pingIntervalMs ?? PING_INTERVAL_MS,
    };
    this.outbox = new SealOutbox<ItemSeal>({
      seal: (job, recipient) => this.sealFor(job, recipient),
      listed: () => {
        const { devices } = useDeviceStore.getState();
        return devices.length > 0 ? new Set(devices.map((d) => d.id)) : null;
      },
      settled: (recipient) => e2eeContext().peerKeysSettled(recipient),
      between: yieldToPage,
      acknowledged: (id) => useClipboardStore.getState().markSynced(id),
      random: this.opts.random,
    });
  }

  /** Starts watching the session and the device id; connects when both allow it. */
  start(): this {
    wireCryptoTransport();
    this.unsubscribe.push(e2eePolicy().onChange(() => this.buildWaitingItems()));
    const check = () => {
      if (!this.active) return;
      this.followAccount();
      const now = watched();
      const prev = this.last;
      if (prev && prev[0] === now[0] && prev[1] === now[1] && prev[2] === now[2]) return;
      this.last = now;
      this.evaluate(now);
    };
    // A device list arriving may be what waiting items need.
    this.unsubscribe.push(useDeviceStore.subscribe(() => this.buildWaitingItems()));
    this.unsubscribe.push(useAuthStore.subscribe(check), useDeviceStore.subscribe(check));
    check();
    return this;
  }

  /** Ends the engine: no reconnect, no state change, no handler runs after this. */
  dispose(): void {
    if (!this.active) return;
    this.active = false;
    for (const u of this.unsubscribe.splice(0)) u();
    this.closeSocket(true);
    for (const t of this.echoIds.values()) clearTimeout(t);
    this.echoIds.clear();
    this.forgetAccountWork();
    this.recentDeliveries.clear();
    this.refusedNotices.clear();
    this.notOwnDevices.clear();
  }

  /**
   * Everything waiting to be sent belongs to the account that was signed in when it was made:
   * signing out or another user signing in drops it, so it never leaves on another account's socket.
   */
  private followAccount(): void {
    const next = currentAccount();
    if (next === this.account) return;
    // The user record arriving for the session that made the items is no change of account.
    const sameSession = this.account === "" && next !== null;
    if (sameSession) for (const q of this.queue) q.account = next;
    else this.forgetAccountWork();
    this.account = next;
    selectE2eeAccount(next);
  }

  private forgetAccountWork(): void {
    this.devicesLoaded = false;
    this.queue = [];
    this.waitingForPolicy = [];
    this.unacked.clear();
    this.outbox.clear();
  }

  /** Resolves once every delivery being handled now has been handled. */
  async whenIdle(): Promise<void> {
    while (this.inflight.size) await Promise.allSettled([...this.inflight]);
    await this.outbox.idle();
  }

  reconnect(): void {
    if (!this.active) return;
    this.attempts = 0;
    this.closedOnRequest = false;
    this.closeSocket(false);
    this.connectSocket();
  }

  // ---- connection

  private setStatus(status: ConnectionStatus): void {
    if (!this.active || this.status === status) return;
    this.status = status;
    this.opts.onStatus?.(status);
  }

  private evaluate([isAuthenticated, token, deviceId]: Watched): void {
    this.closeSocket(true);
    if (isAuthenticated && token && deviceId) {
      this.connectSocket();
    } else {
      this.setStatus("disconnected");
    }
  }

  private connectSocket(): void {
    if (!this.active) return;
    const token = useAuthStore.getState().accessToken;
    const deviceId = useDeviceStore.getState().currentDeviceId;
    if (!token || !deviceId) return;

    if (this.needsRefresh(token)) {
      this.setStatus("connecting");
      this.closedOnRequest = false;
      this.refreshingFrom = token;
      useAuthStore
        .getState()
        .refreshAccessToken()
        .then(
          () => {
            this.refreshingFrom = null;
            // A new token comes back through the watch; an unchanged one would leave us waiting.
            if (this.active && useAuthStore.getState().accessToken === token) this.retryLater();
          },
          () => {
            this.refreshingFrom = null;
            if (!this.active) return;
            // The service ended the session: nothing but signing in again helps, so no retries.
            if (useAuthStore.getState().sessionEnded) this.setStatus("disconnected");
            else this.retryLater();
          },
        );
      return;
    }

    this.closeSocket(false);
    this.setStatus("connecting");
    this.closedOnRequest = false;
    // The token travels in the address because the service expects it there: never log it.
    const url = `${Env.WS_URL}?${new URLSearchParams({ token, device_id: deviceId }).toString()}`;
    let ws: WebSocket;
    try {
      ws = new WebSocket(url);
    } catch {
      this.retryLater();
      return;
    }
    this.socket = ws;
    let opened = false;
    ws.onopen = () => {
      opened = true;
      this.onOpen(ws);
    };
    ws.onmessage = (ev: MessageEvent) => this.onMessage(ws, ev.data);
    ws.onerror = () => {
      if (this.socket === ws && this.active) this.setStatus("error");
    };
    ws.onclose = () => {
      if (!opened && this.socket === ws) this.unopenedToken = token;
      this.onClose(ws);
    };
  }

  /**
   * Refresh before connecting when the token is about to expire, or when the service refused a
   * socket with it (once per token). A token that our own refresh has just brought is used as
   * it is: the service judges it, and a clock that is off cannot start a round of refreshes.
   */
  private needsRefresh(token: string): boolean {
    if (this.refreshingFrom !== null && this.refreshingFrom !== token) return false;
    if (token === this.unopenedToken && this.refreshedUnopened !== token) {
      this.refreshedUnopened = token;
      return true;
    }
    return isTokenExpiring(token);
  }

  private retryLater(): void {
    this.setStatus("disconnected");
    this.scheduleReconnect();
  }

  private onOpen(ws: WebSocket): void {
    if (this.socket !== ws) return;
    if (!this.active) {
      this.closeSocket(true);
      return;
    }
    this.attempts = 0;
    this.unopenedToken = null;
    this.setStatus("connected");
    const deviceId = useDeviceStore.getState().currentDeviceId;
    const devices = useDeviceStore.getState();

    void refreshE2eeMode().catch(() => undefined);
    if (deviceId) devices.updatePresence(deviceId, true);
    void devices.loadDevices().then(
      () => {
        if (useDeviceStore.getState().error === null) this.devicesLoaded = true;
        this.buildWaitingItems();
        this.outbox.pump(); // a device removed meanwhile is no longer waited for
      },
      () => undefined,
    );
    void this.loadLanPeers();
    void this.announce(ws, deviceId);

    this.startPing(ws);
    this.flushQueue();
    // Like the queue, items whose keys could not be fetched while away are sealed now.
    this.outbox.retry();
  }

  private async loadLanPeers(): Promise<void> {
    try {
      const reply = await api.get("/api/v1/sync/lan-peers");
      const peers = isRecord(reply) && Array.isArray(reply.peers) ? reply.peers : [];
      if (!this.active) return;
      const own = useDeviceStore.getState().currentDeviceId;
      for (const p of peers) {
        if (!isRecord(p)) continue;
        const id = deviceIdOf(p.device_id);
        // The list may name this device too once it has announced itself; it is no peer of its own.
        if (!id || id === own || typeof p.local_ip !== "string" || !p.local_ip) continue;
        useDeviceStore.getState().setLanInfo(id, {
          isLan: true,
          localIp: p.local_ip,
          lanPort: typeof p.lan_port === "number" ? p.lan_port : DEFAULT_LAN_PORT,
        });
      }
    } catch {
      // LAN reachability stays as it was
    }
  }

  private async announce(ws: WebSocket, deviceId: string | null): Promise<void> {
    let ip: unknown;
    try {
      ip = await invoke<unknown>("get_local_ip");
    } catch {
      return;
    }
    if (!this.active || typeof ip !== "string" || !ip) return;
    this.ownLocalIp = ip;
    if (deviceId) useDeviceStore.getState().setLanInfo(deviceId, { isLan: false, localIp: ip });
    if (this.socket === ws && ws.readyState === OPEN) {
      ws.send(JSON.stringify({ type: "announce", local_ip: ip, lan_port: DEFAULT_LAN_PORT }));
    }
  }

  private onClose(ws: WebSocket): void {
    if (this.socket !== ws) return;
    this.stopPing();
    this.socket = null;
    const deviceId = useDeviceStore.getState().currentDeviceId;
    if (deviceId) useDeviceStore.getState().updatePresence(deviceId, false);
    if (!this.active) return;
    this.retryLater();
  }

  private closeSocket(requested: boolean): void {
    if (requested) this.closedOnRequest = true;
    if (this.reconnectTimer !== null) {
      this.opts.clearTimer(this.reconnectTimer);
      this.reconnectTimer = null;
    }
    this.stopPing();
    const ws = this.socket;
    if (!ws) return;
    this.socket = null;
    ws.onopen = null;
    ws.onmessage = null;
    ws.onclose = null;
    // A socket still connecting reports its abort as an error; something must listen for it.
    ws.onerror = () => undefined;
    try {
      ws.close(1000, "Client disconnect");
    } catch {
      // already gone
    }
  }

  private scheduleReconnect(): void {
    if (!this.active || this.closedOnRequest) return;
    if (this.reconnectTimer !== null) this.opts.clearTimer(this.reconnectTimer);
    const delay = reconnectDelay(this.attempts, Math.floor(this.opts.random() * 1000));
    this.attempts++;
    this.reconnectTimer = this.opts.setTimer(() => {
      this.reconnectTimer = null;
      if (this.active && !this.closedOnRequest) this.connectSocket();
    }, delay);
  }

  private startPing(ws: WebSocket): void {
    this.stopPing();
    const period = this.opts.pingIntervalMs;
    this.pingTimer = setInterval(() => {
      const ping: Rec = { type: "ping", timestamp: Date.now() };
      if (this.ownLocalIp) ping.local_ip = this.ownLocalIp;
      this.sendMessage(ping);
      // A connection that died without a close still looks open: no pong in two periods ends it.
      if (this.pongDeadline === null) this.pongDeadline = setTimeout(() => this.dropDeadSocket(ws), 2 * period);
    }, period);
  }

  private stopPing(): void {
    if (this.pingTimer !== null) clearInterval(this.pingTimer);
    this.pingTimer = null;
    if (this.pongDeadline !== null) clearTimeout(this.pongDeadline);
    this.pongDeadline = null;
  }

  private dropDeadSocket(ws: WebSocket): void {
    this.pongDeadline = null;
    if (this.socket !== ws || !this.active) return;
    this.closeSocket(false);
    const deviceId = useDeviceStore.getState().currentDeviceId;
    if (deviceId) useDeviceStore.getState().updatePresence(deviceId, false);
    this.retryLater();
  }

  private sendMessage(message: Rec): void {
    const ws = this.socket;
    if (ws && ws.readyState === OPEN) this.write(ws, message);
    else this.queue.push({ message, account: this.account });
  }

  private write(ws: WebSocket, message: Rec): void {
    ws.send(frameText(message));
    if (message.type !== "clipboard_sync" || typeof message.message_id !== "string") return;
    // Kept until delivery_ack: a write just before a close may never have arrived.
    const held = this.unacked.get(message.message_id);
    if (held) held.push(message);
    else {
      if (this.unacked.size >= MAX_UNACKED_ITEMS) this.unacked.delete(this.unacked.keys().next().value!);
      this.unacked.set(message.message_id, [message]);
    }
  }

  private flushQueue(): void {
    const ws = this.socket;
    if (!ws || ws.readyState !== OPEN) return;
    // Same message ids as before, so the service and peers drop what did arrive.
    for (const messages of [...this.unacked.values()]) for (const m of messages) ws.send(frameText(m));
    const pending = this.queue.splice(0);
    for (const { message, account } of pending) if (account === this.account) this.write(ws, message);
  }

  private nextLamport(): number {
    return ++this.lamport;
  }

  private observeLamport(t: number): void {
    this.lamport = Math.max(this.lamport, t) + 1;
  }

  // ---- sending

  /** Sends one history item to the LAN peers and the service; returns at once. */
  sendItem(item: ClipboardItem): void {
    if (!this.active) return;
    const old = this.echoIds.get(item.id);
    if (old) clearTimeout(old);
    this.echoIds.set(
      item.id,
      setTimeout(() => this.echoIds.delete(item.id), ECHO_TTL_MS),
    );
    if (item.contentHash) useClipboardStore.getState().markContentAsSynced(item.contentHash);

    const settings = useSettingsStore.getState();
    const devices = useDeviceStore.getState();
    if (settings.lanEnabled) {
      for (const peer of lanPeers(devices)) {
        void invoke("lan_send_clip", {
          url: peer.clipUrl,
          content: item.content,
          contentType: item.contentType,
          senderId: devices.currentDeviceId ?? "unknown",
          senderName: LAN_SENDER_NAME,
          senderPlatform: SOURCE_PLATFORM,
        }).catch(() => undefined);
      }
    }
    if (settings.lanEnabled && settings.lanOnlyMode) return;

    this.followAccount();
    if (this.account === null) return; // signed out: nothing may wait for the next account
    if (!this.readyToBuild()) {
      this.waitingForPolicy.push(item);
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

  private buildWaitingItems(): void {
    if (!this.active || this.waitingForPolicy.length === 0 || !this.readyToBuild()) return;
    for (const item of this.waitingForPolicy.splice(0)) this.buildItem(item);
  }

  private buildItem(item: ClipboardItem): void {
    const devices = useDeviceStore.getState();
    const own = devices.currentDeviceId;
    if (own && isE2eeSendEnabledCached()) {
      const recipients = devices.devices.map((d) => d.id).filter((id) => id && id !== own);
      if (recipients.length > 0) {
        const bytes = utf8Encode(item.content);
        this.outbox.add({ id: item.id, recipients, item, own, bytes, lamport: this.nextLamport(), account: this.account });
        return;
      }
    }
    this.track(this.sendGroup(item));
  }

  /** One item for one device; a failure is the outbox's to judge, never a plaintext fallback. */
  private async sealFor(job: ItemSeal, recipient: string): Promise<void> {
    if (!this.active || this.account !== job.account) return;
    const message = await sealedMessage(await getSessionManager(job.own), job.item, recipient, job.bytes, job.lamport);
    if (this.active && this.account === job.account) this.sendMessage(message);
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
    const account = this.account;
    const content = await bytesJson(encrypted);
    if (!this.active || this.account !== account) return;
    this.sendMessage({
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

  // ---- receiving

  private track(p: Promise<unknown>): void {
    const t = p.catch(() => undefined);
    this.inflight.add(t);
    void t.finally(() => this.inflight.delete(t));
  }

  private onMessage(ws: WebSocket, data: unknown): void {
    if (this.socket !== ws || !this.active) return;
    const text = typeof data === "string" ? data : String(data);
    if (this.slowReads === 0 && text.length <= LARGE_FRAME_CHARS) {
      let msg: unknown;
      try {
        msg = JSON.parse(text);
      } catch {
        return;
      }
      if (isRecord(msg)) this.handleMessage(msg);
      return;
    }
    // A large frame is read in slices; frames behind it wait so nothing overtakes it.
    this.slowReads++;
    const parsed = parseFrame(text).catch(() => null);
    const before = this.readChain;
    const handled = (async () => {
      const msg = await parsed;
      await before;
      if (this.socket === ws && this.active && isRecord(msg)) this.handleMessage(msg);
    })().finally(() => {
      this.slowReads--;
    });
    this.readChain = handled.catch(() => undefined);
    this.track(handled);
  }

  private handleMessage(msg: Rec): void {
    const clipboard = useClipboardStore.getState();
    const devices = useDeviceStore.getState();
    switch (msg.type) {
      case "clipboard_delivery":
        this.track(this.handleDelivery(msg));
        break;
      case "delivery_ack": {
        const id = first(msg, "message_id", "id");
        if (typeof id === "string") {
          this.unacked.delete(id);
          // The service has it, but a device it waits for has not got it yet: not synced.
          if (!this.outbox.ackWhileWaiting(id)) clipboard.markSynced(id);
        }
        break;
      }
      case "device_online": {
        const id = deviceIdOf(first(msg, "device_id", "deviceId"));
        if (!id) break;
        devices.updatePresence(id, true);
        // A device that comes back may be a reinstall under the same id, with new keys.
        if (id !== devices.currentDeviceId) void e2eeContext().checkPeerKeys(id);
        if (msg.is_lan === true && typeof msg.local_ip === "string" && msg.local_ip) {
          devices.setLanInfo(id, {
            isLan: true,
            localIp: msg.local_ip,
            lanPort: typeof msg.lan_port === "number" ? msg.lan_port : DEFAULT_LAN_PORT,
          });
        }
        break;
      }
      case "device_offline": {
        const id = deviceIdOf(first(msg, "device_id", "deviceId"));
        if (id) devices.updatePresence(id, false);
        break;
      }
      case "clipboard_deleted": {
        const id = first(msg, "item_id", "message_id", "id");
        if (typeof id === "string") clipboard.removeItem(id);
        break;
      }
      case "clipboard_cleared":
        useClipboardStore.setState({ items: [] });
        break;
      case "upload_status_update": {
        const id = first(msg, "item_id", "message_id");
        if (typeof id !== "string") break;
        if (typeof msg.file_id === "string" && msg.file_id) clipboard.finalizeUpload(id, msg.file_id);
        else if (typeof msg.progress === "number") clipboard.updateUploadProgress(id, msg.progress);
        break;
      }
      case "notification_delivery": {
        const n = useNotificationStore.getState();
        void n.fetchUnreadCount();
        void n.fetchNotifications(1);
        break;
      }
      case "policy_update":
        applyPolicyUpdate({ e2ee_mode: msg.e2ee_mode, e2ee_enabled: msg.e2ee_enabled });
        break;
      case "session_key_request":
        if (typeof msg.identity_key === "string" && msg.identity_key) this.track(this.answerKeyRequest(msg));
        break;
      case "session_key_delivery":
        if (msg.encrypted_session_key && msg.identity_key) {
          try {
            getCryptoManager().importSessionKey(String(msg.encrypted_session_key), String(msg.identity_key));
          } catch {
            // a key we cannot open or would not accept changes nothing
          }
        }
        break;
      case "pong":
        if (this.pongDeadline !== null) clearTimeout(this.pongDeadline);
        this.pongDeadline = null;
        break;
      default:
        break; // error and anything unknown
    }
  }

  private async answerKeyRequest(msg: Rec): Promise<void> {
    const account = this.account;
    const reply = await answerSessionKeyRequest(
      getCryptoManager(),
      { identity_key: msg.identity_key, from_device_id: deviceIdOf(msg.from_device_id) },
      {
        ownDeviceId: useDeviceStore.getState().currentDeviceId,
        isOwnAccountDevice: (id) => this.isOwnAccountDevice(id),
      },
    );
    if (this.active && this.account === account) this.sendMessage({ ...reply });
  }

  private async isAccountSender(id: string | null): Promise<boolean> {
    return id === null || id === useDeviceStore.getState().currentDeviceId || this.isOwnAccountDevice(id);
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


  /** Resolves once the account's policy is known, or after `ms`. */
  private policyKnown(ms: number): Promise<void> {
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
  private async encryptionRequired(): Promise<boolean> {
    await this.policyKnown(POLICY_WAIT_MS);
    const policy = e2eePolicy();
    return !policy.known || policy.isE2eeSendEnabledCached();
  }

  private async openContent(msg: Rec): Promise<Opened | null> {
    try {
      const r = await openDelivery(msg, useDeviceStore.getState().currentDeviceId);
      if (r && "undecryptable" in r) {
        this.notifyDecryptFailure(r.undecryptable);
        return null;
      }
      return r;
    } catch {
      return null;
    }
  }

  private handleDelivery(msg: Rec): Promise<void> {
    const settings = useSettingsStore.getState();
    if (settings.lanEnabled && settings.lanOnlyMode) return Promise.resolve();
    const messageId = typeof msg.message_id === "string" && msg.message_id ? msg.message_id : null;
    if (messageId && this.echoIds.has(messageId)) {
      clearTimeout(this.echoIds.get(messageId));
      this.echoIds.delete(messageId);
      return Promise.resolve();
    }
    // Anything else (1e308, 2^53 and up) would pin the clock at one value for good.
    if (Number.isSafeInteger(msg.lamport_ts)) this.observeLamport(msg.lamport_ts);

    // Opened side by side, applied in the order of arrival: the clipboard ends on the newest.
    // A sender must be a device of this account: one removed from it is refused.
    const account = this.account;
    const sender = deviceIdOf(first(msg, "from_device_id", "fromDeviceId"));
    const opening = beginOpening(account, deliveryMarkId(msg));
    if (opening.skip) {
      // It ended the page last time; the service will offer it again, so it stays unopened.
      if (opening.tell) this.notifyDecryptFailure(sender ?? "");
      return Promise.resolve();
    }
    const opened = this.isAccountSender(sender).then((ok) => (ok ? this.openContent(msg) : null));
    const before = this.applyChain;
    const applied = (async () => {
      await before;
      const result = await opened;
      if (!this.active || this.account !== account || !result) return;
      await this.applyDelivery(msg, messageId, result);
    })().finally(opening.done);
    this.applyChain = applied.catch(() => undefined);
    return applied;
  }

  private async applyDelivery(msg: Rec, messageId: string | null, opened: Opened): Promise<void> {
    const { content } = opened;
    if (!content) return;
    const sender = deviceIdOf(first(msg, "from_device_id", "fromDeviceId"));
    const clipboard = useClipboardStore.getState();
    const hash = hashContent(content);

    if (!opened.verified && (await this.encryptionRequired())) {
      // Only what opened cryptographically may reach the clipboard: anything else could have
      // been written by the service itself.
      const key = messageId ?? `${sender ?? ""}|${hash}`;
      if (!this.refusedNotices.has(key)) {
        this.refusedNotices.add(key);
        this.notifyDecryptFailure(sender ?? "");
      }
      return;
    }
    if (!this.active) return;
    if (clipboard.wasRecentlySynced(hash)) return;

    // A redelivery without an id gets a new one each time; the sender and the content tell it.
    const seen = `${sender ?? ""}|${hash}`;
    if (!messageId && this.recentDeliveries.has(seen)) return;
    this.recentDeliveries.add(seen);

    const item = itemFromDelivery(msg, messageId, content, hash);
    // A redelivery of an item already in the history (after a reconnect, say) must not paste
    // old content over what the user copied since, nor announce it again.
    const known = clipboard.items.some((it) => it.id === item.id);
    const { autoPaste, showNotifications } = useSettingsStore.getState();
    // The paste goes out first: the clipboard tool runs while the history is stored. The mark
    // below is set in this same task, before the monitor can report the pasted text back.
    if (!known && autoPaste && item.contentType !== "file" && item.contentType !== "image") {
      void invoke("set_clipboard", { content }).catch(() => undefined);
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


  /** The notice for an item that could not be opened. */
  notifyDecryptFailure(senderDeviceId: string): void {
    if (!useSettingsStore.getState().showNotifications) return;
    const device = useDeviceStore.getState().devices.find((d) => d.id === senderDeviceId);
    const name = device?.deviceName || "another device";
    sendOsNotification("Couldn't decrypt clipboard", `An encrypted item from ${name} could not be decrypted.`);
  }
}

/**
 * The engine of the root component: created on mount, discarded on unmount. Returns the
 * connection state for the banner, `sendItem` for the capture pipeline and `reconnect`.
 */
export function useSyncEngine() {
  const [connectionStatus, setConnectionStatus] = useState<ConnectionStatus>("disconnected");
  const engine = useRef<SyncEngine | null>(null);

  useEffect(() => {
    const e = new SyncEngine({ onStatus: setConnectionStatus });
    engine.current = e;
    e.start();
    return () => {
      e.dispose();
      if (engine.current === e) engine.current = null;
    };
  }, []);

  const sendItem = useCallback((item: ClipboardItem) => engine.current?.sendItem(item), []);
  const reconnect = useCallback(() => engine.current?.reconnect(), []);
  return { connectionStatus, sendItem, reconnect };
}
