// What the buttons of a vault item do with the native side and the service.
import { api } from "../../api/client";
import { normalizeError } from "../../api/errors";
import { saveAndReveal, writeClipboard } from "../../bridge";
import { base64Encode } from "../../crypto/primitives";
import { useVaultStore, type VaultItem } from "../../stores/vaults";
import { savedText } from "../history/download";
import { cloudFileOf, imageExtension, isImageData } from "./look";

export type ShowToast = (text: string) => void;

export async function copyItem(item: VaultItem, toast: ShowToast, done = "Copied to clipboard", failed = "Failed to copy") {
  try {
    await writeClipboard(item.content);
    toast(done);
  } catch {
    toast(failed);
  }
}

/** Sharing from a vault copies the content; it makes no link. */
export const shareItem = (item: VaultItem, toast: ShowToast) =>
  copyItem(item, toast, "Content copied for sharing", "Failed to share");

/** Saves an image or a service-kept file to the download folder and shows it in the file manager. */
export async function saveItem(item: VaultItem, toast: ShowToast): Promise<void> {
  const { content } = item;
  if (isImageData(content)) {
    const comma = content.indexOf(",");
    if (comma < 0) return;
    let revealed: boolean;
    try {
      revealed = await saveAndReveal(content.slice(comma + 1), `clipboard-image-${Date.now()}.${imageExtension(content)}`);
    } catch {
      toast("Failed to save image");
      return;
    }
    toast(savedText("Image saved to Downloads", revealed));
    return;
  }

  const file = cloudFileOf(content);
  if (!file) return; // a LAN offer or a file of this machine: nothing to fetch
  let revealed: boolean;
  try {
    const reply = (await api.getDownloadUrl(file.fileId)) as Record<string, unknown> | null;
    const url = reply?.download_url || reply?.url;
    if (typeof url !== "string" || url === "") return;
    // A pre-signed address: the page's own network, without the account's token.
    const res = await fetch(url);
    if (!res.ok) throw new Error(`download failed: ${res.status}`);
    const data = base64Encode(new Uint8Array(await res.arrayBuffer()));
    revealed = await saveAndReveal(data, file.filename);
  } catch {
    toast("Failed to save file");
    return;
  }
  toast(savedText("File saved to Downloads", revealed));
}

/** Pins the item's clip; the toast follows the service's answer, and a refusal changes nothing. */
export async function pinItem(item: VaultItem, toast: ShowToast): Promise<void> {
  try {
    await useVaultStore.getState().pinItem(item.clipId);
    toast("Item pinned");
  } catch (e) {
    const { message } = normalizeError(e);
    toast(message && message !== "Something went wrong" ? message : "Failed to pin item");
  }
}
