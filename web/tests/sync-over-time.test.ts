// Sync over hours and changes of the account: an outage before anything was sealed, keys that
// fail for now, a device reinstalled with new keys, a device removed, clocks that differ, and a
// session the service ended.
import { afterEach, describe, expect, it } from "vitest";
import { waitFor } from "@testing-library/react";
import { useFakeService } from "./support/service";
import { calls, registerThisDevice, textItem, useFreshSyncState, type ThisDevice } from "./support/sync";
import { Peer, connectedPeer } from "./support/peer";
import { connectedEngine } from "./support/engine";
import { SyncEngine } from "../src/sync/engine";
import { identifyDevice } from "../src/sync/bootstrap";
import { useAuthStore } from "../src/stores/auth";
import { useDeviceStore } from "../src/stores/devices";
import { useClipboardStore, type ClipboardItem } from "../src/stores/clipboard";
import { isE2eeSendEnabledCached } from "../src/crypto/e2ee";
import { api } from "../src/api/client";

const h = useFakeService();
useFreshSyncState(h);

let engine: SyncEngine | null = null;
const peers: Peer[] = [];
afterEach(async () => {
  engine?.dispose();
  engine = null;
  await Promise.all(peers.splice(0).map((p) => p.close()));
});

const HOUR = 3_600_000;
const peer = (me: ThisDevice, opts: Parameters<typeof Peer.register>[2] = {}) => connectedPeer(h.service, me.user, peers, opts);
const deliveriesTo = (p: Peer) => p.inbox.filter((m) => m.type === "clipboard_delivery");
const item = (id: string) => useClipboardStore.getState().items.find((it) => it.id === id);
const keysAsked = (id: string) => h.service.requestsTo(`/api/v1/devices/${id}/keys`).length;
const lists = () => h.service.requestsTo("/api/v1/devices", "GET").length;

/** This device signed in under "required", knowing the given peers, with its socket open. */
async function sealingEngine(me: ThisDevice) {
  await useDeviceStore.getState().loadDevices();
  me.sync.setPolicy(me.user, "required");
  engine = await connectedEngine();
  await waitFor(() => expect(isE2eeSendEnabledCached()).toBe(true));
  return engine;
}

function send(...texts: string[]): ClipboardItem[] {
  const out = texts.map((t) => textItem(t));
  for (const it of out) {
    useClipboardStore.getState().addItem(it);
    engine!.sendItem(it);
  }
  return out;
}

/** Sends a sealed item from a peer and waits until this engine has handled it (a marker follows). */
async function fromPeer(p: Peer, me: ThisDevice, text: string, id: string, markerFrom = p) {
  await p.sendSealed(me.deviceId, text, { messageId: id });
  const marker = `${id}-marker`;
  await markerFrom.sendSealed(me.deviceId, "marker " + marker, { messageId: marker });
  await waitFor(() => expect(item(marker)).toBeDefined());
  await engine!.whenIdle();
}

describe("items whose devices' keys cannot be fetched yet", () => {
  it("an outage before the first seal: items copied meanwhile all arrive once and in order after it", async () => {
    const me = await registerThisDevice(h);
    const phone = await peer(me, { name: "Phone" });
    await sealingEngine(me);
    me.sync.setOptions({ holdForOffline: true });

    h.service.setOffline(true);
    const copied = send("one", "two", "three", "four", "five");
    await engine!.whenIdle();
    expect(me.sync.sentBy(me.deviceId, "clipboard_sync")).toEqual([]);

    h.service.setOffline(false);
    await phone.connect();
    engine!.reconnect();
    await waitFor(() => expect(deliveriesTo(phone)).toHaveLength(5), { timeout: 10000 });
    await engine!.whenIdle();
    const got = deliveriesTo(phone);
    expect(got.map((d) => d.message_id)).toEqual(copied.map((it) => it.id));
    expect(await Promise.all(got.map((d) => phone.open(d)))).toEqual(["one", "two", "three", "four", "five"]);
    await waitFor(() => expect(copied.every((it) => item(it.id)?.synced)).toBe(true));
    // Sealed once each: the retries did not send anything twice.
    expect(me.sync.sentBy(me.deviceId, "clipboard_sync")).toHaveLength(5);
  });

  it("a device whose keys fail for now gets the item later; the item is synced only then", async () => {
    const me = await registerThisDevice(h);
    const [phone, tablet] = [await peer(me, { name: "Phone" }), await peer(me, { name: "Tablet" })];
    await sealingEngine(me);
    const refused = h.service.inject({ method: "GET", path: `/api/v1/devices/${tablet.id}/keys`, status: 503, body: {}, times: 1 });
    const [a] = send("first");
    await phone.next((m) => m.type === "clipboard_delivery" && m.message_id === a.id);
    await engine!.whenIdle();
    expect(refused.hits).toBe(1);
    expect(item(a.id)?.synced).toBe(false); // acknowledged for the phone, still owed to the tablet
    // The next item waits behind it for the tablet, so the tablet gets both in order.
    const [b] = send("second");
    await phone.next((m) => m.type === "clipboard_delivery" && m.message_id === b.id);

    // Tried again after a wait, without a reconnect.
    await waitFor(() => expect(deliveriesTo(tablet).map((d) => d.message_id)).toEqual([a.id, b.id]), { timeout: 10000 });
    await waitFor(() => expect(item(a.id)?.synced && item(b.id)?.synced).toBe(true));
    expect(deliveriesTo(phone).map((d) => d.message_id)).toEqual([a.id, b.id]);
  });
});

describe("devices that change", () => {
  it("a device reinstalled with new keys gets items it can open, its items open, and its old key is refused", async () => {
    const me = await registerThisDevice(h);
    const old = await peer(me, { name: "Phone", fingerprint: "fp-phone" });
    await sealingEngine(me);
    send("before");
    await old.next((m) => m.type === "clipboard_delivery");
    await fromPeer(old, me, "from the old install", "old-1");
    expect(item("old-1")?.content).toBe("from the old install");

    const asked = keysAsked(old.id);
    const fresh = await Peer.register(h.service, me.user, { name: "Phone", fingerprint: "fp-phone" });
    peers.push(fresh);
    expect(fresh.id).toBe(old.id);
    await fresh.connect(); // device_online: this engine asks for the device's keys again
    await waitFor(() => expect(keysAsked(old.id)).toBe(asked + 1));

    const [after] = send("after the reinstall");
    const d = await fresh.next((m) => m.type === "clipboard_delivery" && m.message_id === after.id);
    expect(await fresh.open(d)).toBe("after the reinstall");
    await fromPeer(fresh, me, "from the new install", "new-1");
    expect(item("new-1")?.content).toBe("from the new install");
    await fromPeer(old, me, "signed with the replaced key", "old-2", fresh);
    expect(item("old-2")).toBeUndefined();
  });

  it("a removed device's new item is refused after one list reload, and nothing is sealed to it", async () => {
    const me = await registerThisDevice(h);
    const [phone, gone] = [await peer(me, { name: "Phone" }), await peer(me, { name: "Old laptop" })];
    await sealingEngine(me);
    await fromPeer(gone, me, "while still listed", "g-1");
    expect(item("g-1")).toBeDefined();

    me.sync.removeDevice(gone.id);
    await useDeviceStore.getState().loadDevices();
    const before = lists();
    await fromPeer(gone, me, "after the removal", "g-2", phone);
    await fromPeer(gone, me, "and again", "g-3", phone);
    expect([item("g-2"), item("g-3")]).toEqual([undefined, undefined]);
    expect(lists() - before).toBe(1); // one reload for that id within 30 s

    const [later] = send("only for the phone");
    await phone.next((m) => m.type === "clipboard_delivery" && m.message_id === later.id);
    await engine!.whenIdle();
    expect(me.sync.sentBy(me.deviceId, "clipboard_sync").filter((m) => m.message_id === later.id).map((m) => m.target_devices)).toEqual([[phone.id]]);
  });
});

describe("clocks and sessions", () => {
  it.each([
    ["2 hours behind", -2 * HOUR],
    ["2 hours ahead", 2 * HOUR],
  ])("with the service's clock %s, the socket opens with the token the sign-in issued", async (_name, offset) => {
    const user = h.service.addUser({ email: "ada@example.com", password: "pw" });
    h.service.advanceClock(offset);
    await useAuthStore.getState().login("ada@example.com", "pw");
    await identifyDevice(() => true);
    const issued = useAuthStore.getState().accessToken;
    engine = await connectedEngine();
    expect(h.service.requestsTo("/api/v1/auth/refresh")).toEqual([]);
    expect(useAuthStore.getState().accessToken).toBe(issued);
    expect(h.service.wsClients.filter((c) => c.userId === user.id)).toHaveLength(1);
  });

  it("a kept token issued ahead of this desktop's clock is refreshed once, then the socket opens", async () => {
    const me = await registerThisDevice(h); // tokens put in place as a restart would find them
    h.service.advanceClock(2 * HOUR);
    const kept = h.service.issueTokens(me.user);
    useAuthStore.setState({ accessToken: kept.access_token, refreshToken: kept.refresh_token });
    engine = await connectedEngine();
    expect(h.service.requestsTo("/api/v1/auth/refresh")).toHaveLength(1);
  });

  it("a refresh the service refuses ends the session once: the user is told, nothing asks again, signing in resumes", async () => {
    const me = await registerThisDevice(h);
    h.service.addUser({ email: "bea@example.com", password: "pw" });
    const expiring = h.service.issueTokens(me.user, { expiresInSec: 20 });
    useAuthStore.setState({ accessToken: expiring.access_token, refreshToken: expiring.refresh_token });
    h.service.refuseRefresh(true, { status: 401 });
    const timers: number[] = [];
    engine = new SyncEngine({ setTimer: (_fn, ms) => timers.push(ms), clearTimer: () => undefined }).start();
    await waitFor(() => expect(useAuthStore.getState().sessionEnded).toBe(true));
    await waitFor(() => expect(engine!.status).toBe("disconnected"));
    expect(timers).toEqual([]); // no reconnect
    expect(useAuthStore.getState().isAuthenticated).toBe(true); // not signed out on its own
    expect(calls(h, "send_notification")).toEqual([
      { title: "Nembrook", body: "The service ended your session. Sign in again to keep syncing." },
    ]);

    h.service.revokeAccessTokens();
    await expect(api.get("/api/v1/devices")).rejects.toMatchObject({ status: 401 });
    engine.reconnect();
    await engine.whenIdle();
    expect(h.service.requestsTo("/api/v1/auth/refresh")).toHaveLength(1);
    expect(calls(h, "send_notification")).toHaveLength(1);

    h.service.refuseRefresh(false);
    await useAuthStore.getState().login("ada@example.com", "password");
    expect(useAuthStore.getState().sessionEnded).toBe(false);
    await waitFor(() => expect(engine!.status).toBe("connected"));
  });
});
