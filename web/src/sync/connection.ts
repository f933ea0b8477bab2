// The sync socket: connecting with a fresh enough token, the ping that finds a half-open
// connection, and the back-off between attempts. What travels over it is the engine's.
import { PING_INTERVAL_MS, RECONNECT_BASE_MS } from "../api/constants";
import { Env } from "../api/env";
import { isTokenExpiring } from "../api/tokens";
import { useAuthStore } from "../stores/auth";
import { useDeviceStore } from "../stores/devices";

/** "waiting": connected, but copied items have waited long for the account's policy or devices (the engine's). */
export type ConnectionStatus = "disconnected" | "connecting" | "connected" | "waiting" | "error";

export const RECONNECT_MAX_MS = 60000;
/** How long a socket may take to open before it is given up and tried again by the back-off. */
export const OPEN_TIMEOUT_MS = 15000;
export const OPEN = 1; // WebSocket.OPEN, also where the global is a stand-in

/** The wait before reconnect attempt n (0-based), with r in [0, 1000). */
export function reconnectDelay(attempt: number, r: number): number {
  return Math.min(RECONNECT_BASE_MS * 2 ** Math.min(attempt, 6) + r, RECONNECT_MAX_MS);
}

export interface ConnectionOptions {
  onStatus?: (status: ConnectionStatus) => void;
  /** Jitter source of the back-off, [0, 1). */
  random?: () => number;
  /** Timer of the back-off (tests observe and shorten the waits). */
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
  pingIntervalMs?: number;
  openTimeoutMs?: number;
}

export interface ConnectionEvents {
  /** The socket opened and counts as connected. */
  opened(ws: WebSocket): void;
  /** A frame arrived on the current socket. */
  message(ws: WebSocket, data: unknown): void;
  /** One ping is due (the caller writes it so it queues like any message). */
  ping(): void;
  /** An opened socket was closed by the other side (not a dead one the ping found). */
  closed?(): void;
}

function setDevicePresence(online: boolean): void {
  const deviceId = useDeviceStore.getState().currentDeviceId;
  if (deviceId) useDeviceStore.getState().updatePresence(deviceId, online);
}

export class SyncConnection {
  status: ConnectionStatus = "disconnected";
  private socket: WebSocket | null = null;
  private attempts = 0;
  private reconnectTimer: unknown = null;
  private pingTimer: ReturnType<typeof setInterval> | null = null;
  private pongDeadline: ReturnType<typeof setTimeout> | null = null;
  private openDeadline: ReturnType<typeof setTimeout> | null = null;
  private closedOnRequest = false;
  private active = true;
  /** The token being replaced by a refresh this connection asked for, while it runs. */
  private refreshingFrom: string | null = null;
  /** The token last refreshed because a socket closed before it opened with it. */
  private refreshedUnopened: string | null = null;
  /** The attempt under way (until the next wait or open) has refreshed the token already. */
  private attemptRefreshed = false;
  private readonly opts: Required<Omit<ConnectionOptions, "onStatus">> & Pick<ConnectionOptions, "onStatus">;

  constructor(
    options: ConnectionOptions,
    private readonly events: ConnectionEvents,
  ) {
    this.opts = {
      onStatus: options.onStatus,
      random: options.random ?? Math.random,
      setTimer: options.setTimer ?? ((fn, ms) => setTimeout(fn, ms)),
      clearTimer: options.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>)),
      pingIntervalMs: options.pingIntervalMs ?? PING_INTERVAL_MS,
      openTimeoutMs: options.openTimeoutMs ?? OPEN_TIMEOUT_MS,
    };
  }

  /** The socket while it is open, else null. */
  openSocket(): WebSocket | null {
    const ws = this.socket;
    return ws && ws.readyState === OPEN ? ws : null;
  }

  /** Whether ws is the socket of now and the connection still runs. */
  isCurrent(ws: WebSocket): boolean {
    return this.socket === ws && this.active;
  }

  /** Ends the connection for good: no reconnect, no status change after this. */
  dispose(): void {
    this.active = false;
    this.close(true);
  }

  /** Connects when the session and the device id allow it, after closing any socket. */
  follow(isAuthenticated: boolean, token: string | null, deviceId: string | null): void {
    this.close(true);
    if (isAuthenticated && token && deviceId) this.connect();
    else this.setStatus("disconnected");
  }

  /** A new attempt now, the back-off started over. */
  reconnect(): void {
    if (!this.active) return;
    this.attempts = 0;
    this.attemptRefreshed = false;
    this.closedOnRequest = false;
    this.close(false);
    this.connect();
  }

  pong(): void {
    if (this.pongDeadline !== null) clearTimeout(this.pongDeadline);
    this.pongDeadline = null;
  }

  private setStatus(status: ConnectionStatus): void {
    if (!this.active || this.status === status) return;
    this.status = status;
    this.opts.onStatus?.(status);
  }

  private connect(): void {
    if (!this.active) return;
    const token = useAuthStore.getState().accessToken;
    const deviceId = useDeviceStore.getState().currentDeviceId;
    if (!token || !deviceId) return;
    if (this.needsRefresh(token)) {
      this.refreshThenConnect(token);
      return;
    }

    this.close(false);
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
    // A connection whose upgrade reply never comes would stay "connecting" for ever: the engine
    // gives it no other limit, and the ping starts only once it is open.
    this.openDeadline = setTimeout(() => this.dropUnopenedSocket(ws), this.opts.openTimeoutMs);
    ws.onopen = () => {
      opened = true;
      this.clearOpenDeadline();
      this.onOpen(ws);
    };
    ws.onmessage = (ev: MessageEvent) => {
      if (this.isCurrent(ws)) this.events.message(ws, ev.data);
    };
    ws.onerror = () => {
      if (this.isCurrent(ws)) this.setStatus("error");
    };
    ws.onclose = () => this.onClose(ws, opened ? null : token);
  }

  private refreshThenConnect(token: string): void {
    this.setStatus("connecting");
    this.closedOnRequest = false;
    this.refreshingFrom = token;
    this.attemptRefreshed = true;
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
          // Not refreshed after all: a later attempt whose socket is refused may try again.
          if (this.refreshedUnopened === token) this.refreshedUnopened = null;
          if (!this.active) return;
          // The service ended the session: nothing but signing in again helps, so no retries.
          if (useAuthStore.getState().sessionEnded) this.setStatus("disconnected");
          else this.retryLater();
        },
      );
  }

  /**
   * Refresh before connecting when the token is about to expire. A token that our own refresh
   * has just brought is used as it is: the service judges it, and a clock that is off cannot
   * start a round of refreshes.
   */
  private needsRefresh(token: string): boolean {
    if (this.refreshingFrom !== null && this.refreshingFrom !== token) return false;
    return isTokenExpiring(token);
  }

  /**
   * A socket that closed before it opened may have been refused for its token: the same attempt
   * refreshes it, once per token and at most once per attempt, before the back-off waits.
   */
  private refreshesForUnopened(token: string): boolean {
    if (this.attemptRefreshed || this.refreshedUnopened === token) return false;
    if (useAuthStore.getState().accessToken !== token) return false; // a newer token is coming
    this.refreshedUnopened = token;
    return true;
  }

  private retryLater(): void {
    this.setStatus("disconnected");
    this.scheduleReconnect();
  }

  private onOpen(ws: WebSocket): void {
    if (this.socket !== ws) return;
    if (!this.active) {
      this.close(true);
      return;
    }
    this.attempts = 0;
    this.attemptRefreshed = false;
    this.setStatus("connected");
    this.events.opened(ws);
    this.startPing(ws);
  }

  /** `unopenedToken`: the socket's token when it closed before it opened. */
  private onClose(ws: WebSocket, unopenedToken: string | null): void {
    if (this.socket !== ws) return;
    this.clearOpenDeadline();
    this.stopPing();
    this.socket = null;
    setDevicePresence(false);
    if (!this.active) return;
    if (unopenedToken === null) this.events.closed?.();
    if (unopenedToken !== null && this.refreshesForUnopened(unopenedToken)) this.refreshThenConnect(unopenedToken);
    else this.retryLater();
  }

  private close(requested: boolean): void {
    if (requested) this.closedOnRequest = true;
    if (this.reconnectTimer !== null) {
      this.opts.clearTimer(this.reconnectTimer);
      this.reconnectTimer = null;
    }
    this.stopPing();
    this.clearOpenDeadline();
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
    this.attemptRefreshed = false;
    this.reconnectTimer = this.opts.setTimer(() => {
      this.reconnectTimer = null;
      if (this.active && !this.closedOnRequest) this.connect();
    }, delay);
  }

  private startPing(ws: WebSocket): void {
    this.stopPing();
    const period = this.opts.pingIntervalMs;
    this.pingTimer = setInterval(() => {
      this.events.ping();
      // A connection that died without a close still looks open: no pong in two periods ends it.
      if (this.pongDeadline === null) this.pongDeadline = setTimeout(() => this.dropDeadSocket(ws), 2 * period);
    }, period);
  }

  private stopPing(): void {
    if (this.pingTimer !== null) clearInterval(this.pingTimer);
    this.pingTimer = null;
    this.pong();
  }

  private clearOpenDeadline(): void {
    if (this.openDeadline !== null) clearTimeout(this.openDeadline);
    this.openDeadline = null;
  }

  /** A hung opening is no refusal of the token: the back-off waits, no refresh. */
  private dropUnopenedSocket(ws: WebSocket): void {
    this.openDeadline = null;
    if (!this.isCurrent(ws) || ws.readyState === OPEN) return;
    this.close(false);
    this.retryLater();
  }

  private dropDeadSocket(ws: WebSocket): void {
    this.pongDeadline = null;
    if (!this.isCurrent(ws)) return;
    this.close(false);
    setDevicePresence(false);
    this.retryLater();
  }
}
