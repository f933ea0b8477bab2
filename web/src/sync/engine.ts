// The sync engine: one WebSocket to the service for the signed-in user and this device. It
// follows the session and the account, and puts the data's path together: the connection
// (connection.ts), what goes out (outgoing.ts, outbox.ts) and what comes in (inbox.ts).
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../api/client";
import { call } from "../bridge";
import { sendOsNotification } from "../bridge/notify";
import { e2eePolicy, refreshE2eeMode, selectE2eeAccount } from "../crypto/e2ee";
import { DEFAULT_LAN_PORT } from "../api/constants";
import { deviceIdOf, isRecord, type JsonRecord } from "../lib/record";
import { accountOf, useAuthStore } from "../stores/auth";
import { onItemsDeleted, useClipboardStore, type ClipboardItem } from "../stores/clipboard";
import { useDeviceStore } from "../stores/devices";
import { useSettingsStore } from "../stores/settings";
import { AskAgain } from "./askAgain";
import { wireCryptoTransport } from "./bootstrap";
import { OPEN, SyncConnection, type ConnectionOptions, type ConnectionStatus } from "./connection";
import { PLAINTEXT_SESSION, notificationBody, platformLabel } from "./delivery";
import { Inbox } from "./inbox";
import { Outgoing } from "./outgoing";
import { WaitNotice } from "./waitNotice";

export { sendOsNotification, platformLabel, notificationBody, PLAINTEXT_SESSION };
export { RECONNECT_MAX_MS, reconnectDelay, type ConnectionStatus } from "./connection";
export { ECHO_TTL_MS, POLICY_WAIT_MS } from "./inbox";
export { sealedMessage } from "./outgoing";

export type SyncEngineOptions = ConnectionOptions;

type Watched = [boolean, string | null, string | null];

/** Whose items these are: null when signed out, "" while the session has no user record yet. */
function currentAccount(): string | null {
  const a = useAuthStore.getState();
  if (!a.isAuthenticated) return null;
  return accountOf(a.user) ?? "";
}

function watched(): Watched {
  const a = useAuthStore.getState();
  return [a.isAuthenticated, a.accessToken, useDeviceStore.getState().currentDeviceId];
}

export class SyncEngine {
  private readonly connection: SyncConnection;
  private readonly outgoing: Outgoing;
  private readonly inbox: Inbox;
  private readonly askAgain: AskAgain;
  private readonly waitNotice: WaitNotice;
  /** Copied items have waited long for the policy or the device list (see WaitNotice). */
  private longWait = false;
  private reported: ConnectionStatus | null = null;
  private account: string | null = null;
  private ownLocalIp: string | null = null;
  private active = true;
  private last: Watched | null = null;
  private unsubscribe: (() => void)[] = [];
  private inflight = new Set<Promise<unknown>>();

  constructor(options: SyncEngineOptions = {}) {
    this.connection = new SyncConnection({ ...options, onStatus: () => this.report() }, {
      opened: (ws) => this.onOpen(ws),
      closed: () => this.outgoing.socketClosed(),
      message: (ws, data) => this.inbox.receive(ws, data),
      ping: () => {
        const ping: JsonRecord = { type: "ping", timestamp: Date.now() };
        if (this.ownLocalIp) ping.local_ip = this.ownLocalIp;
        this.outgoing.send(ping);
      },
    });
    this.outgoing = new Outgoing({
      socket: () => this.connection.openSocket(),
      active: () => this.active,
      account: () => this.account,
      followAccount: () => this.followAccount(),
      track: (p) => this.track(p),
      waiting: () => {
        this.askAgain.check();
        this.waitNotice.check();
      },
      random: options.random ?? Math.random,
    });
    this.askAgain = new AskAgain({
      missing: () => this.outgoing.waitingFor(),
      ask: (what) => (what === "policy" ? refreshE2eeMode() : this.loadDevices()),
      open: () => this.connection.openSocket() !== null,
      random: options.random ?? Math.random,
    });
    this.waitNotice = new WaitNotice({
      missing: () => this.outgoing.waitingFor(),
      open: () => this.connection.openSocket() !== null,
      long: (waiting) => {
        this.longWait = waiting;
        this.report();
      },
    });
    this.onStatus = options.onStatus;
    this.inbox = new Inbox({
      isCurrent: (ws) => this.connection.isCurrent(ws),
      active: () => this.active,
      account: () => this.account,
      acknowledged: (id) => this.outgoing.acknowledged(id),
      pong: () => this.connection.pong(),
      observeLamport: (t) => this.outgoing.observeLamport(t),
      send: (message) => this.outgoing.send(message),
      track: (p) => this.track(p),
      notifyDecryptFailure: (sender) => this.notifyDecryptFailure(sender),
    });
  }

  private readonly onStatus?: (status: ConnectionStatus) => void;

  get status(): ConnectionStatus {
    const status = this.connection.status;
    return status === "connected" && this.longWait ? "waiting" : status;
  }

  private report(): void {
    const status = this.status;
    if (status === this.reported) return;
    this.reported = status;
    this.onStatus?.(status);
  }

  /** Starts watching the session and the device id; connects when both allow it. */
  start(): this {
    wireCryptoTransport();
    const built = () => {
      this.outgoing.buildWaitingItems();
      this.waitNotice.check();
    };
    this.unsubscribe.push(e2eePolicy().onChange(built));
    const check = () => {
      if (!this.active) return;
      this.followAccount();
      const now = watched();
      const prev = this.last;
      if (prev && prev[0] === now[0] && prev[1] === now[1] && prev[2] === now[2]) return;
      this.last = now;
      this.connection.follow(...now);
    };
    // A device list arriving may be what waiting items need.
    this.unsubscribe.push(useDeviceStore.subscribe(built));
    this.unsubscribe.push(useAuthStore.subscribe(check), useDeviceStore.subscribe(check));
    // What the user deleted before it went out never goes.
    this.unsubscribe.push(onItemsDeleted((ids) => this.outgoing.deleted(ids)));
    check();
    return this;
  }

  /** Ends the engine: no reconnect, no state change, no handler runs after this. */
  dispose(): void {
    if (!this.active) return;
    this.active = false;
    for (const u of this.unsubscribe.splice(0)) u();
    this.connection.dispose();
    this.askAgain.stop();
    this.waitNotice.stop();
    this.outgoing.forget();
    this.inbox.clear();
  }

  /**
   * Everything waiting to be sent belongs to the account that was signed in when it was made:
   * it never leaves on another account's socket, and goes when that account signs in again.
   */
  private followAccount(): void {
    const next = currentAccount();
    if (next === this.account) return;
    const previous = this.account;
    this.account = next;
    selectE2eeAccount(next);
    // The user record arriving for the session that made the items is no change of account.
    if (previous === "" && next !== null) this.outgoing.adopt(next);
    else this.outgoing.switchAccount(previous, next);
  }

  /** Resolves once every delivery being handled now has been handled. */
  async whenIdle(): Promise<void> {
    while (this.inflight.size) await Promise.allSettled([...this.inflight]);
    await this.outgoing.idle();
  }

  reconnect(): void {
    if (!this.active) return;
    this.connection.reconnect();
  }

  /** Sends one history item to the LAN peers and the service; returns at once. */
  sendItem(item: ClipboardItem): void {
    if (!this.active) return;
    this.inbox.sent(item.id);
    if (item.contentHash) useClipboardStore.getState().markContentAsSynced(item.contentHash);
    this.outgoing.sendItem(item);
  }

  /** The notice for an item that could not be opened. */
  notifyDecryptFailure(senderDeviceId: string): void {
    if (!useSettingsStore.getState().showNotifications) return;
    const device = useDeviceStore.getState().devices.find((d) => d.id === senderDeviceId);
    const name = device?.deviceName || "another device";
    sendOsNotification("Couldn't decrypt clipboard", `An encrypted item from ${name} could not be decrypted.`);
  }

  private track(p: Promise<unknown>): void {
    const t = p.catch(() => undefined);
    this.inflight.add(t);
    void t.finally(() => this.inflight.delete(t));
  }

  private onOpen(ws: WebSocket): void {
    const deviceId = useDeviceStore.getState().currentDeviceId;
    const policy = refreshE2eeMode();
    if (deviceId) useDeviceStore.getState().updatePresence(deviceId, true);
    this.askAgain.opened(Promise.allSettled([policy, this.loadDevices()]));
    void this.loadLanPeers();
    void this.announce(ws, deviceId);
    this.outgoing.connected();
  }

  /** Loads the device list, then lets waiting items look at it. Never fails. */
  private async loadDevices(): Promise<void> {
    try {
      await useDeviceStore.getState().loadDevices();
    } catch {
      return;
    }
    this.outgoing.devicesLoadEnded();
  }

  private async loadLanPeers(): Promise<void> {
    const account = this.account;
    try {
      const reply = await api.get("/api/v1/sync/lan-peers");
      const peers = isRecord(reply) && Array.isArray(reply.peers) ? reply.peers : [];
      if (!this.active || this.account !== account) return; // another account's peers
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
      ip = await call("get_local_ip");
    } catch {
      return;
    }
    if (!this.active || typeof ip !== "string" || !ip) return;
    this.ownLocalIp = ip;
    if (deviceId && deviceId === useDeviceStore.getState().currentDeviceId) {
      useDeviceStore.getState().setLanInfo(deviceId, { isLan: false, localIp: ip });
    }
    if (this.connection.isCurrent(ws) && ws.readyState === OPEN) {
      ws.send(JSON.stringify({ type: "announce", local_ip: ip, lan_port: DEFAULT_LAN_PORT }));
    }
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
