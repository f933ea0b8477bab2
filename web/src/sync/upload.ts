// The road of a copied file: upload to the service through a pre-signed URL, or, when the
// service would refuse its size or LAN-only mode is on, an offer to the devices on the local
// network.
import { api } from "../api/client";
import { DEFAULT_LAN_PORT, LAN_SENDER_NAME, LAN_SENDER_PLATFORM } from "../api/constants";
import { call, listenTo, type UnlistenFn } from "../bridge";
import {
  cloudFileRefText,
  lanFileRefText,
  useClipboardStore,
  type ClipboardItem,
  type LanStatus,
} from "../stores/clipboard";
import { lanPeers, useDeviceStore } from "../stores/devices";
import { useSettingsStore } from "../stores/settings";
import { flushHistoryWrites } from "../stores/historyStorage";

/** Largest file the service takes (bytes). */
export const CLOUD_FILE_SIZE_LIMIT = 100 * 1024 * 1024;
/** Largest file offered to LAN peers (bytes); the LAN server reads and sends whole files. */
export const LAN_FILE_SIZE_LIMIT = 2 * 1024 * 1024 * 1024;

const MIB = 1048576;
const GIB = 1073741824;

export type SendItem = (item: ClipboardItem) => unknown;

const MIME_TYPES: Readonly<Record<string, string>> = (() => {
  const table: [string, string][] = [
    // images
    ["png", "image/png"], ["jpg", "image/jpeg"], ["jpeg", "image/jpeg"], ["jfif", "image/jpeg"],
    ["gif", "image/gif"], ["bmp", "image/bmp"], ["webp", "image/webp"], ["svg", "image/svg+xml"],
    ["ico", "image/x-icon"], ["tiff", "image/tiff"], ["tif", "image/tiff"], ["heic", "image/heic"],
    ["heif", "image/heif"], ["avif", "image/avif"], ["raw", "image/raw"], ["psd", "image/vnd.adobe.photoshop"],
    // video
    ["mp4", "video/mp4"], ["m4v", "video/mp4"], ["mov", "video/quicktime"], ["avi", "video/x-msvideo"],
    ["webm", "video/webm"], ["mkv", "video/x-matroska"], ["flv", "video/x-flv"], ["wmv", "video/x-ms-wmv"],
    ["mpg", "video/mpeg"], ["mpeg", "video/mpeg"], ["3gp", "video/3gpp"], ["ts", "video/mp2t"],
    // audio
    ["mp3", "audio/mpeg"], ["wav", "audio/wav"], ["ogg", "audio/ogg"], ["flac", "audio/flac"],
    ["aac", "audio/aac"], ["wma", "audio/x-ms-wma"], ["m4a", "audio/mp4"], ["opus", "audio/opus"],
    ["aiff", "audio/aiff"], ["mid", "audio/midi"], ["midi", "audio/midi"],
    // documents
    ["pdf", "application/pdf"], ["doc", "application/msword"],
    ["docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"],
    ["xls", "application/vnd.ms-excel"],
    ["xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"],
    ["ppt", "application/vnd.ms-powerpoint"],
    ["pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"],
    ["odt", "application/vnd.oasis.opendocument.text"], ["ods", "application/vnd.oasis.opendocument.spreadsheet"],
    ["rtf", "application/rtf"], ["epub", "application/epub+zip"], ["ai", "application/postscript"],
    // archives
    ["zip", "application/zip"], ["rar", "application/x-rar-compressed"], ["7z", "application/x-7z-compressed"],
    ["tar", "application/x-tar"], ["gz", "application/gzip"], ["bz2", "application/x-bzip2"],
    ["xz", "application/x-xz"], ["iso", "application/x-iso9660-image"],
    // text and code
    ["txt", "text/plain"], ["ini", "text/plain"], ["cfg", "text/plain"], ["log", "text/plain"],
    ["json", "application/json"], ["csv", "text/csv"], ["xml", "application/xml"], ["html", "text/html"],
    ["htm", "text/html"], ["css", "text/css"], ["js", "application/javascript"], ["py", "text/x-python"],
    ["rb", "text/x-ruby"], ["java", "text/x-java"], ["c", "text/x-c"], ["h", "text/x-c"], ["cpp", "text/x-c++"],
    ["rs", "text/x-rust"], ["go", "text/x-go"], ["sh", "text/x-shellscript"], ["bat", "text/x-batch"],
    ["sql", "text/x-sql"], ["md", "text/markdown"], ["yaml", "text/yaml"], ["yml", "text/yaml"],
    ["toml", "application/toml"],
    // packages and fonts
    ["exe", "application/x-msdownload"], ["msi", "application/x-msi"], ["dmg", "application/x-apple-diskimage"],
    ["deb", "application/x-debian-package"], ["rpm", "application/x-rpm"], ["appimage", "application/x-appimage"],
    ["apk", "application/vnd.android.package-archive"], ["ipa", "application/octet-stream"],
    ["sketch", "application/octet-stream"], ["fig", "application/octet-stream"],
    ["torrent", "application/x-bittorrent"], ["ttf", "font/ttf"], ["otf", "font/otf"], ["woff", "font/woff"],
    ["woff2", "font/woff2"],
  ];
  return Object.freeze(Object.fromEntries(table));
})();

/** The last path segment; backslashes count as separators too. */
export function fileNameOf(path: string): string {
  const parts = path.replace(/\\/g, "/").split("/");
  return parts[parts.length - 1];
}

/** MIME type by extension; a name without a dot counts as all extension ("Makefile" → "makefile"). */
export function mimeTypeFor(name: string): string {
  const dot = name.lastIndexOf(".");
  const ext = (dot >= 0 ? name.slice(dot + 1) : name).toLowerCase();
  return Object.prototype.hasOwnProperty.call(MIME_TYPES, ext) ? MIME_TYPES[ext] : "application/octet-stream";
}

/** The history item type of a file with this MIME type. */
export function itemTypeForMime(mime: string): "image" | "video" | "audio" | "file" {
  if (mime.startsWith("image/")) return "image";
  if (mime.startsWith("video/")) return "video";
  if (mime.startsWith("audio/")) return "audio";
  return "file";
}

/** The cloud limit as the previews show it: whole gigabytes from 1 GB up, else whole megabytes. */
export function cloudLimitText(limit = CLOUD_FILE_SIZE_LIMIT): string {
  return limit >= GIB ? `${Math.round(limit / GIB)} GB` : `${Math.round(limit / MIB)} MB`;
}

function store() {
  return useClipboardStore.getState();
}

/** Replaces the item with this id; null when the history no longer holds it. */
function replaceItem(id: string, change: (item: ClipboardItem) => ClipboardItem): ClipboardItem | null {
  const items = store().items;
  const i = items.findIndex((it) => it.id === id);
  if (i < 0) return null;
  const next = items.slice();
  next[i] = change(items[i]);
  useClipboardStore.setState({ items: next });
  return next[i];
}

function withoutUploadState(item: ClipboardItem): ClipboardItem {
  const { uploadProgress: _p, lanStatus: _l, uploadFailed: _f, uploadPath: _path, ...rest } = item;
  return rest;
}

/** The row shows the failure with a Retry, not a progress bar that never moves. */
function failed(id: string): void {
  replaceItem(id, (it) => {
    const { uploadProgress: _p, ...rest } = it;
    return { ...rest, uploadFailed: true, synced: false };
  });
}

const running = new Set<string>();
let retrySender: SendItem = () => undefined;

/** The sync engine's send, for uploads the user retries from the history. */
export function setUploadSender(send: SendItem): void {
  retrySender = send;
}

/** Runs a failed upload again from the file's path; false when there is nothing to retry. */
export function retryUpload(itemId: string): boolean {
  const item = store().items.find((it) => it.id === itemId);
  if (!item?.uploadFailed || !item.uploadPath || running.has(itemId)) return false;
  store().updateUploadProgress(itemId, 0);
  void uploadCapturedFile(itemId, item.uploadPath, item.fileSize, (sent) => retrySender(sent));
  return true;
}

/**
 * The file road of one captured item. Never throws: the outcome shows in the history item
 * (progress and synced flag, or the LAN state).
 */
export async function uploadCapturedFile(
  itemId: string,
  path: string,
  size: number | undefined | null,
  sendItem: SendItem,
): Promise<void> {
  running.add(itemId);
  replaceItem(itemId, (it) => {
    const { uploadFailed: _f, ...rest } = it;
    return { ...rest, uploadPath: path };
  });
  try {
    await runUpload(itemId, path, size, sendItem);
  } catch {
    failed(itemId);
  } finally {
    running.delete(itemId);
  }
}

async function runUpload(itemId: string, path: string, givenSize: number | undefined | null, sendItem: SendItem) {
  const name = fileNameOf(path);
  const mime = mimeTypeFor(name);
  store().updateUploadProgress(itemId, 10);

  let size = typeof givenSize === "number" && Number.isFinite(givenSize) ? givenSize : 0;
  if (size <= 0) {
    const measured: unknown = await call("get_file_size", { path });
    if (typeof measured !== "number" || !Number.isFinite(measured) || measured < 0) throw new Error("bad size");
    size = measured;
  }

  // LAN-only mode promises that nothing of an item reaches the service: files go by LAN only.
  const settings = useSettingsStore.getState();
  const lanOnly = Boolean(settings.lanEnabled && settings.lanOnlyMode);
  if (size > CLOUD_FILE_SIZE_LIMIT || lanOnly) {
    await offerOnLan(itemId, path, name, mime, size, sendItem, size > CLOUD_FILE_SIZE_LIMIT);
    return;
  }

  store().updateUploadProgress(itemId, 20);
  const reply = await api.requestUpload({ filename: name, size, content_type: mime });
  const uploadUrl = reply?.upload_url;
  const fileId = reply?.file_id;
  if (typeof uploadUrl !== "string" || !uploadUrl || typeof fileId !== "string" || !fileId) {
    throw new Error("The service gave no upload address");
  }

  const stop: UnlistenFn = await listenTo("upload-progress", (e) => {
    const p: { item_id?: unknown; progress?: unknown } | null = e.payload;
    if (p && p.item_id === itemId && typeof p.progress === "number") store().updateUploadProgress(itemId, p.progress);
  });
  try {
    await call("upload_file_from_path", { itemId, path, url: uploadUrl, contentType: mime });
  } finally {
    stop();
  }

  await api.confirmUpload(fileId);

  const content = cloudFileRefText({ file_id: fileId, filename: name, size, mime_type: mime });
  const uploaded = replaceItem(itemId, (it) => ({
    ...withoutUploadState(it),
    content,
    contentType: itemTypeForMime(mime),
    preview: `[File: ${name}]`,
    fileId,
    fileName: name,
    fileSize: size,
    synced: true,
    localOnly: false,
  }));
  // An item the user removed meanwhile is not sent.
  if (!uploaded) return;
  // Kept at once: after a kill the upload must not read as failed and be made again.
  flushHistoryWrites();
  await sendItem(uploaded);
}

async function offerOnLan(
  itemId: string,
  path: string,
  name: string,
  mime: string,
  size: number,
  sendItem: SendItem,
  overCloudLimit: boolean,
) {
  const mb = (size / MIB).toFixed(1);
  const within = size <= LAN_FILE_SIZE_LIMIT;
  const lanStatus: LanStatus = within ? "lan" : "lan-too-large";
  const reason = overCloudLimit ? ` (exceeds ${cloudLimitText()} cloud limit)` : "";
  const preview = within ? `[${name}] ${mb} MB — LAN transfer only${reason}` : `[${name}] ${mb} MB exceeds all limits.`;
  const content = cloudFileRefText({ file_id: "", filename: name, size, mime_type: mime, local_path: path });
  const present = replaceItem(itemId, (it) => ({
    ...withoutUploadState(it),
    content,
    contentType: itemTypeForMime(mime),
    preview,
    fileName: name,
    fileSize: size,
    synced: false,
    localOnly: true,
    lanStatus,
  }));
  // Nothing is offered for a file that is too large, or whose item is gone (the item id is the offer id).
  if (!within || !present) return;

  await call("register_lan_file", { id: itemId, path, name, mime, size }).catch(() => undefined);

  if (!useSettingsStore.getState().lanEnabled) return;

  const ownIp = await call("get_local_ip").then(
    (ip: unknown) => (typeof ip === "string" ? ip : ""),
    () => "",
  );
  const offer = lanFileRefText({
    item_id: itemId,
    sender_ip: ownIp,
    sender_port: DEFAULT_LAN_PORT,
    file_name: name,
    file_size: size,
    mime_type: mime,
  });

  const senderId = useDeviceStore.getState().currentDeviceId || "unknown";
  for (const peer of lanPeers()) {
    call("lan_send_clip", {
      url: peer.clipUrl,
      content: offer,
      contentType: "file",
      senderId,
      senderName: LAN_SENDER_NAME,
      senderPlatform: LAN_SENDER_PLATFORM,
    }).then(
      () => {
        replaceItem(itemId, (it) => ({ ...it, lanStatus: "lan-sent", synced: true, preview: `[${name}] Available on LAN` }));
      },
      () => undefined,
    );
  }

  // The service road of the offer; its failure leaves the item as it is.
  const announcement: ClipboardItem = {
    id: itemId,
    contentType: "file",
    content: offer,
    preview: `[${name}] LAN file (${mb} MB)`,
    fileName: name,
    fileSize: size,
    synced: false,
    pinned: false,
    localOnly: true,
    lanStatus: "lan",
    createdAt: new Date().toISOString(),
  };
  Promise.resolve()
    .then(() => sendItem(announcement))
    .catch(() => undefined);
}
