// The tray's paste-last and pause items and what arrives from LAN peers: who is believed, what
// is kept, pasted and notified.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../src/bridge/fake";
import {
  handleLanClipReceived,
  handleLanFileReceived,
  handleTrayPasteLast,
  handleTrayToggleSync,
  listenNativeEvents,
  type LanClipPayload,
  type LanFileReceivedPayload,
} from "../src/sync/nativeEvents";
import { CapturePipeline } from "../src/sync/capture";
import { hashContent, useClipboardStore, type ClipboardItem } from "../src/stores/clipboard";
import { initialDeviceState, useDeviceStore } from "../src/stores/devices";
import { DEFAULT_SETTINGS, useSettingsStore } from "../src/stores/settings";
import { settle } from "./capture-support";

const OWN = { id: "dev-me", ip: "192.168.1.10" };
const PEER = { id: "dev-peer", ip: "192.168.1.20" };

let bridge: FakeBridge;
const items = () => useClipboardStore.getState().items;
const calls = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

function clip(over: Partial<LanClipPayload> = {}): LanClipPayload {
  return {
    content: "hello from the phone",
    content_type: "text",
    sender_id: PEER.id,
    sender_name: "Pixel",
    sender_platform: "android",
    timestamp: Date.now(),
    sender_ip: PEER.ip,
    ...over,
  };
}

function stored(id: string, over: Partial<ClipboardItem> = {}): ClipboardItem {
  return { id, contentType: "text", content: `content ${id}`, preview: "", synced: true, pinned: false, createdAt: new Date().toISOString(), ...over };
}

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.on("set_clipboard", () => null);
  bridge.on("send_notification", () => null);
  useClipboardStore.setState({ items: [], recentMarks: {} });
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  useDeviceStore.setState({ ...initialDeviceState(), currentDeviceId: OWN.id });
  const d = useDeviceStore.getState();
  d.setLanInfo(OWN.id, { isLan: false, localIp: OWN.ip });
  d.setLanInfo(PEER.id, { isLan: true, localIp: PEER.ip, lanPort: 18923 });
  d.setLanInfo("dev-gone", { isLan: false, localIp: "192.168.1.30" });
});

afterEach(() => {
  vi.useRealTimers();
  bridge.uninstall();
});

describe("tray items", () => {
  it.each([
    ["a text", stored("a", { content: "paste me" }), "paste me"],
    ["a link", stored("a", { contentType: "link", content: "https://x.example" }), "https://x.example"],
    ["an image", stored("a", { contentType: "image", content: "data:image/png;base64,AA" }), null],
    ["a file", stored("a", { contentType: "file", content: '{"ref":"nembrook-file"}' }), null],
    ["an empty item", stored("a", { content: "" }), null],
  ])("paste-last with %s as the newest item", async (_name, newest, pasted) => {
    useClipboardStore.setState({ items: [newest, stored("older", { content: "older text" })] });
    await handleTrayPasteLast();
    expect(calls("set_clipboard")).toEqual(pasted === null ? [] : [{ content: pasted }]);
  });

  it("paste-last on an empty history and with a failing clipboard does nothing", async () => {
    await handleTrayPasteLast();
    bridge.on("set_clipboard", () => {
      throw "Failed to run xclip: not found. Is xclip installed?";
    });
    useClipboardStore.setState({ items: [stored("a")] });
    await expect(handleTrayPasteLast()).resolves.toBeUndefined();
  });

  it("the text paste-last writes back is not captured as a new copy", async () => {
    bridge.on("start_listening", () => null);
    bridge.on("get_clipboard", () => "what I copied");
    const sendItem = vi.fn();
    const capture = new CapturePipeline(sendItem);
    capture.setListening(true);
    await settle();
    useClipboardStore.setState({ items: [stored("remote", { content: "arrived long ago", createdAt: "2020-01-01T00:00:00.000Z" })] });
    await handleTrayPasteLast();
    capture.handleClipboardChange({ content: "arrived long ago", content_type: "text" });
    expect(items().map((i) => i.id)).toEqual(["remote"]);
    expect(sendItem).not.toHaveBeenCalled();
    capture.dispose();
  });

  it("toggle-sync flips the sync setting each time", () => {
    handleTrayToggleSync();
    expect(useSettingsStore.getState().syncEnabled).toBe(false);
    handleTrayToggleSync();
    expect(useSettingsStore.getState().syncEnabled).toBe(true);
  });
});

describe("clips from LAN peers", () => {
  it.each([
    ["an unknown address", "10.0.0.99"],
    ["this device's own address", OWN.ip],
    ["a device not on the local network", "192.168.1.30"],
    ["no address", undefined],
  ])("from %s change nothing", async (_name, ip) => {
    useSettingsStore.setState({ autoPaste: true });
    await handleLanClipReceived(clip({ sender_ip: ip }));
    expect(items()).toEqual([]);
    expect(bridge.calls).toEqual([]);
    expect(useClipboardStore.getState().wasRecentlySynced(hashContent(clip().content))).toBe(false);
  });

  it("keeps a clip from a known peer, marks it, and notifies", async () => {
    const content = "  hello from the phone, with a long tail " + "x".repeat(300);
    await handleLanClipReceived(clip({ content }));
    const item = items()[0];
    expect(item).toMatchObject({
      contentType: "text",
      content,
      preview: content.trim().slice(0, 300),
      synced: true,
      pinned: false,
      localOnly: true,
      sourcePlatform: "android",
      contentHash: hashContent(content),
    });
    expect(item.id).toMatch(/^lan_\d+_[0-9a-z]{1,6}$/);
    expect(item.lanStatus).toBeUndefined();
    expect(useClipboardStore.getState().wasRecentlySynced(hashContent(content))).toBe(true);
    expect(calls("set_clipboard")).toEqual([]);
    expect(calls("send_notification")).toEqual([{ title: "LAN clip from Pixel", body: content.slice(0, 80) + "..." }]);
  });

  it("drops the second of two equal clips within five seconds and content this device just sent", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    await handleLanClipReceived(clip());
    await handleLanClipReceived(clip());
    expect(items()).toHaveLength(1);

    const sent = "a".repeat(1000);
    useClipboardStore.getState().markContentAsSynced(hashContent(sent));
    await handleLanClipReceived(clip({ content: sent + " differs only after the first 1000 units" }));
    expect(items()).toHaveLength(1);

    vi.setSystemTime(Date.now() + 5001);
    await handleLanClipReceived(clip());
    expect(items()).toHaveLength(2);
  });

  it.each([
    ["a text with auto-paste on", { content_type: "text" }, true, true],
    ["a text with auto-paste off", { content_type: "text" }, false, false],
    ["an image", { content_type: "image", content: "data:image/png;base64,AA" }, true, false],
    ["a file type", { content_type: "file", content: "/tmp/x" }, true, false],
    ["no content type", { content_type: "" }, true, true],
  ])("pastes %s", async (_name, over, autoPaste, pasted) => {
    useSettingsStore.setState({ autoPaste });
    const payload = clip(over);
    await handleLanClipReceived(payload);
    expect(items()[0].contentType).toBe(payload.content_type || "text");
    expect(calls("set_clipboard")).toEqual(pasted ? [{ content: payload.content }] : []);
  });

  it("rewrites a file offer to the peer's own address and never pastes it", async () => {
    useSettingsStore.setState({ autoPaste: true });
    const offer = JSON.stringify({
      ref: "lan-file",
      item_id: "item-7",
      sender_ip: "203.0.113.5",
      sender_port: 80,
      file_name: "ignored.bin",
      file_size: 1,
      mime_type: "x/y",
    });
    await handleLanClipReceived(clip({ content: offer, content_type: "text", file_name: "report.pdf", file_size: 2048, sender_lan_port: 18930 }));
    const item = items()[0];
    expect(JSON.parse(item.content)).toEqual({ ref: "lan-file", item_id: "item-7", sender_ip: PEER.ip, sender_port: 18930 });
    expect(Object.keys(JSON.parse(item.content))).toEqual(["ref", "item_id", "sender_ip", "sender_port"]);
    expect(item).toMatchObject({
      contentType: "file",
      preview: "[report.pdf] Available from Pixel — tap Save to download",
      fileName: "report.pdf",
      fileSize: 2048,
      lanStatus: "lan",
      synced: true,
      localOnly: true,
      contentHash: hashContent(offer),
    });
    expect(calls("set_clipboard")).toEqual([]);
    expect(calls("send_notification")).toEqual([{ title: "LAN file from Pixel", body: "report.pdf available for download" }]);

    // The same offer again (the sender's second copy) is dropped.
    await handleLanClipReceived(clip({ content: offer }));
    expect(items()).toHaveLength(1);
  });

  it("names an offer without name or port plainly and a nameless sender by its platform", async () => {
    await handleLanClipReceived(clip({ content: '{"ref":"lan-file","item_id":"i1"}', sender_name: "" }));
    const item = items()[0];
    expect(JSON.parse(item.content)).toEqual({ ref: "lan-file", item_id: "i1", sender_ip: PEER.ip, sender_port: 18923 });
    expect(item.fileName).toBe("File");
    expect(item.fileSize).toBeUndefined();
    expect(calls("send_notification")[0].title).toBe("LAN file from android");
  });

  it.each([
    ["an offer without an item id", '{"ref":"lan-file","item_id":""}', "text"],
    ["text that is not JSON", "{ref: lan-file}", "text"],
  ])("treats %s as a clip", async (_name, content, type) => {
    await handleLanClipReceived(clip({ content }));
    expect(items()[0]).toMatchObject({ contentType: type, content });
    expect(items()[0].lanStatus).toBeUndefined();
  });

  it("notifies a body of 80 characters whole and nothing with notifications off", async () => {
    await handleLanClipReceived(clip({ content: "b".repeat(80) }));
    expect(calls("send_notification")[0].body).toBe("b".repeat(80));
    useSettingsStore.setState({ showNotifications: false });
    await handleLanClipReceived(clip({ content: "quiet" }));
    expect(calls("send_notification")).toHaveLength(1);
    expect(items()).toHaveLength(2);
  });
});

describe("files pushed by LAN peers", () => {
  const file = (over: Partial<LanFileReceivedPayload> = {}): LanFileReceivedPayload => ({
    file_name: "photo.png",
    size: 1234,
    path: "/home/u/Downloads/photo.png",
    metadata: { mime_type: "image/png", sender_platform: "ios" },
    sender_ip: PEER.ip,
    ...over,
  });

  it("lists a file from a known peer as a local file, without pasting or notifying", () => {
    useSettingsStore.setState({ autoPaste: true });
    handleLanFileReceived(file());
    const item = items()[0];
    expect(item).toMatchObject({
      contentType: "image",
      preview: "[File: photo.png]",
      fileName: "photo.png",
      fileSize: 1234,
      synced: true,
      pinned: false,
      localOnly: true,
      sourcePlatform: "ios",
    });
    expect(item.id).toMatch(/^lan_file_\d+/);
    expect(item.contentHash).toBeUndefined();
    expect(JSON.parse(item.content)).toEqual({
      ref: "nembrook-file",
      file_id: "",
      filename: "photo.png",
      size: 1234,
      mime_type: "image/png",
      local_path: "/home/u/Downloads/photo.png",
    });
    expect(bridge.calls).toEqual([]);
  });

  it.each([
    ["no metadata", null, "application/octet-stream", "unknown", "file"],
    ["metadata as JSON text", '{"mime_type":"application/pdf","sender_platform":"windows"}', "application/pdf", "windows", "file"],
    ["metadata without a type", {}, "application/octet-stream", "unknown", "file"],
  ])("with %s", (_name, metadata, mime, platform, type) => {
    handleLanFileReceived(file({ metadata: metadata as LanFileReceivedPayload["metadata"] }));
    expect(JSON.parse(items()[0].content).mime_type).toBe(mime);
    expect(items()[0]).toMatchObject({ sourcePlatform: platform, contentType: type });
  });

  it("deletes a file from an address that is not a known peer instead of listing it", () => {
    bridge.on("remove_received_file", () => null);
    handleLanFileReceived(file({ sender_ip: "10.1.1.1", path: "/t/nembrook_lan/1_a.txt" }));
    handleLanFileReceived(file({ sender_ip: OWN.ip, path: "/t/nembrook_lan/2_b.txt" }));
    handleLanFileReceived(file({ sender_ip: undefined, path: "/t/nembrook_lan/3_c.txt" }));
    handleLanFileReceived(file({ sender_ip: "10.1.1.1", path: "" }));
    expect(items()).toEqual([]);
    expect(calls("remove_received_file")).toEqual([
      { path: "/t/nembrook_lan/1_a.txt" },
      { path: "/t/nembrook_lan/2_b.txt" },
      { path: "/t/nembrook_lan/3_c.txt" },
    ]);
  });

  it("a refusal the native side cannot carry out changes nothing else", async () => {
    bridge.on("remove_received_file", () => {
      throw new Error("Failed to remove file: not a received file");
    });
    expect(() => handleLanFileReceived(file({ sender_ip: "10.1.1.1" }))).not.toThrow();
    await settle();
    expect(items()).toEqual([]);
    handleLanFileReceived(file());
    expect(items()).toHaveLength(1);
  });

  it("keeps two files that arrive in the same millisecond", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    handleLanFileReceived(file({ file_name: "a.txt", path: "/d/a.txt" }));
    handleLanFileReceived(file({ file_name: "b.txt", path: "/d/b.txt" }));
    expect(items().map((i) => i.fileName)).toEqual(["b.txt", "a.txt"]);
  });
});

describe("listenNativeEvents", () => {
  it("routes the five events until it is stopped", async () => {
    const screens: string[] = [];
    const stop = listenNativeEvents((s) => screens.push(s));
    await settle();
    useClipboardStore.setState({ items: [stored("a", { content: "last" })] });

    bridge.emit("navigate", "devices");
    bridge.emit("tray-paste-last", null);
    bridge.emit("tray-toggle-sync", null);
    bridge.emit("lan-clip-received", clip({ content: "via event" }));
    bridge.emit("lan-file-received", { file_name: "f.bin", size: 1, path: "/d/f.bin", metadata: null, sender_ip: PEER.ip });
    await settle();
    expect(screens).toEqual(["devices"]);
    expect(calls("set_clipboard")).toEqual([{ content: "last" }]);
    expect(useSettingsStore.getState().syncEnabled).toBe(false);
    expect(items().map((i) => i.content.slice(0, 9))).toEqual(['{"ref":"n', "via event", "last"]);

    stop();
    bridge.emit("navigate", "settings");
    bridge.emit("tray-toggle-sync", null);
    bridge.emit("lan-clip-received", clip({ content: "too late" }));
    await settle();
    expect(screens).toEqual(["devices"]);
    expect(useSettingsStore.getState().syncEnabled).toBe(false);
    expect(items()).toHaveLength(3);
  });

  it("stopped before the subscriptions are in place, it still ends them", async () => {
    const screens: string[] = [];
    listenNativeEvents((s) => screens.push(s))();
    await settle();
    bridge.emit("navigate", "devices");
    expect(screens).toEqual([]);
  });
});
