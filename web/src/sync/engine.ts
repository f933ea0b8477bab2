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
  decryptInboundV1,
  encryptForV1,
  isE2eeSendEnabledCached,
  isV1Session,
  refreshE2eeMode,
  toByteArray,
  toBytes,
  uuidV4,
} from "../crypto/e2ee";
import { answerSessionKeyRequest, getCryptoManager } from "../crypto/manager";
import { base64Decode, base64Encode, utf8Encode } from "../crypto/primitives";
import { cryptoTransportFromApi } from "../crypto/transport";
import { useAuthStore } from "../stores/auth";
import { hashContent, readFileRef, useClipboardStore, type ClipboardItem } from "../stores/clipboard";
import { DEFAULT_LAN_PORT, deviceIdOf, lanPeers, useDeviceStore } from "../stores/devices";
import { useNotificationStore } from "../stores/notifications";
import { useSettingsStore } from "../stores/settings";
import { wireCryptoTransport } from "./bootstrap";
import { sendOsNotification } from "./notify";
import { isRecord, first } from "../lib/record";

export { sendOsNotification };

export type ConnectionStatus = "disconnected" | "connecting" | "connected" | "error";

export const RECONNECT_MAX_MS = 60000;
export const ECHO_TTL_MS = 30000;
export const PLAINTEXT_SESSION = "plaintext-dev";
const SOURCE_PLATFORM = "linux";
const LAN_SENDER_NAME = "Linux Desktop";
const PREVIEW_LENGTH = 300;
const NOTIFY_LENGTH = 80;
const OPEN = 1; // WebSocket.OPEN, also where the global is a stand-in

const PLATFORM_LABELS: Record<string, string> = {
  ios: "iPhone",
  android: "Android",
  macos: "Mac",
  windows: "Windows",
  web: "Web",
  linux: "Linux",
};

/** How a platform is named in notification titles; unknown values are shown as they are. */
export function platformLabel(platform: string): string {
  return Object.prototype.hasOwnProperty.call(PLATFORM_LABELS, platform) ? PLATFORM_LABELS[platform] : platform;
}

/** The wait before reconnect attempt n (0-based), with r in [0, 1000). */
export function reconnectDelay(attempt: number, r: number): number {
  return Math.min(RECONNECT_BASE_MS * 2 ** Math.min(attempt, 6) + r, RECONNECT_MAX_MS);
}

/** A text cut to 80 code units, with "..." when something was cut. */
export function notificationBody(text: string): string {
  return text.length > NOTIFY_LENGTH ? text.slice(0, NOTIFY_LENGTH) + "..." : text;
}

type Rec = Record<string, any>;

function present(v: unknown): boolean {
  return v !== undefined && v !== null;
}

function nonEmptyBytes(v: unknown): boolean {
  return (Array.isArray(v) || v instanceof Uint8Array) && v.length > 0;
}

const lossyUtf8 = new TextDecoder("utf-8");
const strictUtf8 = new TextDecoder("utf-8", { fatal: true });

function strictDecode(bytes: Uint8Array): string {
  try {
    return strictUtf8.decode(bytes);
  } catch {
    return "";
  }
}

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
  private queue: Rec[] = [];
  private echoIds = new Map<string, ReturnType<typeof setTimeout>>();
  private lamport = 0;
  private ownLocalIp: string | null = null;
  private closedOnRequest = false;
  private active = true;
  private last: Watched | null = null;
  private unsubscribe: (() => void)[] = [];
  private inflight = new Set<Promise<unknown>>();
  private readonly opts: Required<Omit<SyncEngineOptions, "onStatus">> & Pick<SyncEngineOptions, "onStatus">;

  constructor(options: SyncEngineOptions = {}) {
    this.opts = {
      onStatus: options.onStatus,
      random: options.random ?? Math.random,
      setTimer: options.setTimer ?? ((fn, ms) => setTimeout(fn, ms)),
      clearTimer: options.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>)),
      pingIntervalMs: options.pingIntervalMs ?? PING_INTERVAL_MS,
    };
  }

  /** Starts watching the session and the device id; connects when both allow it. */
  start(): this {
    wireCryptoTransport();
    const check = () => {
      if (!this.active) return;
      const now = watched();
      const prev = this.last;
      if (prev && prev[0] === now[0] && prev[1] === now[1] && prev[2] === now[2]) return;
      this.last = now;
      this.evaluate(now);
    };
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
  }

  /** Resolves once every delivery being handled now has been handled. */
  async whenIdle(): Promise<void> {
    while (this.inflight.size) await Promise.allSettled([...this.inflight]);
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

    if (isTokenExpiring(token)) {
      this.setStatus("connecting");
      this.closedOnRequest = false;
      useAuthStore
        .getState()
        .refreshAccessToken()
        .then(
          () => {
            // A new token comes back through the watch; an unchanged one would leave us waiting.
            if (this.active && useAuthStore.getState().accessToken === token) this.retryLater();
          },
          () => {
            if (this.active) this.retryLater();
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
    ws.onopen = () => this.onOpen(ws);
    ws.onmessage = (ev: MessageEvent) => this.onMessage(ws, ev.data);
    ws.onerror = () => {
      if (this.socket === ws && this.active) this.setStatus("error");
    };
    ws.onclose = () => this.onClose(ws);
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
    this.setStatus("connected");
    const deviceId = useDeviceStore.getState().currentDeviceId;
    const devices = useDeviceStore.getState();

    void refreshE2eeMode().catch(() => undefined);
    if (deviceId) devices.updatePresence(deviceId, true);
    void devices.loadDevices().catch(() => undefined);
    void this.loadLanPeers();
    void this.announce(ws, deviceId);

    this.startPing();
    this.flushQueue();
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

  private startPing(): void {
    this.stopPing();
    this.pingTimer = setInterval(() => {
      const ping: Rec = { type: "ping", timestamp: Date.now() };
      if (this.ownLocalIp) ping.local_ip = this.ownLocalIp;
      this.sendMessage(ping);
    }, this.opts.pingIntervalMs);
  }

  private stopPing(): void {
    if (this.pingTimer !== null) clearInterval(this.pingTimer);
    this.pingTimer = null;
  }

  private sendMessage(message: Rec): void {
    const ws = this.socket;
    if (ws && ws.readyState === OPEN) ws.send(JSON.stringify(message));
    else this.queue.push(message);
  }

  private flushQueue(): void {
    const ws = this.socket;
    if (!ws || ws.readyState !== OPEN) return;
    const pending = this.queue.splice(0);
    for (const m of pending) ws.send(JSON.stringify(m));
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

    const own = devices.currentDeviceId;
    if (own && isE2eeSendEnabledCached()) {
      const recipients = devices.devices.map((d) => d.id).filter((id) => id && id !== own);
      if (recipients.length > 0) {
        this.track(this.sendSealed(item, own, recipients));
        return;
      }
    }
    this.sendGroup(item);
  }

  private async sendSealed(item: ClipboardItem, own: string, recipients: string[]): Promise<void> {
    const lamport = this.nextLamport();
    const bytes = utf8Encode(item.content);
    for (const recipient of recipients) {
      if (!this.active) return;
      let sealed;
      try {
        sealed = await encryptForV1(own, recipient, item.contentType, bytes);
      } catch {
        continue; // this recipient gets nothing for this item, never the plain content
      }
      this.sendMessage({
        type: "clipboard_sync",
        message_id: item.id,
        encrypted_content: sealed.encrypted_content,
        session_id: sealed.session_id,
        message_index: sealed.message_index,
        content_type: item.contentType,
        lamport_ts: lamport,
        source_platform: SOURCE_PLATFORM,
        target_devices: [recipient],
        source_app: null,
        signature: sealed.signature,
        sender_ephemeral_pub: sealed.sender_ephemeral_pub,
      });
    }
  }

  private sendGroup(item: ClipboardItem): void {
    let encrypted: number[];
    let sessionId: string;
    let index: number;
    try {
      const out = getCryptoManager().encryptClipboard(item.content);
      encrypted = toByteArray(base64Decode(out.encryptedContent));
      sessionId = out.sessionId;
      index = out.messageIndex;
    } catch {
      // Unencrypted only while the account allows it.
      if (isE2eeSendEnabledCached()) return;
      encrypted = toByteArray(utf8Encode(item.content));
      sessionId = PLAINTEXT_SESSION;
      index = 0;
    }
    this.sendMessage({
      type: "clipboard_sync",
      message_id: item.id,
      encrypted_content: encrypted,
      session_id: sessionId,
      message_index: index,
      content_type: item.contentType,
      lamport_ts: this.nextLamport(),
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
    let msg: unknown;
    try {
      msg = JSON.parse(typeof data === "string" ? data : String(data));
    } catch {
      return;
    }
    if (!isRecord(msg)) return;
    this.handleMessage(msg);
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
        if (typeof id === "string") clipboard.markSynced(id);
        break;
      }
      case "device_online": {
        const id = deviceIdOf(first(msg, "device_id", "deviceId"));
        if (!id) break;
        devices.updatePresence(id, true);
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
        if (msg.identity_key) this.track(this.answerKeyRequest(msg));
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
      default:
        break; // pong, error and anything unknown
    }
  }

  private async answerKeyRequest(msg: Rec): Promise<void> {
    // Only a device of this account whose registered identity key is the one in the request
    // gets the group key: the request itself proves nothing about who sent it.
    const reply = await answerSessionKeyRequest(getCryptoManager(), msg, {
      transport: cryptoTransportFromApi(api),
      ownDeviceIds: () => useDeviceStore.getState().devices.map((d) => d.id),
      ownDeviceId: useDeviceStore.getState().currentDeviceId,
    });
    if (this.active) this.sendMessage({ ...reply });
  }

  private async openContent(msg: Rec): Promise<string | null> {
    const { encrypted_content: enc, session_id: sessionId, message_index: index } = msg;
    if (!present(enc) || !present(sessionId) || !present(index)) {
      return typeof msg.content === "string" ? msg.content : "";
    }
    let bytes: Uint8Array;
    try {
      bytes = toBytes(enc, "encrypted_content");
    } catch {
      return null;
    }
    if (sessionId === PLAINTEXT_SESSION) return lossyUtf8.decode(bytes);

    if (isV1Session(sessionId) && nonEmptyBytes(msg.signature) && nonEmptyBytes(msg.sender_ephemeral_pub)) {
      const own = useDeviceStore.getState().currentDeviceId;
      const sender = deviceIdOf(first(msg, "from_device_id", "fromDeviceId"));
      if (!own || !sender) return null;
      try {
        const plain = await decryptInboundV1(own, {
          senderDeviceId: sender,
          encrypted_content: bytes,
          session_id: sessionId,
          message_index: index,
          content_type: typeof msg.content_type === "string" ? msg.content_type : "text",
          signature: msg.signature,
          sender_ephemeral_pub: msg.sender_ephemeral_pub,
        });
        return lossyUtf8.decode(plain);
      } catch {
        this.notifyDecryptFailure(sender);
        return null;
      }
    }

    try {
      return getCryptoManager().decryptClipboard(base64Encode(bytes), String(sessionId), index);
    } catch {
      // Senders without the group key send their text as bytes under their own session id.
      return strictDecode(bytes);
    }
  }

  private async handleDelivery(msg: Rec): Promise<void> {
    const settings = useSettingsStore.getState();
    if (settings.lanEnabled && settings.lanOnlyMode) return;
    const messageId = typeof msg.message_id === "string" && msg.message_id ? msg.message_id : null;
    if (messageId && this.echoIds.has(messageId)) {
      clearTimeout(this.echoIds.get(messageId));
      this.echoIds.delete(messageId);
      return;
    }
    if (typeof msg.lamport_ts === "number" && Number.isFinite(msg.lamport_ts)) this.observeLamport(msg.lamport_ts);

    const content = await this.openContent(msg);
    if (!this.active || !content) return;

    const clipboard = useClipboardStore.getState();
    const hash = hashContent(content);
    if (clipboard.wasRecentlySynced(hash)) return;

    const item = this.itemFromDelivery(msg, messageId, content, hash);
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

  private itemFromDelivery(msg: Rec, messageId: string | null, content: string, hash: string): ClipboardItem {
    const item: ClipboardItem = {
      id: messageId ?? uuidV4(),
      contentType: typeof msg.content_type === "string" && msg.content_type ? msg.content_type : "text",
      content,
      preview: content.trim().slice(0, PREVIEW_LENGTH),
      synced: true,
      pinned: false,
      localOnly: false,
      sourcePlatform: typeof msg.source_platform === "string" && msg.source_platform ? msg.source_platform : "unknown",
      createdAt: new Date().toISOString(),
      contentHash: hash,
    };
    const ref = readFileRef(content) as Rec | null;
    if (ref?.ref === "nembrook-file" && typeof ref.file_id === "string" && ref.file_id) {
      item.contentType = "file";
      item.fileName = typeof ref.filename === "string" && ref.filename ? ref.filename : "File";
      if (typeof ref.size === "number") item.fileSize = ref.size;
      item.preview = item.fileName;
    } else if (ref?.ref === "lan-file" && typeof ref.item_id === "string" && ref.item_id) {
      item.contentType = "file";
      item.fileName = typeof ref.file_name === "string" && ref.file_name ? ref.file_name : "File";
      if (typeof ref.file_size === "number") item.fileSize = ref.file_size;
      item.lanStatus = "lan";
      item.localOnly = true;
      item.preview = item.fileName;
    }
    return item;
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
