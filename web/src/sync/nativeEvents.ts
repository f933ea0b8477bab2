// What the front end does with the native events of the tray and the LAN server.
import { DEFAULT_LAN_PORT } from "../api/constants";
import { call, listenTo, writeClipboard, type EventName, type EventPayload, type UnlistenFn } from "../bridge";
import { sendOsNotification } from "../bridge/notify";
import { cloudFileRefText, hashContent, lanFileRefText, useClipboardStore, type ClipboardItem } from "../stores/clipboard";
import { lanPeers, useDeviceStore } from "../stores/devices";
import { useSettingsStore } from "../stores/settings";
import { cutText, cutWithEllipsis } from "../lib/cut";
import { isRecord } from "../lib/record";

// The payloads as the contract declares them; each field is still checked where it is read.
export type LanClipPayload = EventPayload<"lan-clip-received">;
export type LanFileReceivedPayload = EventPayload<"lan-file-received">;

const PREVIEW_LENGTH = 300;
const NOTIFY_BODY_LENGTH = 80;

/** Content types never written into the clipboard: a file reference or an image is not text to paste. */
export function isPasteable(contentType: string): boolean {
  return contentType !== "file" && contentType !== "image";
}

/**
 * Tells the LAN server the addresses of the account's devices, now and whenever they change, so
 * that their transfers are the last to give way to strangers. Returns the unsubscribe.
 */
export function shareLanPeerAddresses(): () => void {
  let told: string | null = null;
  const tell = () => {
    const addresses = [...new Set(lanPeers().map((p) => p.localIp))].sort();
    const key = addresses.join(",");
    if (key === told) return;
    told = key;
    call("set_lan_peers", { addresses }).catch(() => {
      told = null; // told again at the next change
    });
  };
  tell();
  return useDeviceStore.subscribe(tell);
}

/** Addresses of the account's devices on this local network, this device excluded. */
export function knownLanPeerAddresses(): Set<string> {
  const { lanInfoMap, currentDeviceId } = useDeviceStore.getState();
  const out = new Set<string>();
  for (const [id, info] of Object.entries(lanInfoMap ?? {})) {
    if (id !== currentDeviceId && info?.isLan && info.localIp) out.add(info.localIp);
  }
  return out;
}

function fromKnownPeer(senderIp: unknown): boolean {
  return typeof senderIp === "string" && senderIp !== "" && knownLanPeerAddresses().has(senderIp);
}

function parseObject(text: unknown): Record<string, unknown> | null {
  if (isRecord(text)) return text;
  if (typeof text !== "string") return null;
  try {
    const v = JSON.parse(text);
    return isRecord(v) ? v : null;
  } catch {
    return null;
  }
}

/** The tray's paste-last: the newest history item back into the clipboard, unless it is a file or an image. */
export async function handleTrayPasteLast(): Promise<void> {
  const store = useClipboardStore.getState();
  const newest = store.items[0];
  if (!newest || !newest.content || !isPasteable(newest.contentType)) return;
  // Mark it so the capture does not take the write back as a new copy.
  store.markContentAsSynced(hashContent(newest.content));
  // A failed write leaves the clipboard as it was; there is nobody to tell.
  await writeClipboard(newest.content).catch(() => undefined);
}

/** The tray's pause/resume item: flips the sync setting; the capture follows it. */
export function handleTrayToggleSync(): void {
  const settings = useSettingsStore.getState();
  settings.setSyncEnabled(!settings.syncEnabled);
}

function newLanItemId(): string {
  return `lan_${Date.now()}_${Math.random().toString(36).slice(2, 8)}`;
}

/** A clip a LAN peer posted: taken only from a known peer, once per content within the mark window. */
export async function handleLanClipReceived(payload: LanClipPayload): Promise<void> {
  if (!isRecord(payload) || !fromKnownPeer(payload.sender_ip)) return;
  const content = payload.content;
  if (typeof content !== "string" || content === "") return;

  const store = useClipboardStore.getState();
  const hash = hashContent(content);
  if (store.wasRecentlySynced(hash)) return;
  store.markContentAsSynced(hash);

  const senderName = typeof payload.sender_name === "string" ? payload.sender_name : "";
  const senderPlatform = typeof payload.sender_platform === "string" ? payload.sender_platform : "";
  const ref = parseObject(content);
  const offerId = ref && ref.ref === "lan-file" && typeof ref.item_id === "string" ? ref.item_id : "";

  let item: ClipboardItem;
  if (offerId) {
    // Only the peer's own address and port are trusted for the download, not the ones it wrote.
    const p = payload.sender_lan_port;
    const port = typeof p === "number" && Number.isInteger(p) && p >= 1 && p <= 65535 ? p : DEFAULT_LAN_PORT;
    const fileName = typeof payload.file_name === "string" && payload.file_name ? payload.file_name : "File";
    item = {
      id: newLanItemId(),
      contentType: "file",
      content: lanFileRefText({ item_id: offerId, sender_ip: payload.sender_ip ?? "", sender_port: port }),
      preview: `[${fileName}] Available from ${senderName} — tap Save to download`,
      fileName,
      synced: true,
      pinned: false,
      localOnly: true,
      lanStatus: "lan",
      sourcePlatform: senderPlatform,
      createdAt: new Date().toISOString(),
      contentHash: hash,
    };
    if (typeof payload.file_size === "number") item.fileSize = payload.file_size;
  } else {
    item = {
      id: newLanItemId(),
      contentType: typeof payload.content_type === "string" && payload.content_type ? payload.content_type : "text",
      content,
      preview: cutText(content.trim(), PREVIEW_LENGTH),
      synced: true,
      pinned: false,
      localOnly: true,
      sourcePlatform: senderPlatform,
      createdAt: new Date().toISOString(),
      contentHash: hash,
    };
  }
  store.addItem(item);

  const settings = useSettingsStore.getState();
  if (settings.autoPaste && isPasteable(item.contentType)) {
    // A failed auto-paste leaves the item in the history; nothing else depends on it.
    await writeClipboard(content).catch(() => undefined);
  }
  if (settings.showNotifications) {
    const who = senderName || senderPlatform;
    if (offerId) sendOsNotification(`LAN file from ${who}`, `${item.fileName} available for download`);
    else sendOsNotification(`LAN clip from ${who}`, cutWithEllipsis(content, NOTIFY_BODY_LENGTH));
  }
}

/** A file a LAN peer pushed: listed as a local file when the peer is known; otherwise deleted again. */
export function handleLanFileReceived(payload: LanFileReceivedPayload): void {
  if (!isRecord(payload)) return;
  if (!fromKnownPeer(payload.sender_ip)) {
    // Nobody else will ever refer to it; the native side deletes only inside the received folder.
    if (typeof payload.path === "string" && payload.path) {
      call("remove_received_file", { path: payload.path }).catch(() => undefined);
    }
    return;
  }
  const metadata = parseObject(payload.metadata);
  const mime = typeof metadata?.mime_type === "string" && metadata.mime_type ? metadata.mime_type : "application/octet-stream";
  const platform =
    typeof metadata?.sender_platform === "string" && metadata.sender_platform ? metadata.sender_platform : "unknown";
  const fileName = typeof payload.file_name === "string" ? payload.file_name : "";
  const size = typeof payload.size === "number" ? payload.size : 0;

  const store = useClipboardStore.getState();
  // Two files within one millisecond must not share an id, or the second is dropped.
  let id = `lan_file_${Date.now()}`;
  if (store.items.some((it) => it.id === id)) id = `${id}_${Math.random().toString(36).slice(2, 8)}`;

  store.addItem({
    id,
    contentType: mime.startsWith("image/") ? "image" : "file",
    content: cloudFileRefText({
      file_id: "",
      filename: fileName,
      size,
      mime_type: mime,
      local_path: typeof payload.path === "string" ? payload.path : "",
    }),
    preview: `[File: ${fileName}]`,
    fileName,
    fileSize: size,
    synced: true,
    pinned: false,
    localOnly: true,
    sourcePlatform: platform,
    createdAt: new Date().toISOString(),
  });
}

/**
 * Subscribes the five native events of the root component; `onNavigate` receives the screen id
 * of `navigate`. The returned function ends all five subscriptions, also those still being set up.
 */
export function listenNativeEvents(onNavigate: (screen: string) => void): () => void {
  let stopped = false;
  const stops: UnlistenFn[] = [];
  const add = <E extends EventName>(event: E, handler: (payload: EventPayload<E>) => unknown) => {
    listenTo(event, (e) => {
      try {
        Promise.resolve(handler(e.payload)).catch(() => undefined);
      } catch {
        // one failing event changes nothing else
      }
    }).then(
      (stop) => (stopped ? stop() : void stops.push(stop)),
      () => undefined,
    );
  };
  add("navigate", (screen) => onNavigate(screen));
  add("tray-paste-last", () => handleTrayPasteLast());
  add("tray-toggle-sync", () => handleTrayToggleSync());
  add("lan-clip-received", (p) => handleLanClipReceived(p));
  add("lan-file-received", (p) => handleLanFileReceived(p));
  const stopSharing = shareLanPeerAddresses();
  return () => {
    stopped = true;
    stopSharing();
    for (const stop of stops.splice(0)) stop();
  };
}
