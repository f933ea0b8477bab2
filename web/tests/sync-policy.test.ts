// The account's encryption policy on both ends: what a receiver takes under each policy, the
// policy remembered across a restart, and items that belong to one account only.
import { afterEach, describe, expect, it, vi } from "vitest";
import { waitFor } from "@testing-library/react";
import { useFakeService } from "./support/service";
import { calls, registerThisDevice, textItem, useFreshSyncState, type ThisDevice } from "./support/sync";
import { Peer, connectedPeer } from "./support/peer";
import { connectedEngine } from "./support/engine";
import { RECONNECT_MAX_MS, SyncEngine } from "../src/sync/engine";
import { LONG_WAIT_MS } from "../src/sync/waitNotice";
import { identifyDevice } from "../src/sync/bootstrap";
import { configureE2ee, e2eePolicy } from "../src/crypto/e2ee";
import { getCryptoManager, initCryptoManager, resetCryptoManager } from "../src/crypto/manager";
import { useAuthStore } from "../src/stores/auth";
import { useDeviceStore } from "../src/stores/devices";
import { useClipboardStore } from "../src/stores/clipboard";
import { useSettingsStore } from "../src/stores/settings";
import { syncControls } from "../../tests/fake-service/sync-routes.mjs";

const h = useFakeService();
useFreshSyncState(h);

let engine: SyncEngine | null = null;
const peers: Peer[] = [];
afterEach(async () => {
  engine?.dispose();
  engine = null;
  h.service.setOffline(false);
  await Promise.all(peers.splice(0).map((p) => p.close()));
});

const peerOf = (me: ThisDevice) => connectedPeer(h.service, me.user, peers, { name: "Pixel" });

async function connected(): Promise<SyncEngine> {
  engine = await connectedEngine();
  return engine;
}

const item = (id: string) => useClipboardStore.getState().items.find((it) => it.id === id);
const pasted = () => calls(h, "set_clipboard").map((a) => a.content);
const refusals = () => calls(h, "send_notification").filter((n) => n.title === "Couldn't decrypt clipboard");
let seq = 0;
const nextId = () => `pol-${++seq}`;

describe("a receiver under each policy", () => {
  type Send = (peer: Peer, me: ThisDevice, id: string, text: string) => unknown;
  const raw = (me: ThisDevice, fields: Record<string, unknown>) =>
    h.service.sendWs(me.deviceId, { type: "clipboard_delivery", message_index: 0, source_platform: "android", ...fields });
  const utf8 = (t: string) => Array.from(new TextEncoder().encode(t));

  const kinds: [string, boolean, Send][] = [
    ["a verified envelope", true, (p, me, id, t) => p.sendSealed(me.deviceId, t, { messageId: id })],
    ["a group message that opens", true, (p, _me, id, t) => p.sendGroup(t, { messageId: id })],
    ["plaintext-dev", false, (p, _me, id, t) => p.sendPlain(t, { messageId: id })],
    ["a bare content", false, (p, me, id, t) => raw(me, { message_id: id, content: t, from_device_id: p.id })],
    ["an unsigned v1 item", false, (p, me, id, t) =>
      raw(me, { message_id: id, session_id: "v1:0f0e", encrypted_content: utf8(t), signature: [], from_device_id: p.id })],
    ["group bytes that do not open", false, (p, me, id, t) =>
      raw(me, { message_id: id, session_id: "grp-unknown", encrypted_content: utf8(t), from_device_id: p.id })],
  ];
  const policies: [string, boolean, boolean][] = [
    ["off", false, false],
    ["shadow", false, false],
    ["opt_in", false, false],
    ["opt_in", true, true],
    ["required", true, true],
  ];
  const cases = kinds.flatMap(([kind, crypto, send]) =>
    policies.map(([mode, enabled, strict]) => [kind, mode, enabled, crypto || !strict, send] as const),
  );

  it.each(cases)("%s under %s (flag %s): accepted %s", async (_kind, mode, enabled, accepted, send) => {
    useSettingsStore.setState({ autoPaste: true });
    const me = await registerThisDevice(h);
    const p = await peerOf(me);
    await useDeviceStore.getState().loadDevices();
    p.handGroupSessionTo(getCryptoManager());
    await connected();
    me.sync.setPolicy(me.user, mode, { enabled, push: true });
    await waitFor(() => expect([e2eePolicy().mode, e2eePolicy().flag]).toEqual([mode, enabled]));

    const id = nextId();
    await send(p, me, id, `text ${id}`);
    // A sealed marker opens under every policy; once it is in, the item before it was handled.
    const marker = nextId();
    await p.sendSealed(me.deviceId, `marker ${marker}`, { messageId: marker });
    await waitFor(() => expect(item(marker)).toBeDefined());
    await engine!.whenIdle();

    expect(item(id)?.content ?? null).toBe(accepted ? `text ${id}` : null);
    expect(pasted().includes(`text ${id}`)).toBe(accepted);
    expect(refusals()).toHaveLength(accepted ? 0 : 1);
    if (!accepted) {
      expect(refusals()[0]).toEqual({ title: "Couldn't decrypt clipboard", body: "An encrypted item from Pixel could not be decrypted." });
      // Told once: a redelivery of the refused item is refused without another notice.
      await send(p, me, id, `text ${id}`);
      const again = nextId();
      await p.sendSealed(me.deviceId, `marker ${again}`, { messageId: again });
      await waitFor(() => expect(item(again)).toBeDefined());
      await engine!.whenIdle();
      expect(refusals()).toHaveLength(1);
      expect(item(id)).toBeUndefined();
    }
  });
});

describe("the policy at start", () => {
  it("after a restart with the service down, an item waits under the remembered required policy and leaves sealed only", async () => {
    const me = await registerThisDevice(h);
    const p = await peerOf(me);
    me.sync.setPolicy(me.user, "required");
    await connected();
    await waitFor(() => expect(e2eePolicy().isE2eeSendEnabledCached()).toBe(true));
    engine!.dispose();

    // A restart: memory is gone, local storage and the secret store stay; the service is down.
    h.service.setOffline(true);
    configureE2ee({});
    resetCryptoManager();
    await initCryptoManager();
    useDeviceStore.setState({ devices: [] });
    engine = new SyncEngine().start();
    expect(e2eePolicy()).toMatchObject({ known: true, mode: "required", flag: true });

    const copied = textItem("copied while the service is down");
    engine.sendItem(copied);
    h.service.setOffline(false);
    await p.connect();
    engine.reconnect();
    const d = await p.next((m) => m.type === "clipboard_delivery" && m.message_id === copied.id);
    expect(await p.open(d)).toBe("copied while the service is down");
    await engine.whenIdle();
    const sent = me.sync.sentBy(me.deviceId, "clipboard_sync").filter((m) => m.message_id === copied.id);
    expect(sent.map((m) => [m.target_devices, m.session_id.slice(0, 3)])).toEqual([[[p.id], "v1:"]]);
  });

  it("an account never seen waits for the first answer instead of sending under a guess", async () => {
    const me = await registerThisDevice(h);
    const p = await peerOf(me);
    await useDeviceStore.getState().loadDevices();
    me.sync.setPolicy(me.user, "required");
    const slow = h.service.inject({ method: "GET", path: "/api/v1/auth/me/e2ee", hold: true });
    engine = new SyncEngine().start();
    await waitFor(() => expect(engine!.status).toBe("connected"));
    expect(e2eePolicy().known).toBe(false);

    const copied = textItem("before the policy is known");
    engine.sendItem(copied);
    await new Promise((r) => setTimeout(r, 100));
    expect(me.sync.sentBy(me.deviceId, "clipboard_sync")).toEqual([]);
    slow.release();
    const d = await p.next((m) => m.type === "clipboard_delivery" && m.message_id === copied.id);
    expect(d.session_id).toMatch(/^v1:/);
    expect(me.sync.sentBy(me.deviceId, "clipboard_sync").every((m) => m.session_id.startsWith("v1:"))).toBe(true);
  });
});

describe("an answer at open that fails", () => {
  /** This device after a restart under a remembered "required": no device list in memory. */
  async function restartedUnderRequired(me: ThisDevice) {
    me.sync.setPolicy(me.user, "required");
    await connected();
    await waitFor(() => expect(e2eePolicy().isE2eeSendEnabledCached()).toBe(true));
    engine!.dispose();
    configureE2ee({});
    resetCryptoManager();
    await initCryptoManager();
    useDeviceStore.setState({ devices: [] });
  }

  const POLICY = "/api/v1/auth/me/e2ee";
  const LIST = "/api/v1/devices";
  it.each([
    ["the policy request fails once", POLICY, 503, 1, false],
    ["the policy request fails until it recovers", POLICY, 500, 2, false],
    ["the device list fails once under a remembered required", LIST, 503, 1, true],
    ["the device list fails until it recovers under a remembered required", LIST, 503, 2, true],
  ])("%s: it is asked again while items wait, and they leave once, in order", async (_name, path, status, times, sealed) => {
    const me = await registerThisDevice(h);
    const p = await peerOf(me);
    if (sealed) await restartedUnderRequired(me);
    const asked = () => h.service.requestsTo(path, "GET").length;
    const before = asked();
    const failing = h.service.inject({ method: "GET", path, status, body: {}, times });
    engine = new SyncEngine({ random: () => 0 }).start();
    await waitFor(() => expect(engine!.status).toBe("connected"));
    await waitFor(() => expect(failing.hits).toBe(1));

    const copied = ["one", "two", "three"].map((t) => textItem(t));
    for (const it of copied) engine.sendItem(it);
    const sent = () => me.sync.sentBy(me.deviceId, "clipboard_sync");
    await waitFor(() => expect(sent()).toHaveLength(3), { timeout: 15000 });
    await engine.whenIdle();
    expect(failing.hits).toBe(times);
    expect(asked() - before).toBe(times + 1); // asked again only until it answered
    expect(sent().map((m) => m.message_id)).toEqual(copied.map((it) => it.id));
    expect(sent().every((m) => (m.target_devices === null) !== sealed)).toBe(true);
    const got = await Promise.all(copied.map((it) => p.next((m) => m.type === "clipboard_delivery" && m.message_id === it.id)));
    if (sealed) expect(await Promise.all(got.map((d) => p.open(d)))).toEqual(["one", "two", "three"]);
  });

  it.each([
    ["404, no policy remembered: an answer without a mode, the items go under off", 404, false],
    ["410, no policy remembered: the same", 410, false],
    ["404 under a remembered required: the remembered policy holds, the items go sealed", 404, true],
  ])("a policy request refused for good with %s", async (_name, status, remembered) => {
    const me = await registerThisDevice(h);
    await peerOf(me);
    if (remembered) await restartedUnderRequired(me);
    const refused = h.service.inject({ method: "GET", path: POLICY, status, body: {}, times: Infinity });
    engine = new SyncEngine({ random: () => 0 }).start();
    await waitFor(() => expect(refused.hits).toBeGreaterThan(0));
    const it = textItem("after a refusal");
    engine.sendItem(it);
    const sent = () => me.sync.sentBy(me.deviceId, "clipboard_sync");
    await waitFor(() => expect(sent()).toHaveLength(1), { timeout: 15000 });
    expect(sent()[0].message_id).toBe(it.id);
    expect(sent()[0].target_devices === null).toBe(!remembered);
    expect(e2eePolicy().mode).toBe(remembered ? "required" : "off");
    refused.remove();
  });

  it("a policy request failing for a minute while items wait is told once, and the status says so until they go", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"], shouldAdvanceTime: true });
    try {
      const me = await registerThisDevice(h);
      await peerOf(me);
      const failing = h.service.inject({ method: "GET", path: POLICY, status: 500, body: {}, times: Infinity });
      const statuses: string[] = [];
      engine = new SyncEngine({ random: () => 0, onStatus: (s) => statuses.push(s) }).start();
      await waitFor(() => expect(engine!.status).toBe("connected"));
      const it = textItem("held by the policy");
      useClipboardStore.getState().addItem(it);
      engine.sendItem(it);
      const told = () => calls(h, "send_notification").filter((n) => String(n.body).includes("has not said how this account encrypts"));
      await vi.advanceTimersByTimeAsync(LONG_WAIT_MS - 5000);
      expect(told()).toHaveLength(0);
      expect(engine.status).toBe("connected");
      await vi.advanceTimersByTimeAsync(10_000);
      expect(told()).toHaveLength(1);
      expect(engine.status).toBe("waiting");
      expect(statuses.at(-1)).toBe("waiting");
      await vi.advanceTimersByTimeAsync(3 * LONG_WAIT_MS);
      expect(told()).toHaveLength(1);

      failing.remove();
      await vi.advanceTimersByTimeAsync(2 * RECONNECT_MAX_MS); // the next ask answers
      await waitFor(() => expect(me.sync.sentBy(me.deviceId, "clipboard_sync")).toHaveLength(1));
      await waitFor(() => expect(engine!.status).toBe("connected"));
      expect(statuses.at(-1)).toBe("connected");
    } finally {
      vi.useRealTimers();
    }
  });

  it("asks nothing again while no item waits, and asks once an item does", async () => {
    const me = await registerThisDevice(h);
    const failing = h.service.inject({ method: "GET", path: POLICY, status: 503, body: {}, times: 1 });
    engine = new SyncEngine({ random: () => 0 }).start();
    await waitFor(() => expect(failing.hits).toBe(1));
    await new Promise((r) => setTimeout(r, 2500));
    expect(h.service.requestsTo(POLICY, "GET")).toHaveLength(1);

    const copied = textItem("copied later");
    engine.sendItem(copied);
    await waitFor(() => expect(me.sync.sentBy(me.deviceId, "clipboard_sync").map((m) => m.message_id)).toEqual([copied.id]), {
      timeout: 5000,
    });
    expect(h.service.requestsTo(POLICY, "GET")).toHaveLength(2);
  });
});

describe("items of one account", () => {
  it("a queued item stays its account's: the next account's socket never carries it, and it goes once its account is back", async () => {
    const ada = h.service.addUser({ email: "ada@example.com", password: "pw" });
    h.service.addUser({ email: "bob@example.com", password: "pw" });
    const signInAs = async (email: string) => {
      await useAuthStore.getState().login(email, "pw");
      await identifyDevice(() => true);
      return useDeviceStore.getState().currentDeviceId!;
    };
    const adaDevice = await signInAs("ada@example.com");
    resetCryptoManager(); // no group key: a guess would send plaintext-dev
    await connected();
    await waitFor(() => expect(e2eePolicy().known).toBe(true));

    h.service.setOffline(true);
    await waitFor(() => expect(engine!.status).not.toBe("connected"));
    const queued = textItem("ada's text");
    engine!.sendItem(queued);

    await useAuthStore.getState().logout();
    h.service.setOffline(false);
    const bobDevice = await signInAs("bob@example.com");
    expect(bobDevice).not.toBe(adaDevice);
    await waitFor(() => expect(engine!.status).toBe("connected"));

    const later = textItem("bob's text");
    engine!.sendItem(later);
    const sync = syncControls(h.service);
    await waitFor(() => expect(sync.sentBy(bobDevice, "clipboard_sync").map((m) => m.message_id)).toContain(later.id));
    const carried = () => h.service.wsReceived.filter((r) => r.message?.type === "clipboard_sync" && r.message.message_id === queued.id);
    expect(carried()).toEqual([]);

    await useAuthStore.getState().logout();
    expect(await signInAs("ada@example.com")).toBe(adaDevice);
    await waitFor(() => expect(carried().map((r) => [r.userId, r.deviceId])).toEqual([[ada.id, adaDevice]]));
  });
});
