// Keeping the connection: back-off after drops, token refresh before connecting, a new token
// means a new socket, and the hook's life cycle.
import { createServer, type Socket } from "node:net";
import { afterEach, describe, expect, it } from "vitest";
import { act, renderHook, waitFor } from "@testing-library/react";
import { useFakeService } from "./support/service";
import { registerThisDevice, textItem, useFreshSyncState } from "./support/sync";
import { SyncEngine, reconnectDelay, useSyncEngine, type SyncEngineOptions } from "../src/sync/engine";
import { useAuthStore } from "../src/stores/auth";
import { useDeviceStore } from "../src/stores/devices";

const h = useFakeService();
useFreshSyncState(h);

let engine: SyncEngine | null = null;
afterEach(() => {
  engine?.dispose();
  engine = null;
});

/** A back-off timer the test fires by hand, recording every wait asked for. */
function manualTimer() {
  const t = {
    delays: [] as number[],
    pending: null as null | (() => void),
    fire() {
      const fn = t.pending;
      t.pending = null;
      fn?.();
    },
    options: {} as SyncEngineOptions,
  };
  t.options = {
    setTimer: (fn, ms) => {
      t.delays.push(ms);
      t.pending = fn;
      return fn;
    },
    clearTimer: (handle) => {
      if (t.pending === handle) t.pending = null;
    },
  };
  return t;
}

const socketsOf = (deviceId: string) =>
  h.service.wsClients.filter((c) => c.deviceId === deviceId).map((c) => c.openedAt);

describe("back-off", () => {
  it.each([
    [0, 0, 2000],
    [0, 999, 2999],
    [1, 500, 4500],
    [4, 0, 32000],
    [5, 0, 60000],
    [5, 999, 60000],
    [12, 0, 60000],
  ])("attempt %i with jitter %i waits %i ms", (n, r, ms) => {
    expect(reconnectDelay(n, r)).toBe(ms);
  });

  it("reconnects after the server drops the socket, doubling the wait while it stays away and starting over after an open", async () => {
    const me = await registerThisDevice(h);
    const t = manualTimer();
    const statuses: string[] = [];
    engine = new SyncEngine({ ...t.options, random: () => 0.5, onStatus: (s) => statuses.push(s) }).start();
    await waitFor(() => expect(engine!.status).toBe("connected"));

    h.service.setOffline(true);
    await waitFor(() => expect(engine!.status).toBe("disconnected"));
    expect(useDeviceStore.getState().presenceMap[me.deviceId]).toBe(false);
    engine.sendItem(textItem("while away")); // queued until the next open
    for (let i = 0; i < 6; i++) {
      await waitFor(() => expect(t.pending).not.toBeNull());
      t.fire(); // the attempt fails: the service is away
      await waitFor(() => expect(t.delays).toHaveLength(i + 2));
    }
    expect(t.delays).toEqual([2500, 4500, 8500, 16500, 32500, 60000, 60000]);
    expect(statuses).toContain("error");

    h.service.setOffline(false);
    t.fire();
    await waitFor(() => expect(engine!.status).toBe("connected"));
    await waitFor(() => expect(me.sync.sentBy(me.deviceId, "clipboard_sync")).toHaveLength(1));
    expect(useDeviceStore.getState().presenceMap[me.deviceId]).toBe(true);

    me.sync.dropSockets(me.deviceId);
    await waitFor(() => expect(t.delays).toHaveLength(8));
    expect(t.delays[7]).toBe(2500);
    t.fire();
    await waitFor(() => expect(engine!.status).toBe("connected"));
  });

  it("reconnect() connects at once and starts the back-off over", async () => {
    await registerThisDevice(h);
    const t = manualTimer();
    engine = new SyncEngine({ ...t.options, random: () => 0 }).start();
    await waitFor(() => expect(engine!.status).toBe("connected"));
    h.service.setOffline(true);
    await waitFor(() => expect(t.pending).not.toBeNull());
    t.fire();
    await waitFor(() => expect(t.delays).toEqual([2000, 4000]));

    h.service.setOffline(false);
    engine.reconnect();
    expect(t.pending).toBeNull(); // the pending wait is dropped
    await waitFor(() => expect(engine!.status).toBe("connected"));
    h.service.setOffline(true);
    await waitFor(() => expect(t.delays).toEqual([2000, 4000, 2000]));
  });
});

describe("a connection that died without a close", () => {
  it("is closed when no pong comes within two ping periods, and what it swallowed is sent again with the same id", async () => {
    const me = await registerThisDevice(h);
    me.sync.setOptions({ autoAck: false });
    const t = manualTimer();
    engine = new SyncEngine({ ...t.options, pingIntervalMs: 250 }).start();
    await waitFor(() => expect(engine!.status).toBe("connected"));
    const acked = textItem("acknowledged before");
    engine.sendItem(acked);
    await waitFor(() => expect(me.sync.sentBy(me.deviceId, "clipboard_sync")).toHaveLength(1));
    h.service.sendWs(me.deviceId, { type: "delivery_ack", message_id: acked.id });
    await new Promise((r) => setTimeout(r, 800)); // pongs keep coming: still the first socket
    expect(socketsOf(me.deviceId)).toHaveLength(1);

    expect(me.sync.stallSockets(me.deviceId)).toBe(1);
    const swallowed = textItem("written into a dead socket");
    engine.sendItem(swallowed);
    await waitFor(() => expect(t.pending).not.toBeNull(), { timeout: 5000 });
    expect(engine.status).toBe("disconnected");
    expect(me.sync.sentBy(me.deviceId, "clipboard_sync").map((m) => m.message_id)).toEqual([acked.id]);

    t.fire();
    await waitFor(() => expect(socketsOf(me.deviceId).length).toBeGreaterThanOrEqual(2));
    await waitFor(() => expect(me.sync.sentBy(me.deviceId, "clipboard_sync").map((m) => m.message_id)).toEqual([acked.id, swallowed.id]));
    const [resent] = me.sync.sentBy(me.deviceId, "clipboard_sync").slice(1);
    expect(resent.lamport_ts).toBeGreaterThan(me.sync.sentBy(me.deviceId, "clipboard_sync")[0].lamport_ts);
  });
});

describe("a socket that never opens", () => {
  it("is given up after the opening limit and tried again by the back-off, without a refresh", async () => {
    const me = await registerThisDevice(h);
    // Takes the connection and never answers the upgrade: a road that went silent.
    const held: Socket[] = [];
    let closed = 0;
    const silent = createServer((s) => {
      held.push(s);
      s.resume().on("close", () => closed++);
    });
    await new Promise<void>((r) => silent.listen(0, "127.0.0.1", r));
    const real = window.__NEMBROOK_CONFIG__!.wsUrl;
    const { port } = silent.address() as { port: number };
    window.__NEMBROOK_CONFIG__!.wsUrl = `ws://127.0.0.1:${port}/api/v1/sync/ws`;
    try {
      const t = manualTimer();
      const statuses: string[] = [];
      engine = new SyncEngine({ ...t.options, random: () => 0, openTimeoutMs: 300, onStatus: (s) => statuses.push(s) }).start();
      await waitFor(() => expect(held).toHaveLength(1));
      expect(engine.status).toBe("connecting");
      await waitFor(() => expect(t.pending).not.toBeNull(), { timeout: 5000 });
      expect(engine.status).toBe("disconnected");
      expect(t.delays).toEqual([2000]);
      await waitFor(() => expect(closed).toBe(1)); // the given-up connection is closed, not left behind

      t.fire(); // still silent: the next attempt is given up too, the wait doubled
      await waitFor(() => expect(t.delays).toEqual([2000, 4000]), { timeout: 5000 });
      expect(held).toHaveLength(2);

      window.__NEMBROOK_CONFIG__!.wsUrl = real;
      t.fire();
      await waitFor(() => expect(engine!.status).toBe("connected"));
      expect(socketsOf(me.deviceId)).toHaveLength(1);
      expect(statuses).toEqual(["connecting", "disconnected", "connecting", "disconnected", "connecting", "connected"]);
      expect(h.service.requestsTo("/api/v1/auth/refresh")).toHaveLength(0);
    } finally {
      window.__NEMBROOK_CONFIG__!.wsUrl = real;
      for (const s of held) s.destroy();
      await new Promise((r) => silent.close(r));
    }
  });
});

describe("tokens", () => {
  it("refreshes a token that is about to expire and connects with the new one", async () => {
    const me = await registerThisDevice(h);
    const user = me.user;
    const tokens = h.service.issueTokens(user, { expiresInSec: 20 });
    useAuthStore.setState({ accessToken: tokens.access_token, refreshToken: tokens.refresh_token });
    engine = new SyncEngine().start();
    await waitFor(() => expect(engine!.status).toBe("connected"));
    expect(h.service.requestsTo("/api/v1/auth/refresh")).toHaveLength(1);
    expect(useAuthStore.getState().accessToken).not.toBe(tokens.access_token);
    expect(h.service.wsClients).toHaveLength(1);
  });

  it("waits by the back-off when the refresh fails", async () => {
    const me = await registerThisDevice(h);
    const tokens = h.service.issueTokens(me.user, { expiresInSec: 20 });
    useAuthStore.setState({ accessToken: tokens.access_token, refreshToken: tokens.refresh_token });
    h.service.refuseRefresh(true, { status: 503, body: {} });
    const t = manualTimer();
    engine = new SyncEngine({ ...t.options, random: () => 0.999 }).start();
    expect(engine.status).toBe("connecting");
    await waitFor(() => expect(t.delays).toEqual([2999]));
    expect(engine.status).toBe("disconnected");
    expect(h.service.wsClients).toHaveLength(0);

    h.service.refuseRefresh(false);
    t.fire();
    await waitFor(() => expect(engine!.status).toBe("connected"));
  });

  it("a socket refused at start and the refresh that follows are one attempt: connected one step after the network returns", async () => {
    await registerThisDevice(h);
    const t = manualTimer();
    // The number of waits asked for when the first refresh failed.
    let failedAt = -1;
    const refresh = useAuthStore.getState().refreshAccessToken;
    useAuthStore.setState({
      refreshAccessToken: () =>
        refresh().catch((e: unknown) => {
          if (failedAt < 0) failedAt = t.delays.length;
          throw e;
        }),
    });
    h.service.setOffline(true);
    engine = new SyncEngine({ ...t.options, random: () => 0 }).start();
    // The network stays away until a refresh has failed; the waits before that pass at once.
    while (failedAt < 0) {
      await waitFor(() => expect(failedAt >= 0 || t.pending !== null).toBe(true));
      if (failedAt < 0) t.fire();
    }
    await waitFor(() => expect(t.pending).not.toBeNull());
    h.service.setOffline(false);
    t.fire();
    await waitFor(() => expect(engine!.status).toBe("connected"));
    expect(t.delays.slice(failedAt)).toEqual([2000]);
  });

  it("a service that refuses every socket while refreshes go through gets one refresh per attempt, by the back-off", async () => {
    await registerThisDevice(h);
    const config = window.__NEMBROOK_CONFIG__!;
    window.__NEMBROOK_CONFIG__ = { ...config, wsUrl: `${config.wsUrl}/refused` };
    try {
      const t = manualTimer();
      engine = new SyncEngine({ ...t.options, random: () => 0 }).start();
      for (let i = 1; i <= 3; i++) {
        await waitFor(() => expect(t.delays).toHaveLength(i));
        t.fire();
      }
      await waitFor(() => expect(t.delays).toHaveLength(4));
      expect(t.delays).toEqual([2000, 4000, 8000, 16000]);
      expect(h.service.requestsTo("/api/v1/auth/refresh")).toHaveLength(4);
    } finally {
      window.__NEMBROOK_CONFIG__ = config;
    }
  });

  it("opens a new socket for every new access token", async () => {
    const me = await registerThisDevice(h);
    engine = new SyncEngine().start();
    await waitFor(() => expect(engine!.status).toBe("connected"));
    const first = h.service.wsClients[0];
    useAuthStore.setState({ accessToken: h.service.signAccessToken(me.user) });
    await waitFor(() => expect(h.service.wsClients).toHaveLength(1));
    await waitFor(() => expect(h.service.wsClients[0]).not.toBe(first));
    await waitFor(() => expect(engine!.status).toBe("connected"));
    expect(socketsOf(me.deviceId)).toHaveLength(1);
  });
});

describe("useSyncEngine", () => {
  it("reports the status, sends items, and closes for good on unmount", async () => {
    const me = await registerThisDevice(h);
    const { result, unmount } = renderHook(() => useSyncEngine());
    await waitFor(() => expect(result.current.connectionStatus).toBe("connected"));
    act(() => result.current.sendItem(textItem("from the hook")));
    await waitFor(() => expect(me.sync.sentBy(me.deviceId, "clipboard_sync")).toHaveLength(1));

    unmount();
    await waitFor(() => expect(h.service.wsClients).toHaveLength(0));
    await new Promise((r) => setTimeout(r, 50));
    expect(h.service.wsClients).toHaveLength(0);
    // Its own presence is not marked offline by a close it asked for.
    expect(useDeviceStore.getState().presenceMap[me.deviceId]).toBe(true);
  });
});
