// Opening the sync connection and sending items: per-device sealing to the other devices, the
// group session, plaintext only where the policy allows it, LAN fan-out and acknowledgements.
import { afterEach, describe, expect, it } from "vitest";
import { waitFor } from "@testing-library/react";
import { useFakeService } from "./support/service";
import { OWN_IP, calls, registerThisDevice, textItem, useFreshSyncState, type ThisDevice } from "./support/sync";
import { Peer, connectedPeer } from "./support/peer";
import { connectedEngine } from "./support/engine";
import { SyncEngine } from "../src/sync/engine";
import { useDeviceStore } from "../src/stores/devices";
import { hashContent, useClipboardStore } from "../src/stores/clipboard";
import { CapturePipeline } from "../src/sync/capture";
import { useSettingsStore } from "../src/stores/settings";
import { resetCryptoManager } from "../src/crypto/manager";
import { isE2eeSendEnabledCached } from "../src/crypto/e2ee";
import { POLICY_KEY_PREFIX } from "../src/crypto/policy";
import { base64Encode, utf8Decode } from "../src/crypto/primitives";

const h = useFakeService();
useFreshSyncState(h);

let engine: SyncEngine | null = null;
const peers: Peer[] = [];
afterEach(async () => {
  engine?.dispose();
  engine = null;
  await Promise.all(peers.splice(0).map((p) => p.close()));
});

const peer = (me: ThisDevice, opts: Parameters<typeof Peer.register>[2] = {}) => connectedPeer(h.service, me.user, peers, opts);

async function connected(): Promise<SyncEngine> {
  engine = await connectedEngine();
  return engine;
}

/** Reloads the device list so the engine knows the peers registered meanwhile. */
async function knowPeers() {
  await useDeviceStore.getState().loadDevices();
}

const syncs = (me: ThisDevice) => me.sync.sentBy(me.deviceId, "clipboard_sync");

describe("opening the connection", () => {
  it("flushes what was queued before it announces, then marks itself online and learns LAN peers", async () => {
    const me = await registerThisDevice(h);
    const lanPeer = await peer(me, { name: "Desk" });
    me.sync.setLanPeer(lanPeer.id, "192.168.1.20", 18924);
    await knowPeers();

    // The policy is known from an earlier run, so the item is built at once and queued.
    localStorage.setItem(POLICY_KEY_PREFIX + me.user.id, JSON.stringify({ mode: "off", flag: false }));
    engine = new SyncEngine();
    engine.sendItem(textItem("copied while offline")); // no socket yet: queued
    engine.start();
    await waitFor(() => expect(me.sync.sentBy(me.deviceId, "announce")).toHaveLength(1));

    const types = me.sync.sentBy(me.deviceId).map((m) => m.type);
    expect(types).toContain("clipboard_sync");
    expect(types.indexOf("clipboard_sync")).toBeLessThan(types.indexOf("announce"));
    expect(me.sync.sentBy(me.deviceId, "announce")[0]).toEqual({ type: "announce", local_ip: OWN_IP, lan_port: 18923 });
    const s = useDeviceStore.getState();
    expect(s.presenceMap[me.deviceId]).toBe(true);
    await waitFor(() => expect(useDeviceStore.getState().lanInfoMap[lanPeer.id]).toEqual({ isLan: true, localIp: "192.168.1.20", lanPort: 18924 }));
    expect(useDeviceStore.getState().lanInfoMap[me.deviceId]).toEqual({ isLan: false, localIp: OWN_IP });
    // The other device hears about this one being online and on the LAN.
    await lanPeer.next((m) => m.type === "device_online" && m.device_id === me.deviceId && m.is_lan === true);
  });

  it("pings with its local address", async () => {
    const me = await registerThisDevice(h);
    engine = new SyncEngine({ pingIntervalMs: 40 }).start();
    await waitFor(() => expect(me.sync.sentBy(me.deviceId, "ping").some((m) => m.local_ip === OWN_IP)).toBe(true));
    const ping = me.sync.sentBy(me.deviceId, "ping").find((m) => m.local_ip)!;
    expect(Object.keys(ping)).toEqual(["type", "timestamp", "local_ip"]);
    expect(Math.abs(ping.timestamp - Date.now())).toBeLessThan(5000);
  });

  it("does not connect without a device id, and closes when signed out", async () => {
    const me = await registerThisDevice(h);
    const id = me.deviceId;
    useDeviceStore.setState({ currentDeviceId: null });
    engine = new SyncEngine().start();
    expect(engine.status).toBe("disconnected");
    expect(h.service.wsClients).toHaveLength(0);

    useDeviceStore.setState({ currentDeviceId: id });
    await waitFor(() => expect(engine!.status).toBe("connected"));
    const { useAuthStore } = await import("../src/stores/auth");
    useAuthStore.setState({ isAuthenticated: false, accessToken: null });
    expect(engine.status).toBe("disconnected");
    await waitFor(() => expect(h.service.wsClients).toHaveLength(0));
  });
});

describe("sending an item", () => {
  it("seals it to every other device, keyless ones excepted, with one message id and Lamport time", async () => {
    const me = await registerThisDevice(h);
    const [phone, tablet] = [await peer(me, { name: "Phone" }), await peer(me, { name: "Tablet" })];
    const keyless = await peer(me, { name: "Old", keys: false });
    await knowPeers();
    me.sync.setPolicy(me.user, "required");
    await connected();
    await waitFor(() => expect(isE2eeSendEnabledCached()).toBe(true));

    const item = textItem("secret text ✓");
    engine!.sendItem(item);
    await waitFor(() => expect(syncs(me)).toHaveLength(2));
    await engine!.whenIdle();

    const sent = syncs(me);
    expect(sent.map((m) => m.target_devices)).toEqual([[phone.id], [tablet.id]]);
    for (const m of sent) {
      expect(Object.keys(m)).toEqual([
        "type", "message_id", "encrypted_content", "session_id", "message_index", "content_type",
        "lamport_ts", "source_platform", "target_devices", "source_app", "signature", "sender_ephemeral_pub",
      ]);
      expect(m).toMatchObject({ message_id: item.id, lamport_ts: sent[0].lamport_ts, source_platform: "linux", source_app: null });
      expect(m.session_id).toMatch(/^v1:/);
      expect(m.signature).toHaveLength(64);
      expect(m.sender_ephemeral_pub).toHaveLength(32);
      expect(JSON.stringify(m)).not.toContain("secret text");
    }
    for (const p of [phone, tablet]) {
      const d = await p.next((m) => m.type === "clipboard_delivery" && m.message_id === item.id);
      expect(await p.open(d)).toBe("secret text ✓");
    }
    expect(keyless.inbox.some((m) => m.type === "clipboard_delivery")).toBe(false);

    // The next item takes the next Lamport value for all of its messages.
    engine!.sendItem(textItem("second"));
    await waitFor(() => expect(syncs(me)).toHaveLength(4));
    expect(syncs(me).slice(2).map((m) => m.lamport_ts)).toEqual([sent[0].lamport_ts + 1, sent[0].lamport_ts + 1]);
  });

  it("falls back to the group session for all devices when no other device is listed, even under required", async () => {
    const me = await registerThisDevice(h);
    me.sync.setPolicy(me.user, "required");
    await connected();
    await waitFor(() => expect(isE2eeSendEnabledCached()).toBe(true));
    engine!.sendItem(textItem("group text"));
    await waitFor(() => expect(syncs(me)).toHaveLength(1));
    const [m] = syncs(me);
    expect(Object.keys(m)).toEqual([
      "type", "message_id", "encrypted_content", "session_id", "message_index", "content_type",
      "lamport_ts", "source_platform", "target_devices", "source_app",
    ]);
    expect(m.target_devices).toBeNull();
    expect(m.session_id).not.toBe("plaintext-dev");
    expect(utf8Decode(Uint8Array.from(m.encrypted_content))).not.toContain("group text");
  });

  it("hands its group key only to another device of this account, looking up a device it does not know yet", async () => {
    const me = await registerThisDevice(h);
    await connected();
    // Registered after this engine loaded the list: unknown until the list is asked again.
    const p = await peer(me);
    const groupKey = p.group.getPublicKeys().identityKey;
    const lists = () => h.service.requests.filter((r) => r.method === "GET" && r.path === "/api/v1/devices").length;

    const before = lists();
    for (const from of ["dev-stranger", me.deviceId]) {
      h.service.sendWs(me.deviceId, { type: "session_key_request", identity_key: groupKey, from_device_id: from });
    }
    await waitFor(() => expect(lists()).toBeGreaterThan(before));
    await engine!.whenIdle();
    expect(me.sync.sentBy(me.deviceId, "session_key_delivery")).toEqual([]);

    me.sync.requestGroupKey(p.id, groupKey);
    const delivery = await p.next((m) => m.type === "session_key_delivery");
    await engine!.whenIdle();
    expect(me.sync.sentBy(me.deviceId, "session_key_delivery")).toHaveLength(1);
    p.group.importSessionKey(delivery.encrypted_session_key, delivery.identity_key);

    const item = textItem("for the group");
    engine!.sendItem(item);
    const d = await p.next((m) => m.type === "clipboard_delivery" && m.message_id === item.id);
    expect(p.group.decryptClipboard(base64Encode(Uint8Array.from(d.encrypted_content)), d.session_id, d.message_index)).toBe("for the group");
  });

  it("sends group messages in the order of their index while a large one is still being sealed", async () => {
    const me = await registerThisDevice(h);
    await connected();
    const p = await peer(me);
    const groupKey = p.group.getPublicKeys().identityKey;
    me.sync.requestGroupKey(p.id, groupKey);
    const delivery = await p.next((m) => m.type === "session_key_delivery");
    p.group.importSessionKey(delivery.encrypted_session_key, delivery.identity_key);

    // Sealed beside the page and written in slices, the large one is ready long after the small ones.
    const large = textItem(`large ${"log line ✓ ".repeat(30_000)}`);
    const items = [large, textItem("small 1"), textItem("small 2")];
    for (const item of items) engine!.sendItem(item);
    const got: { id: string; text: string }[] = [];
    for (let i = 0; i < items.length; i++) {
      const d = await p.next((m) => m.type === "clipboard_delivery" && !got.some((g) => g.id === m.message_id), 30_000);
      // a device opens them in arrival order: an index behind one already opened would fail here
      got.push({ id: d.message_id, text: p.group.decryptClipboard(base64Encode(Uint8Array.from(d.encrypted_content)), d.session_id, d.message_index) });
    }
    expect(got).toEqual(items.map((it) => ({ id: it.id, text: it.content })));
  }, 60_000);

  it.each([
    ["off", true],
    ["required", false],
  ])("without a group key, policy %s: plaintext sent = %s", async (mode, plain) => {
    const me = await registerThisDevice(h);
    me.sync.setPolicy(me.user, mode);
    resetCryptoManager();
    await connected();
    await waitFor(() => expect(h.service.requestsTo("/api/v1/auth/me/e2ee")).toHaveLength(1));
    await waitFor(() => expect(isE2eeSendEnabledCached()).toBe(mode === "required"));
    engine!.sendItem(textItem("héllo"));
    engine!.sendItem(textItem("marker"));
    if (plain) {
      await waitFor(() => expect(syncs(me)).toHaveLength(2));
      expect(syncs(me)[0]).toMatchObject({ session_id: "plaintext-dev", message_index: 0, target_devices: null });
      expect(utf8Decode(Uint8Array.from(syncs(me)[0].encrypted_content))).toBe("héllo");
    } else {
      await new Promise((r) => setTimeout(r, 50));
      expect(syncs(me)).toHaveLength(0);
    }
  });

  it("a policy_update switches sending to per-device sealing", async () => {
    const me = await registerThisDevice(h);
    const p = await peer(me);
    await knowPeers();
    await connected();
    me.sync.setPolicy(me.user, "required", { push: true });
    await waitFor(() => expect(isE2eeSendEnabledCached()).toBe(true));
    engine!.sendItem(textItem("now sealed"));
    await waitFor(() => expect(syncs(me)).toHaveLength(1));
    expect(syncs(me)[0].target_devices).toEqual([p.id]);

    me.sync.setPolicy(me.user, "off", { push: true });
    await waitFor(() => expect(isE2eeSendEnabledCached()).toBe(false));
  });

  it("is marked synced by delivery_ack, not by sending", async () => {
    const me = await registerThisDevice(h);
    me.sync.setOptions({ autoAck: false });
    await connected();
    const item = textItem("to ack");
    useClipboardStore.getState().addItem(item);
    engine!.sendItem(item);
    await waitFor(() => expect(syncs(me)).toHaveLength(1));
    expect(useClipboardStore.getState().items[0].synced).toBe(false);
    h.service.sendWs(me.deviceId, { type: "delivery_ack", message_id: item.id });
    await waitFor(() => expect(useClipboardStore.getState().items[0].synced).toBe(true));
  });

  it("a copy of an item dated 3 h ahead is captured and sent; copied again within 5 s it is not", async () => {
    // The item was made while the clock ran 3 h fast; the clock has since been set right.
    const me = await registerThisDevice(h);
    await connected();
    const text = "copied while the clock ran fast";
    const ahead = textItem(text, { contentHash: hashContent(text), synced: true, createdAt: new Date(Date.now() + 3 * 3_600_000).toISOString() });
    useClipboardStore.setState({ items: [ahead] });
    const capture = new CapturePipeline((item) => engine!.sendItem(item));
    const copy = (content: string) => capture.handleClipboardChange({ content, content_type: "text", timestamp: Date.now() });
    copy("baseline"); // primes the pipeline
    copy(text);
    copy("something else");
    copy(text);
    capture.dispose();

    const items = useClipboardStore.getState().items;
    expect(items.map((i) => i.content)).toEqual(["something else", text, text]);
    const fresh = items[1];
    expect(fresh.id).not.toBe(ahead.id);
    await waitFor(() => expect(syncs(me)).toHaveLength(2));
    expect(syncs(me).map((m) => m.message_id)).toEqual([fresh.id, items[0].id]);
  });

  it("fans out to LAN peers, and in LAN-only mode sends nothing to the service", async () => {
    const me = await registerThisDevice(h);
    await connected();
    const lan = useDeviceStore.getState();
    lan.setLanInfo("peer-a", { isLan: true, localIp: "192.168.1.30" });
    lan.setLanInfo("peer-b", { isLan: true, localIp: "192.168.1.31", lanPort: 19000 });
    lan.setLanInfo("far", { isLan: false, localIp: "10.9.9.9" });

    const item = textItem("over the LAN", { contentHash: "h_test" });
    engine!.sendItem(item);
    expect(calls(h, "lan_send_clip")).toEqual([
      { url: "http://192.168.1.30:18923/clip", content: "over the LAN", contentType: "text", senderId: me.deviceId, senderName: "Linux Desktop", senderPlatform: "linux" },
      expect.objectContaining({ url: "http://192.168.1.31:19000/clip" }),
    ]);
    expect(useClipboardStore.getState().wasRecentlySynced("h_test")).toBe(true);
    await waitFor(() => expect(syncs(me)).toHaveLength(1));

    useSettingsStore.setState({ lanOnlyMode: true });
    engine!.sendItem(textItem("LAN only"));
    expect(calls(h, "lan_send_clip")).toHaveLength(4);
    useSettingsStore.setState({ lanEnabled: false });
    const off = textItem("LAN off"); // LAN-only counts only with LAN sync on
    engine!.sendItem(off);
    await waitFor(() => expect(syncs(me)).toHaveLength(2));
    expect(calls(h, "lan_send_clip")).toHaveLength(4);
    expect(syncs(me).map((m) => m.message_id)).toEqual([item.id, off.id]);
  });
});
