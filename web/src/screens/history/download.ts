// The save and download flow of a history row: image data, local files, LAN offers and files
// kept by the service.
import { api } from "../../api/client";
import { pathSegment } from "../../lib/path";
import { call, openUrl, reveal, saveAndReveal } from "../../bridge";
import i18next from "i18next";
import { base64Encode } from "../../crypto/primitives";
import type { ClipboardItem } from "../../stores/clipboard";
import type { ToastOptions } from "../../widgets";
import { lanPeers } from "../../stores/devices";
import { LAN_FILE_SIZE_LIMIT } from "../../sync/upload";
import { contentObject, DEFAULT_LAN_PORT, fileIdOf, isImageDataUrl, parseFileRef } from "./helpers";

export type Toast = (text: string, options?: ToastOptions) => void;

/** What a save tells: saved it is, and also when no file manager could show the file. */
export function savedText(saved: string, revealed: boolean): string {
  return revealed ? saved : i18next.t("clipboard.noFileManager", { saved });
}

/** "data:image/jpeg;base64,..." → "jpg"; unknown → "png". */
export function imageExtension(dataUrl: string): string {
  const m = /^data:image\/([A-Za-z0-9.+-]+)/.exec(dataUrl);
  if (!m) return "png";
  const word = m[1].toLowerCase();
  return word === "jpeg" ? "jpg" : word;
}

async function saveImageData(content: string, toast: Toast): Promise<void> {
  const comma = content.indexOf(",");
  if (comma < 0) {
    toast("Invalid image data");
    return;
  }
  const filename = `clipboard-image-${Date.now()}.${imageExtension(content)}`;
  let revealed: boolean;
  try {
    revealed = await saveAndReveal(content.slice(comma + 1), filename);
  } catch {
    toast("Failed to save image");
    return;
  }
  toast(savedText("Image saved to Downloads", revealed));
}

/**
 * The download address of a LAN offer, or null. The offer's address and port come from content
 * received through the service, so only the plain IPv4 address of a known LAN device of this
 * account at the port the device store holds for it is ever asked.
 */
export function lanOfferUrl(senderIp: unknown, senderPort: unknown, itemId: string): string | null {
  const port = senderPort === undefined || senderPort === null ? DEFAULT_LAN_PORT : senderPort;
  if (typeof senderIp !== "string" || typeof port !== "number" || !Number.isInteger(port) || port < 1 || port > 65535) {
    return null;
  }
  const peer = lanPeers().find((p) => p.localIp === senderIp && p.lanPort === port);
  return peer ? `http://${peer.localIp}:${port}/file?id=${encodeURIComponent(itemId)}` : null;
}

/** The size a LAN offer named, which bounds its download; the most a peer offers when it named none. */
export function offeredSize(...candidates: unknown[]): number {
  for (const c of candidates) if (typeof c === "number" && Number.isSafeInteger(c) && c >= 0) return c;
  return LAN_FILE_SIZE_LIMIT;
}

/** Fetches a pre-signed address with the page's own network (no account token). */
async function fetchBase64(url: string): Promise<string> {
  const res = await fetch(url);
  if (!res.ok) throw new Error(`download failed: ${res.status}`);
  return base64Encode(new Uint8Array(await res.arrayBuffer()));
}

export async function downloadItem(item: ClipboardItem, toast: Toast): Promise<void> {
  const ref = parseFileRef(item.content);
  const fileId = fileIdOf(item, ref);

  if (!fileId && isImageDataUrl(item.content)) return saveImageData(item.content, toast);

  if (ref?.localPath) {
    try {
      await call("reveal_in_file_manager", { path: ref.localPath });
      toast("Opened in file manager");
    } catch {
      toast("File not found on disk");
    }
    return;
  }

  const raw = contentObject(item.content);
  const lanItemId = raw?.ref === "lan-file" && typeof raw.item_id === "string" && raw.item_id ? raw.item_id : null;
  if (lanItemId && typeof raw!.sender_ip === "string" && raw!.sender_ip) {
    const url = lanOfferUrl(raw!.sender_ip, raw!.sender_port, lanItemId);
    const name = item.fileName || "file";
    // An address that is no known peer's is treated like a peer that is gone.
    if (url) {
      toast(`Downloading ${name} from LAN...`);
      let path: string | null = null;
      try {
        path = await call("lan_download_file", { url, fileName: name, size: offeredSize(item.fileSize, raw!.file_size) });
      } catch {
        // the peer is gone or refused: fall through to the service copy, if any
      }
      // Saved is saved: a file manager that cannot show it is no reason to fetch it again.
      if (path !== null) {
        toast(savedText(`${name} saved to Downloads`, await reveal(path)));
        return;
      }
    }
  } else if (lanItemId) {
    toast("This file is on this device — use your file manager to access it");
    return;
  }

  if (!fileId) {
    toast("File not available for download");
    return;
  }

  let url: string;
  try {
    const reply = (await api.get<Record<string, unknown>>(`/api/v1/files/${pathSegment(fileId)}/download-url`)) ?? {};
    const given = reply.download_url ?? reply.url;
    url = typeof given === "string" ? given : "";
  } catch {
    toast("Failed to get download link");
    return;
  }
  if (!url) {
    toast("Download URL not available");
    return;
  }
  const filename = item.fileName || ref?.filename || `nembrook-file-${Date.now()}`;
  let revealed: boolean;
  try {
    revealed = await saveAndReveal(await fetchBase64(url), filename);
  } catch {
    try {
      await openUrl(url);
      toast("Download started in browser");
    } catch {
      toast("Failed to get download link");
    }
    return;
  }
  toast(savedText("File saved to Downloads", revealed));
}
