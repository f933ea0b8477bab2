// The history's test set-up shared by the store and screen tests.
import { vi } from "vitest";
import type { ClipboardItem } from "../../src/stores/clipboard";

/** The local-storage key of the history's envelope. */
export const HISTORY_KEY = "nembrook.clipboard";

/** A plain text item made now, unsynced and unpinned, with `over` on top. */
export function item(id: string, over: Partial<ClipboardItem> = {}): ClipboardItem {
  return {
    id,
    contentType: "text",
    content: `content of ${id}`,
    preview: `content of ${id}`,
    synced: false,
    pinned: false,
    createdAt: new Date(Date.now()).toISOString(),
    ...over,
  };
}

/** Records each text written to the history's entry from now on; the writes still happen. */
export function historyWrites(): string[] {
  const writes: string[] = [];
  const real = Storage.prototype.setItem;
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
    if (key === HISTORY_KEY) writes.push(value);
    real.call(this, key, value);
  });
  return writes;
}
