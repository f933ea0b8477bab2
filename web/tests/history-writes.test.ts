// How the history reaches local storage: an added or removed item at once (a copy survives the
// program being killed right after it, also in the middle of a burst), other changes coalesced
// into the next write, and the stored text exactly what the envelope always was.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useClipboardStore, type ClipboardItem } from "../src/stores/clipboard";
import { flushHistoryWrites, FOLLOW_UP_WRITE_MS, PERSISTED_CONTENT_LIMIT } from "../src/stores/historyStorage";
import { HISTORY_KEY, historyWrites, item } from "./support/history";

const T0 = Date.parse("2026-03-02T10:00:00.000Z");
const store = () => useClipboardStore.getState();

/** What a restart would read back. */
const stored = (): ClipboardItem[] => JSON.parse(localStorage.getItem(HISTORY_KEY) ?? '{"state":{"items":[]}}').state.items;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout"] });
  vi.setSystemTime(T0);
  useClipboardStore.setState({ items: [], searchQuery: "", contentFilter: null, isLoading: false, recentMarks: {} });
  flushHistoryWrites();
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  localStorage.clear();
});

describe("a burst of copies", () => {
  it("each copy is stored before the next one, with one write per copy; its synced mark rides on the next", () => {
    const writes = historyWrites();
    for (let i = 0; i < 30; i++) {
      vi.advanceTimersByTime(200);
      store().addItem(item(`c${i}`, { content: `copy ${i}` }));
      // killed right here, the restart would still find every copy so far
      expect(stored().map((it) => it.id)).toEqual(Array.from({ length: i + 1 }, (_, k) => `c${i - k}`));
      store().markSynced(`c${i}`);
    }
    expect(writes).toHaveLength(30);
    // the copy before the last was marked with the last one's write; the last one's mark waits
    expect(stored()[1].synced).toBe(true);
    expect(stored()[0].synced).toBe(false);
    vi.advanceTimersByTime(FOLLOW_UP_WRITE_MS);
    expect(stored()[0].synced).toBe(true);
    expect(writes).toHaveLength(31);
  });

  it("at the 200-item limit the oldest leaves the stored list with the copy that pushed it out", () => {
    useClipboardStore.setState({ items: Array.from({ length: 200 }, (_, i) => item(`old${i}`, { createdAt: new Date(T0 - 60_000 - i).toISOString() })) });
    store().addItem(item("new"));
    const ids = stored().map((it) => it.id);
    expect(ids).toHaveLength(200);
    expect(ids[0]).toBe("new");
    expect(ids).not.toContain("old199");
  });
});

describe("changes that add or remove nothing", () => {
  it("wait at most FOLLOW_UP_WRITE_MS, and many of them make one write", () => {
    store().addItem(item("up", { contentType: "file", uploadProgress: 0 }));
    const writes = historyWrites();
    for (let p = 10; p <= 90; p += 10) {
      store().updateUploadProgress("up", p);
      vi.advanceTimersByTime(FOLLOW_UP_WRITE_MS / 20);
    }
    store().updateItemTags("up", ["work"]);
    expect(writes).toHaveLength(0);
    vi.advanceTimersByTime(FOLLOW_UP_WRITE_MS);
    expect(writes).toHaveLength(1);
    expect(stored()[0].tags).toEqual(["work"]);
  });

  it.each([
    ["the page is hidden", () => {
      Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
    }],
    ["the page goes away", () => window.dispatchEvent(new Event("pagehide"))],
  ])("are written at once when %s", (_name, leave) => {
    store().addItem(item("a"));
    store().markSynced("a");
    expect(stored()[0].synced).toBe(false);
    try {
      leave();
      expect(stored()[0].synced).toBe(true);
    } finally {
      Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    }
  });
});

describe("removals", () => {
  it("a deleted item, a bulk delete and a cleared history leave storage at once", async () => {
    for (const id of ["a", "b", "c", "d"]) {
      vi.advanceTimersByTime(6000);
      store().addItem(item(id));
    }
    store().markSynced("d");
    store().removeItem("c");
    expect(stored().map((it) => it.id)).toEqual(["d", "b", "a"]);
    expect(stored()[0].synced).toBe(true); // what waited went with it
    useClipboardStore.setState({ items: store().items.filter((it) => it.id !== "b") });
    expect(stored().map((it) => it.id)).toEqual(["d", "a"]);
    useClipboardStore.setState({ items: [] });
    expect(stored()).toEqual([]);
  });
});

describe("the stored text", () => {
  it("is the envelope's JSON text as before, byte for byte, also after items changed", () => {
    const list = [
      item("plain", { tags: ["x"], fileSize: 3, sourcePlatform: "linux" }),
      item("uploading", { contentType: "file", uploadProgress: 40 }),
      item("huge", { content: "h".repeat(PERSISTED_CONTENT_LIMIT + 1) }),
      item("quoted", { content: 'a "quoted" \\ text\n with \u2028 and \u{1F600}' }),
    ];
    useClipboardStore.setState({ items: list });
    const { uploadProgress: _p, ...rest } = list[1];
    const expected = (items: ClipboardItem[]) =>
      JSON.stringify({ state: { items: [items[0], { ...rest, uploadFailed: true, synced: false }, items[3]] }, version: 0 });
    expect(localStorage.getItem(HISTORY_KEY)).toBe(expected(list));

    store().markSynced("plain");
    flushHistoryWrites();
    expect(localStorage.getItem(HISTORY_KEY)).toBe(expected(store().items));
  });
});
