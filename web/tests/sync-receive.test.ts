// Items and other messages the service pushes: opening, echoes and duplicates, auto-paste,
// notifications, presence and the history messages.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { waitFor } from "@testing-library/react";
import { useFakeService } from "./support/service";
import { calls, registerThisDevice, textItem, useFreshSyncState, type ThisDevice } from "./support/sync";
import { Peer } from "./support/peer";
import { SyncEngine } from "../src/sync/engine";
import { useDeviceStore } from "../src/stores/devices";
import { useClipboardStore } from "../src/stores/clipboard";
import { useSettingsStore } from "../src/stores/settings";
import { useNotificationStore } from "../src/stores/notifications";

const h = useFakeService();
useFreshSyncState(h);

let me: ThisDevice;
let engine: SyncEngine;
let peer: Peer;
let seq = 0;
const nextId = () => `msg-${++seq}`;

beforeEach(async () => {
  me = await registerThisDevice(h);
  peer = await Peer.register(h.service, me.user, { name: "Pixel" });
  await peer.connect();
  await useDeviceStore.getState().loadDevices();
  engine = new SyncEngine().start();
  await waitFor(() => expect(engine.status).toBe("connected"));
});
afterEach(async () => {
  engine.dispose();
  await peer.close();
});

const items = () => useClipboardStore.getState().items;
const item = (id: string) => items().find((it) => it.id === id);
const pasted = () => calls(h, "set_clipboard").map((a) => a.content);
const notes = () => calls(h, "send_notification");

/** Sends a plaintext marker and waits until the engine has handled everything before it. */
async function settle() {
  const id = nextId();
  peer.sendPlain(`marker ${id}`, { messageId: id });
  await waitFor(() => expect(item(id)).toBeDefined());
  await engine.whenIdle();
}

describe("an item from another device", () => {
  it("is opened, added, pasted and announced", async () => {
    useSettingsStore.setState({ autoPaste: true });
    const id = nextId();
    await peer.sendSealed(me.deviceId, "  sealed for me  ", { messageId: id, lamport: 41, platform: "ios" });
    await waitFor(() => expect(item(id)).toBeDefined());
    expect(item(id)).toMatchObject({
      contentType: "text",
      content: "  sealed for me  ",
      preview: "sealed for me",
      synced: true,
      pinned: false,
      localOnly: false,
      sourcePlatform: "ios",
    });
    await waitFor(() => expect(pasted()).toEqual(["  sealed for me  "]));
    expect(notes()).toEqual([{ title: "Clipboard from iPhone", body: "  sealed for me  " }]);

    // The received Lamport time moves this engine's clock past it.
    const out = textItem("reply");
    engine.sendItem(out);
    await waitFor(() => expect(me.sync.sentBy(me.deviceId, "clipboard_sync")).toHaveLength(1));
    expect(me.sync.sentBy(me.deviceId, "clipboard_sync")[0].lamport_ts).toBeGreaterThan(41);
  });

  it("a large item, read in slices, is applied before a small one sent after it", async () => {
    useSettingsStore.setState({ autoPaste: true });
    const large = "é".repeat(100_000); // 200 kB of UTF-8, a frame of well over 256 k characters
    const [a, b] = [nextId(), nextId()];
    const big = await peer.sealOnly(me.deviceId, large, { messageId: a });
    const small = await peer.sealOnly(me.deviceId, "small after it", { messageId: b });
    peer.send(big);
    peer.send(small);
    await waitFor(() => expect(item(b)).toBeDefined());
    await engine.whenIdle();
    expect(item(a)?.content).toBe(large);
    expect(pasted()).toEqual([large, "small after it"]);
  });

  it("a large item received whole just before the service closes the socket is still applied, and the one behind it", async () => {
    useSettingsStore.setState({ autoPaste: true });
    const large = `large ${"x".repeat(1024 * 1024)}`; // a frame of about 3.6 M characters
    const [a, b] = [nextId(), nextId()];
    const big = await peer.sealOnly(me.deviceId, large, { messageId: a });
    const small = await peer.sealOnly(me.deviceId, "small behind it", { messageId: b });
    const first = h.service.wsClients.find((c) => c.deviceId === me.deviceId)!;
    // The service closes the socket once both are written: a close behind the data, not a cut.
    h.service.onWsMessage("clipboard_sync", (m) => {
      if (m.message_id === b) first.ws.close();
    });
    peer.send(big);
    peer.send(small);
    await waitFor(() => expect(item(b)).toBeDefined(), { timeout: 15000 });
    await engine.whenIdle();
    expect(item(a)?.content).toBe(large);
    expect(pasted()).toEqual([large, "small behind it"]);
    expect(h.service.wsClients.some((c) => c === first)).toBe(false);
  });

  it("this device's own item handed back is passed over without a notice, sealed or not", async () => {
    useSettingsStore.setState({ autoPaste: true });
    const mine = textItem("copied here");
    useClipboardStore.getState().addItem(mine);
    engine.sendItem(mine);
    const sealed = await peer.next((m) => m.type === "clipboard_delivery" && m.message_id === mine.id);
    // Replayed by the service under this device's id: twice, so the second is no echo.
    const replay = { ...sealed, from_device_id: me.deviceId };
    h.service.sendWs(me.deviceId, replay);
    h.service.sendWs(me.deviceId, replay);
    h.service.sendWs(me.deviceId, { ...replay, message_id: nextId() });
    h.service.sendWs(me.deviceId, { type: "clipboard_delivery", message_id: nextId(), content: "bare", from_device_id: me.deviceId });
    await settle();
    expect(notes()).toEqual([expect.objectContaining({ body: expect.stringMatching(/^marker/) })]);
    expect(pasted().filter((c) => !c.startsWith("marker"))).toEqual([]);
    expect(items().map((it) => it.content).filter((c) => !c.startsWith("marker"))).toEqual(["copied here"]);
  });

  it("that cannot be opened is dropped with a notice naming the sender", async () => {
    const id = nextId();
    const sealed = await peer.sealOnly(me.deviceId, "tampered", { messageId: id });
    sealed.signature[0] ^= 1;
    peer.send(sealed);
    await waitFor(() => expect(notes()).toHaveLength(1));
    expect(notes()[0]).toEqual({ title: "Couldn't decrypt clipboard", body: "An encrypted item from Pixel could not be decrypted." });
    await settle();
    expect(item(id)).toBeUndefined();
  });

  it.each([
    ["a v1 session without a signature is read as the group scheme's plain bytes", { session_id: "v1:abc", signature: [] }, "plain bytes"],
    ["an unknown group session with bytes that are not UTF-8 gives nothing", { session_id: "grp-1", encrypted_content: [0xff, 0xfe] }, null],
    ["plaintext-dev with broken UTF-8 is decoded with replacements", { session_id: "plaintext-dev", encrypted_content: [0x61, 0xff] }, "a\uFFFD"],
    ["no ciphertext: the content key", { encrypted_content: undefined, content: "from content" }, "from content"],
  ])("%s", async (_name, fields, want) => {
    const id = nextId();
    h.service.sendWs(me.deviceId, {
      type: "clipboard_delivery",
      message_id: id,
      encrypted_content: Array.from(new TextEncoder().encode("plain bytes")),
      session_id: "x",
      message_index: 0,
      from_device_id: peer.id,
      ...fields,
    });
    await settle();
    expect(item(id)?.content ?? null).toBe(want);
  });

  it("is dropped once as this engine's own echo, and once more only by its content", async () => {
    me.sync.setOptions({ echoToSender: true });
    const mine = textItem("my own text");
    engine.sendItem(mine);
    await peer.next((m) => m.type === "clipboard_delivery" && m.message_id === mine.id);
    await settle();
    expect(item(mine.id)).toBeUndefined();

    // The same id again is no echo any more.
    h.service.sendWs(me.deviceId, { type: "clipboard_delivery", message_id: mine.id, content: "same id, other text" });
    await waitFor(() => expect(item(mine.id)?.content).toBe("same id, other text"));
  });

  it("with content seen in the last 5 s is dropped", async () => {
    const [a, b] = [nextId(), nextId()];
    peer.sendPlain("twice", { messageId: a });
    peer.sendPlain("twice", { messageId: b });
    await settle();
    expect(items().filter((it) => it.content === "twice").map((it) => it.id)).toEqual([a]);
    expect(notes().filter((n) => n.body === "twice")).toHaveLength(1);
  });

  it("already in the history is neither pasted nor announced again", async () => {
    useSettingsStore.setState({ autoPaste: true });
    const id = nextId();
    useClipboardStore.getState().addItem({ ...textItem("old text"), id, createdAt: new Date(Date.now() - 60_000).toISOString() });
    peer.sendPlain("old text, redelivered", { messageId: id });
    await settle();
    expect(pasted()).not.toContain("old text, redelivered");
    expect(notes().map((n) => n.body)).not.toContain("old text, redelivered");
  });

  const cloudRef = JSON.stringify({ ref: "nembrook-file", file_id: "f1", filename: "report.pdf", size: 2048, mime_type: "application/pdf" });
  const emptyRef = JSON.stringify({ ref: "nembrook-file", file_id: "", filename: "x.bin", size: 1, mime_type: "a/b", local_path: "/tmp/x" });
  const lanRef = JSON.stringify({ ref: "lan-file", item_id: "it-9", sender_ip: "192.168.1.20", sender_port: 18923, file_name: "movie.mkv", file_size: 99, mime_type: "video/x-matroska" });
  const long = "x".repeat(81);
  it.each([
    ["text", "text", "hello", { contentType: "text" }, true, "hello", "android"],
    ["a file reference", "text", cloudRef, { contentType: "file", fileName: "report.pdf", fileSize: 2048, preview: "report.pdf" }, false, "report.pdf", "macos"],
    ["a reference with an empty file id", "code", emptyRef, { contentType: "code" }, true, emptyRef.slice(0, 80) + "...", "windows"],
    ["a LAN offer", "file", lanRef, { contentType: "file", fileName: "movie.mkv", fileSize: 99, lanStatus: "lan", localOnly: true, content: lanRef }, false, "movie.mkv", "web"],
    ["an image", "image", "data:image/png;base64,AAAA", { contentType: "image" }, false, "Image", "linux"],
    ["80 characters", "text", "y".repeat(80), {}, true, "y".repeat(80), "beos"],
    ["81 characters", "text", long, {}, true, "x".repeat(80) + "...", null],
    ["an emoji across the cut", "text", "z".repeat(79) + "🎉 tail", {}, true, "z".repeat(79) + "...", "android"],
  ])("%s: stored, pasted only when not a file or image, notified", async (_name, type, content, want, paste, body, platform) => {
    useSettingsStore.setState({ autoPaste: true });
    const id = nextId();
    peer.sendPlain(content, { messageId: id, contentType: type, platform });
    await settle();
    expect(item(id)).toMatchObject(want);
    expect(pasted().includes(content)).toBe(paste);
    const label = { android: "Android", macos: "Mac", windows: "Windows", web: "Web", linux: "Linux", beos: "beos" }[platform ?? ""] ?? "unknown";
    expect(notes()).toContainEqual({ title: `Clipboard from ${label}`, body });
  });

  it("neither pastes nor notifies with those settings off, and is ignored in LAN-only mode", async () => {
    useSettingsStore.setState({ autoPaste: false, showNotifications: false });
    const id = nextId();
    peer.sendPlain("quiet", { messageId: id });
    await settle();
    expect(item(id)).toBeDefined();
    expect(pasted()).toEqual([]);
    expect(notes()).toEqual([]);

    useSettingsStore.setState({ lanEnabled: true, lanOnlyMode: true });
    const ignored = nextId();
    peer.sendPlain("not taken", { messageId: ignored });
    await new Promise((r) => setTimeout(r, 50));
    await engine.whenIdle();
    expect(item(ignored)).toBeUndefined();
  });
});

describe("what a hostile or repeating service sends", () => {
  it("a burst from a sender not heard from yet costs one keys request and is applied in the order it arrived", async () => {
    useSettingsStore.setState({ autoPaste: true });
    const keysPath = `/api/v1/devices/${peer.id}/keys`;
    const slow = h.service.inject({ method: "GET", path: keysPath, delayMs: 300, times: Infinity });
    const ids = [nextId(), nextId(), nextId(), nextId()];
    const sealed = [];
    for (const [i, id] of ids.entries()) sealed.push(await peer.sealOnly(me.deviceId, `burst ${i}`, { messageId: id }));
    for (const m of sealed) peer.send(m);
    await waitFor(() => expect(ids.every((id) => item(id))).toBe(true));
    await engine.whenIdle();
    slow.remove();

    expect(h.service.requestsTo(keysPath)).toHaveLength(1);
    expect(pasted()).toEqual(["burst 0", "burst 1", "burst 2", "burst 3"]);
    expect(items().slice(0, 4).map((it) => it.id)).toEqual([...ids].reverse());
  });

  it("Lamport values that are not safe integers leave the clock running", async () => {
    for (const lamport_ts of [1e308, 2 ** 53, 1.5, Infinity, "7"]) {
      h.service.sendWs(me.deviceId, { type: "clipboard_delivery", message_id: nextId(), content: `t ${lamport_ts}`, lamport_ts });
    }
    peer.sendPlain("a safe one", { messageId: nextId(), lamport: 40 });
    await settle();
    engine.sendItem(textItem("first"));
    engine.sendItem(textItem("second"));
    await waitFor(() => expect(me.sync.sentBy(me.deviceId, "clipboard_sync")).toHaveLength(2));
    const [a, b] = me.sync.sentBy(me.deviceId, "clipboard_sync").map((m) => m.lamport_ts);
    expect(Number.isSafeInteger(a)).toBe(true);
    expect(a).toBeGreaterThan(40);
    expect(b).toBe(a + 1);
  });

  it("a redelivery without a message id is neither pasted nor announced again", async () => {
    useSettingsStore.setState({ autoPaste: true });
    const again = { type: "clipboard_delivery", content: "said twice", from_device_id: peer.id, source_platform: "android" };
    h.service.sendWs(me.deviceId, again);
    await settle();
    // Past the 5-second content mark, still within the echo window.
    useClipboardStore.setState({ recentMarks: {} });
    h.service.sendWs(me.deviceId, again);
    await settle();
    expect(items().filter((it) => it.content === "said twice")).toHaveLength(1);
    expect(pasted().filter((c) => c === "said twice")).toHaveLength(1);
    expect(notes().filter((n) => n.body === "said twice")).toHaveLength(1);
  });
});

describe("other messages", () => {
  it("presence and LAN reachability of other devices", async () => {
    h.service.sendWs(me.deviceId, { type: "device_online", deviceId: "tab", is_lan: true, local_ip: "192.168.1.44" });
    await waitFor(() => expect(useDeviceStore.getState().presenceMap.tab).toBe(true));
    expect(useDeviceStore.getState().lanInfoMap.tab).toEqual({ isLan: true, localIp: "192.168.1.44", lanPort: 18923 });

    await peer.close();
    await waitFor(() => expect(useDeviceStore.getState().presenceMap[peer.id]).toBe(false));
    h.service.sendWs(me.deviceId, { type: "device_offline", device_id: "tab" });
    await waitFor(() => expect(useDeviceStore.getState().presenceMap.tab).toBe(false));
    expect(useDeviceStore.getState().lanInfoMap.tab).toBeDefined();
  });

  it("deletions, clearing and upload progress change the local history only", async () => {
    const s = useClipboardStore.getState();
    const [a, b, f] = [textItem("a"), textItem("b"), textItem("file", { uploadProgress: 20 })];
    for (const it of [a, b, f]) s.addItem(it);
    h.service.sendWs(me.deviceId, { type: "clipboard_deleted", message_id: a.id });
    h.service.sendWs(me.deviceId, { type: "upload_status_update", item_id: f.id, progress: 60 });
    await waitFor(() => expect(item(f.id)?.uploadProgress).toBe(60));
    expect(item(a.id)).toBeUndefined();
    h.service.sendWs(me.deviceId, { type: "upload_status_update", message_id: f.id, file_id: "file-7" });
    await waitFor(() => expect(item(f.id)).toMatchObject({ fileId: "file-7", synced: true }));
    expect(item(f.id)).not.toHaveProperty("uploadProgress");

    const before = h.service.requests.length;
    h.service.sendWs(me.deviceId, { type: "clipboard_cleared" });
    await waitFor(() => expect(items()).toEqual([]));
    expect(h.service.requests.slice(before).filter((r) => r.method === "DELETE")).toEqual([]);
  });

  it("a notification push refreshes the unread count and the first page", async () => {
    h.service.addNotifications(me.user, [{ body: "one" }]);
    h.service.sendWs(me.deviceId, { type: "notification_delivery" });
    await waitFor(() => expect(useNotificationStore.getState().unreadCount).toBe(1));
    await waitFor(() => expect(useNotificationStore.getState().notifications).toHaveLength(1));
  });

  it("ignores frames that are not JSON and unknown types", async () => {
    for (const c of h.service.wsClients) if (c.deviceId === me.deviceId) c.ws.send("not json");
    h.service.sendWs(me.deviceId, { type: "mystery", message_id: "m" });
    h.service.sendWs(me.deviceId, [1, 2]);
    await settle();
    expect(engine.status).toBe("connected");
    expect(items()).toHaveLength(1);
  });
});
