// The road of a copied file against the fake service: upload through the pre-signed URL, the
// failures of each step, and the LAN road for files the service would refuse.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useFakeService } from "./support/service";
import { OWN_IP, calls, registerThisDevice, useFreshSyncState, type ThisDevice } from "./support/sync";
import { installFileCommands, settle, useTempDir, writeFile } from "./capture-support";
import { fileRecord } from "../../tests/fake-service/files-routes.mjs";
import { CapturePipeline } from "../src/sync/capture";
import { CLOUD_FILE_SIZE_LIMIT, LAN_FILE_SIZE_LIMIT } from "../src/sync/upload";
import { SyncEngine } from "../src/sync/engine";
import { api } from "../src/api/client";
import { useClipboardStore, type ClipboardItem } from "../src/stores/clipboard";
import { useDeviceStore } from "../src/stores/devices";
import { useSettingsStore } from "../src/stores/settings";

const h = useFakeService();
useFreshSyncState(h);
const tempDir = useTempDir();

const PEER_A = { id: "dev-peer-a", ip: "192.168.1.20", port: 18923 };
const PEER_B = { id: "dev-peer-b", ip: "192.168.1.21", port: 18930 };

let me: ThisDevice;
let sendItem: ReturnType<typeof vi.fn<(item: ClipboardItem) => void>>;
let pipeline: CapturePipeline;
let progressSeen: (number | undefined)[];
let stopWatching: () => void;

const items = () => useClipboardStore.getState().items;
const only = () => {
  expect(items()).toHaveLength(1);
  return items()[0];
};

beforeEach(async () => {
  installFileCommands(h.bridge);
  h.bridge.on("start_listening", () => null);
  h.bridge.on("stop_listening", () => null);
  h.bridge.on("get_clipboard", () => "baseline");
  me = await registerThisDevice(h);
  useDeviceStore.getState().setLanInfo(me.deviceId, { isLan: false, localIp: OWN_IP });
  useDeviceStore.getState().setLanInfo(PEER_A.id, { isLan: true, localIp: PEER_A.ip, lanPort: PEER_A.port });
  useDeviceStore.getState().setLanInfo(PEER_B.id, { isLan: true, localIp: PEER_B.ip, lanPort: PEER_B.port });
  useDeviceStore.getState().setLanInfo("dev-far", { isLan: false, localIp: "10.9.9.9" });

  sendItem = vi.fn<(item: ClipboardItem) => void>();
  pipeline = new CapturePipeline(sendItem);
  pipeline.setListening(true);
  await settle();

  progressSeen = [];
  stopWatching = useClipboardStore.subscribe((s, prev) => {
    const now = s.items[0]?.uploadProgress;
    if (s.items[0] && now !== prev.items[0]?.uploadProgress) progressSeen.push(now);
  });
});

afterEach(() => {
  stopWatching();
  pipeline.dispose();
});

function copyFile(p: string, size?: number) {
  pipeline.handleClipboardChange({
    content: p,
    content_type: "file",
    timestamp: Date.now(),
    file_paths: [p, "/tmp/second-is-ignored"],
    file_name: p.split("/").pop(),
    file_size: size ?? 0,
  });
}

async function finished() {
  await vi.waitFor(() => expect(items()[0]?.uploadProgress).toBeUndefined(), { timeout: 5000 });
  await settle();
}

describe("the cloud road", () => {
  it("uploads through the pre-signed URL with progress, confirms, and sends the file reference", async () => {
    const p = writeFile(tempDir(), "notes.txt", "hello file");
    copyFile(p, 10);
    const captured = only();
    expect(captured).toMatchObject({ contentType: "file", preview: "[File: notes.txt]", localOnly: true, fileName: "notes.txt", fileSize: 10 });
    await finished();

    expect(progressSeen).toEqual([0, 10, 20, 55, 90, 95, undefined]);
    const [upload] = calls(h, "upload_file_from_path");
    expect(upload).toMatchObject({ itemId: captured.id, path: p, contentType: "text/plain" });
    const fileId = new URL(upload.url).pathname.split("/").pop()!;
    const stored = fileRecord(h.service, fileId)!;
    expect(stored).toMatchObject({ filename: "notes.txt", size: 10, content_type: "text/plain", confirmed: true, upload_content_type: "text/plain" });
    expect(stored.bytes!.toString()).toBe("hello file");

    const done = only();
    expect(done).toMatchObject({
      id: captured.id,
      contentType: "file",
      preview: "[File: notes.txt]",
      fileId,
      fileName: "notes.txt",
      fileSize: 10,
      synced: true,
      localOnly: false,
      createdAt: captured.createdAt,
    });
    expect(JSON.parse(done.content)).toEqual({ ref: "nembrook-file", file_id: fileId, filename: "notes.txt", size: 10, mime_type: "text/plain" });
    expect(Object.keys(JSON.parse(done.content))).toEqual(["ref", "file_id", "filename", "size", "mime_type"]);
    expect(sendItem).toHaveBeenCalledTimes(1);
    expect(sendItem.mock.calls[0][0]).toEqual(done);
    // Progress events after the upload ended no longer touch the item.
    h.bridge.emit("upload-progress", { item_id: captured.id, progress: 42 });
    expect(only().uploadProgress).toBeUndefined();
  });

  it("types the item by its MIME type and asks the size of a file reported as empty", async () => {
    const p = writeFile(tempDir(), "clip.TS", "");
    copyFile(p, 0);
    await finished();
    expect(calls(h, "get_file_size")).toEqual([{ path: p }]);
    expect(h.service.requestsTo("/api/v1/files/request-upload")[0].body).toEqual({ filename: "clip.TS", size: 0, content_type: "video/mp2t" });
    expect(only()).toMatchObject({ contentType: "video", synced: true, fileSize: 0 });
  });

  it.each([
    ["the size cannot be read", [0, 10, undefined], () => h.bridge.on("get_file_size", () => { throw "Failed to get file metadata: No such file"; })],
    ["the service refuses the upload request", [0, 10, 20, undefined], () => h.service.inject({ method: "POST", path: "/api/v1/files/request-upload", status: 500, body: { error: { code: "X", message: "down" } } })],
    ["the upload reply carries no address", [0, 10, 20, undefined], () => h.service.inject({ method: "POST", path: "/api/v1/files/request-upload", status: 200, body: { file_id: "f" } })],
    ["the pre-signed upload is refused", [0, 10, 20, 55, 90, undefined], () => h.service.inject({ method: "PUT", path: /^\/__upload\//, status: 403, body: { error: "expired" } })],
    ["the confirmation fails", [0, 10, 20, 55, 90, 95, undefined], () => h.service.inject({ method: "POST", path: /confirm-upload$/, status: 500, body: { error: { code: "X", message: "down" } } })],
  ])("fails visibly and sends nothing when %s", async (_name, trail, fault) => {
    fault();
    const p = writeFile(tempDir(), "doc.pdf", "%PDF");
    copyFile(p);
    await vi.waitFor(() => expect(progressSeen).toEqual(trail), { timeout: 5000 });
    await settle();
    expect(only()).toMatchObject({ synced: false, uploadFailed: true, uploadPath: p, contentType: "file", content: p });
    expect(sendItem).not.toHaveBeenCalled();
    h.bridge.emit("upload-progress", { item_id: only().id, progress: 77 });
    expect(only().uploadProgress).toBeUndefined();
  });

  it("does not send an item the user removed while it uploaded", async () => {
    const hold = h.service.inject({ method: "POST", path: /confirm-upload$/, hold: true });
    const p = writeFile(tempDir(), "gone.txt", "x");
    copyFile(p, 1);
    await vi.waitFor(() => expect(hold.hits).toBe(1), { timeout: 5000 });
    useClipboardStore.getState().removeItem(items()[0].id);
    hold.release();
    const fileId = new URL(calls(h, "upload_file_from_path")[0].url).pathname.split("/").pop()!;
    await vi.waitFor(() => expect(fileRecord(h.service, fileId)?.confirmed).toBe(true));
    await settle();
    expect(items()).toHaveLength(0);
    expect(sendItem).not.toHaveBeenCalled();
  });

  it("takes a file of exactly the cloud limit to the service", async () => {
    const p = writeFile(tempDir(), "edge.bin", "12345");
    copyFile(p, CLOUD_FILE_SIZE_LIMIT);
    await finished();
    expect(h.service.requestsTo("/api/v1/files/request-upload")[0].body.size).toBe(CLOUD_FILE_SIZE_LIMIT);
    expect(calls(h, "register_lan_file")).toEqual([]);
    expect(only()).toMatchObject({ synced: true, fileSize: CLOUD_FILE_SIZE_LIMIT });
  });
});

describe("the LAN road", () => {
  it("registers a file one byte above the cloud limit and offers it to the LAN peers", async () => {
    const size = CLOUD_FILE_SIZE_LIMIT + 1;
    const p = writeFile(tempDir(), "movie.mkv", "frames");
    copyFile(p, size);
    const id = items()[0].id;
    await vi.waitFor(() => expect(only().lanStatus).toBe("lan-sent"), { timeout: 5000 });
    await settle();

    const mb = (size / 1048576).toFixed(1);
    expect(h.service.requestsTo("/api/v1/files/request-upload")).toEqual([]);
    expect(calls(h, "register_lan_file")).toEqual([{ id, path: p, name: "movie.mkv", mime: "video/x-matroska", size }]);
    const offer = {
      ref: "lan-file",
      item_id: id,
      sender_ip: OWN_IP,
      sender_port: 18923,
      file_name: "movie.mkv",
      file_size: size,
      mime_type: "video/x-matroska",
    };
    const sends = calls(h, "lan_send_clip");
    expect(sends.map((s) => s.url).sort()).toEqual([`http://${PEER_A.ip}:${PEER_A.port}/clip`, `http://${PEER_B.ip}:${PEER_B.port}/clip`]);
    for (const s of sends) {
      expect(s).toMatchObject({ contentType: "file", senderId: me.deviceId, senderName: "Linux Desktop", senderPlatform: "linux" });
      expect(JSON.parse(s.content)).toEqual(offer);
      expect(Object.keys(JSON.parse(s.content))).toEqual(Object.keys(offer));
    }

    const item = only();
    expect(item).toMatchObject({ id, contentType: "video", synced: true, localOnly: true, preview: "[movie.mkv] Available on LAN", fileSize: size });
    expect(item.uploadProgress).toBeUndefined();
    expect(JSON.parse(item.content)).toEqual({ ref: "nembrook-file", file_id: "", filename: "movie.mkv", size, mime_type: "video/x-matroska", local_path: p });

    expect(sendItem).toHaveBeenCalledTimes(1);
    const announced = sendItem.mock.calls[0][0];
    expect(announced).toMatchObject({
      id,
      contentType: "file",
      preview: `[movie.mkv] LAN file (${mb} MB)`,
      fileName: "movie.mkv",
      fileSize: size,
      synced: false,
      pinned: false,
      localOnly: true,
      lanStatus: "lan",
    });
    expect(JSON.parse(announced.content)).toEqual(offer);
    expect(announced.contentHash).toBeUndefined();
  });

  it("keeps the LAN-only preview when no peer answers and an empty address when none is known", async () => {
    h.bridge.on("lan_send_clip", () => {
      throw "LAN send failed: connection refused";
    });
    h.bridge.on("get_local_ip", () => {
      throw "No local IPv4 address found";
    });
    h.bridge.on("register_lan_file", () => {
      throw "registry full";
    });
    const size = CLOUD_FILE_SIZE_LIMIT + 5 * 1048576;
    const p = writeFile(tempDir(), "big.iso", "iso");
    copyFile(p, size);
    await vi.waitFor(() => expect(sendItem).toHaveBeenCalledTimes(1), { timeout: 5000 });
    await settle();
    expect(only()).toMatchObject({
      lanStatus: "lan",
      synced: false,
      preview: `[big.iso] ${(size / 1048576).toFixed(1)} MB — LAN transfer only (exceeds 100 MB cloud limit)`,
    });
    expect(JSON.parse(sendItem.mock.calls[0][0].content).sender_ip).toBe("");
  });

  it("keeps a file above the LAN limit on this device only", async () => {
    const size = LAN_FILE_SIZE_LIMIT + 1;
    const p = writeFile(tempDir(), "disk.img", "img");
    copyFile(p, size);
    await finished();
    await settle();
    expect(only()).toMatchObject({
      lanStatus: "lan-too-large",
      synced: false,
      localOnly: true,
      preview: `[disk.img] ${(size / 1048576).toFixed(1)} MB exceeds all limits.`,
    });
    expect(calls(h, "register_lan_file")).toEqual([]);
    expect(calls(h, "lan_send_clip")).toEqual([]);
    expect(sendItem).not.toHaveBeenCalled();
    expect(h.service.requestsTo("/api/v1/files/request-upload")).toEqual([]);
  });

  it("with LAN sync off registers the file but announces it nowhere", async () => {
    useSettingsStore.setState({ lanEnabled: false });
    const p = writeFile(tempDir(), "quiet.zip", "zip");
    copyFile(p, CLOUD_FILE_SIZE_LIMIT + 1);
    await vi.waitFor(() => expect(calls(h, "register_lan_file")).toHaveLength(1), { timeout: 5000 });
    await settle(10);
    expect(only()).toMatchObject({ lanStatus: "lan", synced: false });
    expect(calls(h, "lan_send_clip")).toEqual([]);
    expect(sendItem).not.toHaveBeenCalled();
    expect(h.service.requestsTo("/api/v1/files/request-upload")).toEqual([]);
  });
});

describe("with the sync engine", () => {
  /** Runs one copied file through the real pipeline and engine; returns the item id. */
  async function copyThroughEngine(lanOnly: boolean, body: (id: string) => Promise<void>) {
    const engine = new SyncEngine().start();
    try {
      await vi.waitFor(() => expect(engine.status).toBe("connected"), { timeout: 5000 });
      useSettingsStore.setState({ lanEnabled: true, lanOnlyMode: lanOnly });
      const real = new CapturePipeline((item) => engine.sendItem(item));
      real.handleClipboardChange({ content: "baseline", content_type: "text" });
      const p = writeFile(tempDir(), "slides.pdf", "slides");
      real.handleClipboardChange({ content: p, content_type: "file", file_paths: [p], file_name: "slides.pdf", file_size: 6 });
      await body(items()[0].id);
      real.dispose();
    } finally {
      engine.dispose();
    }
  }

  it("uploads the file and sends its reference to the LAN peers and the service", async () => {
    await copyThroughEngine(false, async (id) => {
      await vi.waitFor(() => expect(calls(h, "lan_send_clip")).toHaveLength(2), { timeout: 5000 });
      await settle(20);
      const fileId = only().fileId!;
      expect(fileRecord(h.service, fileId)?.confirmed).toBe(true);
      for (const s of calls(h, "lan_send_clip")) expect(JSON.parse(s.content)).toMatchObject({ ref: "nembrook-file", file_id: fileId });
      await vi.waitFor(() =>
        expect(h.service.wsReceived.some((m) => m.message.type === "clipboard_sync" && m.message.message_id === id)).toBe(true),
      );
    });
  });

  it("in LAN-only mode sends nothing of the file to the service and offers it to the LAN peers", async () => {
    await copyThroughEngine(true, async (id) => {
      await vi.waitFor(() => expect(calls(h, "lan_send_clip").length).toBeGreaterThanOrEqual(2), { timeout: 5000 });
      await settle(20);
      expect(h.service.requests.filter((r) => r.path.startsWith("/api/v1/files"))).toEqual([]);
      expect(calls(h, "upload_file_from_path")).toEqual([]);
      expect(h.service.wsReceived.filter((m) => m.message.type === "clipboard_sync")).toEqual([]);
      expect(calls(h, "register_lan_file")).toMatchObject([{ id, name: "slides.pdf", size: 6 }]);
      const peers = new Set<string>();
      for (const s of calls(h, "lan_send_clip")) {
        expect(JSON.parse(s.content)).toMatchObject({ ref: "lan-file", item_id: id, file_name: "slides.pdf", file_size: 6 });
        peers.add(s.url);
      }
      expect([...peers].sort()).toEqual([`http://${PEER_A.ip}:${PEER_A.port}/clip`, `http://${PEER_B.ip}:${PEER_B.port}/clip`]);
      expect(only()).toMatchObject({ localOnly: true, lanStatus: "lan-sent", preview: "[slides.pdf] Available on LAN" });
      expect(only().uploadProgress).toBeUndefined();
    });
  });
});

describe("the fake service's file addresses", () => {
  it("accept only their own signature and serve a confirmed upload back", async () => {
    const p = writeFile(tempDir(), "back.txt", "round trip");
    copyFile(p, 10);
    await finished();
    const fileId = only().fileId!;
    const upload = new URL(calls(h, "upload_file_from_path")[0].url);

    const forged = await fetch(`${upload.origin}${upload.pathname}?signature=forged`, { method: "PUT", body: "evil" });
    expect(forged.status).toBe(403);
    expect(fileRecord(h.service, fileId)!.bytes!.toString()).toBe("round trip");

    const { download_url } = await api.getDownloadUrl(fileId);
    const got = await fetch(download_url);
    expect(got.headers.get("content-type")).toBe("text/plain");
    expect(await got.text()).toBe("round trip");
    expect((await fetch(download_url.replace(/signature=\w+/, "signature=x"))).status).toBe(403);
  });
});
