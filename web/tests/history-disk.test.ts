// The history on a disk that fills and frees again: the engine writes local storage later and
// never tells the page that the disk refused, so the page judges each write by the data folder's
// room. A write the disk has no room for leaves its rows marked, the user is told once, and the
// rows are written once there is room.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bytesNeeded, nativeDiskRoom, ROOM_ASK_LIMIT_MS, ROOM_FRESH_MS } from "../src/stores/diskRoom";
import { HISTORY_KEY, historyWrites, item } from "./support/history";

const T0 = Date.parse("2026-03-02T10:00:00.000Z");
const PLENTY = 10 * 1024 ** 3;
const DISK_FULL_TEXT = "The disk is full: new clipboard items are kept in memory only until there is room.";

const storedIds = (): string[] =>
  JSON.parse(localStorage.getItem(HISTORY_KEY) ?? '{"state":{"items":[]}}').state.items.map((it: { id: string }) => it.id);

/** A first start on a disk with `disk.free` bytes left; modules of their own, so nothing carries over. */
async function start() {
  vi.resetModules();
  const [{ useClipboardStore }, historyStorage, { installFakeBridge }] = await Promise.all([
    import("../src/stores/clipboard"),
    import("../src/stores/historyStorage"),
    import("../src/bridge/fake"),
  ]);
  const disk = { free: PLENTY, asked: 0 };
  const notices: { body: string }[] = [];
  const bridge = installFakeBridge();
  bridge.on("send_notification", (args) => void notices.push({ body: args.body }));
  bridge.on("data_folder_free_bytes", () => {
    disk.asked++;
    return disk.free;
  });
  const store = () => useClipboardStore.getState();
  const unkept = () => [...historyStorage.useUnkeptItems.getState().ids].sort();
  const copy = async (id: string) => {
    store().addItem(item(id));
    await vi.advanceTimersByTimeAsync(0); // the reading taken after the write
  };
  /** The disk fills (to `free` bytes) after the last reading was taken and has aged. */
  const fills = async (free = 0) => {
    disk.free = free;
    await vi.advanceTimersByTimeAsync(ROOM_FRESH_MS + 1);
  };
  /** The disk has room again; the first retry is due. */
  const frees = async () => {
    disk.free = PLENTY;
    await vi.advanceTimersByTimeAsync(historyStorage.DISK_RETRY_FIRST_MS);
  };
  return { store, unkept, copy, fills, frees, disk, notices, retryFirst: historyStorage.DISK_RETRY_FIRST_MS, most: historyStorage.DISK_RETRY_MOST_MS };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout"] });
  vi.setSystemTime(T0);
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  localStorage.clear();
});

describe("a disk that fills during the session", () => {
  it("marks the rows it did not keep, tells the user once, and writes them once there is room", async () => {
    const h = await start();
    await h.copy("before");
    expect(h.unkept()).toEqual([]);

    // Full since the last reading: this write goes out on an old reading and is judged by the one after it.
    await h.fills();
    await h.copy("first");
    expect(h.unkept()).toEqual(["first"]);
    // Now the reading is fresh: the next copy is not handed to the engine at all.
    await h.copy("second");
    expect(h.unkept()).toEqual(["first", "second"]);
    expect(storedIds()).not.toContain("second");
    expect(h.store().items.map((it) => it.id)).toEqual(["second", "first", "before"]); // all of them for this run
    expect(h.notices).toEqual([{ body: DISK_FULL_TEXT }]);

    const writes = historyWrites();
    await h.frees();
    expect(storedIds()).toEqual(["second", "first", "before"]);
    expect(h.unkept()).toEqual([]);
    expect(writes).toHaveLength(1);
    expect(h.notices).toHaveLength(1);
  });

  it("a write judged lost is handed again even when nothing changed since (the engine passes over an equal text)", async () => {
    const h = await start();
    await h.copy("a");
    await h.fills();
    await h.copy("b");
    expect(h.unkept()).toEqual(["b"]);
    const handed = localStorage.getItem(HISTORY_KEY)!;

    await h.frees();
    const again = localStorage.getItem(HISTORY_KEY)!;
    expect(again).not.toBe(handed);
    expect(JSON.parse(again)).toEqual(JSON.parse(handed));
    expect(h.unkept()).toEqual([]);
  });

  it("close to full, every write is read after; the next copy once there is room writes everything without waiting for the timer", async () => {
    const h = await start();
    h.disk.free = 20 * 1024 ** 2;
    await h.copy("a");
    h.disk.free = 0;
    await h.copy("b"); // the reading before it is fresh and showed room, but none to spare
    await h.copy("c");
    expect(h.unkept()).toEqual(["b", "c"]);

    h.disk.free = PLENTY;
    await h.copy("d");
    await vi.advanceTimersByTimeAsync(0);
    expect(storedIds()).toEqual(["d", "c", "b", "a"]);
    expect(h.unkept()).toEqual([]);
  });

  it("the rows kept before the disk filled stay unmarked, and an item removed while full stays removed in this run", async () => {
    const h = await start();
    await h.copy("old");
    await h.fills();
    await h.copy("new");
    h.store().removeItem("old");
    await vi.advanceTimersByTimeAsync(0);
    expect(h.unkept()).toEqual(["new"]);
    await h.frees();
    expect(storedIds()).toEqual(["new"]);
  });

  it("what the write needs is compared, not a bare non-zero room: a few bytes left hold a large write back", async () => {
    const h = await start();
    await h.copy("a");
    const text = localStorage.getItem(HISTORY_KEY)!;
    await h.fills(bytesNeeded(text.length) - 1); // room for the text itself many times, not for the store's copies
    await h.copy("b");
    expect(h.unkept()).toEqual(["b"]);
  });

  it("while the disk stays full it asks again with back-off, a bounded number of times", async () => {
    const h = await start();
    await h.copy("a");
    await h.fills();
    await h.copy("b");
    const before = h.disk.asked;
    const tenMinutes = 600_000;
    await vi.advanceTimersByTimeAsync(tenMinutes);
    const asked = h.disk.asked - before;
    // doubling from the first wait up to the most, then at the most
    expect(asked).toBeGreaterThanOrEqual(tenMinutes / h.most);
    expect(asked).toBeLessThanOrEqual(Math.log2(h.most / h.retryFirst) + 1 + tenMinutes / h.most);
    expect(h.unkept()).toEqual(["b"]);
    expect(h.notices).toHaveLength(1);
  });
});

describe("reading the room", () => {
  it.each([
    ["a side without the command", () => Promise.reject("Command data_folder_free_bytes not found")],
    ["no native side", () => Promise.reject("Native bridge is not available")],
    ["an answer that is not a number", () => Promise.resolve("lots")],
  ])("%s gives no reading and is not asked again", async (_name, answer) => {
    const ask = vi.fn(answer);
    const room = nativeDiskRoom(ask);
    expect(await room.read()).toBeNull();
    expect(await room.read()).toBeNull();
    expect(ask).toHaveBeenCalledTimes(1);
  });

  it("a side that does not answer is given up after the limit and asked again the next time; one reading at a time", async () => {
    let answer: (v: number) => void = () => {};
    const ask = vi.fn(() => new Promise<number>((resolve) => (answer = resolve)));
    const room = nativeDiskRoom(ask);
    const first = room.read();
    const second = room.read();
    expect(ask).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(ROOM_ASK_LIMIT_MS);
    expect(await first).toBeNull();
    expect(await second).toBeNull();
    const third = room.read();
    expect(ask).toHaveBeenCalledTimes(2);
    answer(1234);
    expect(await third).toEqual({ free: 1234, at: T0 + ROOM_ASK_LIMIT_MS });
  });

  it("a history write without a native side goes out at once, as it always did", async () => {
    vi.resetModules();
    const { useClipboardStore } = await import("../src/stores/clipboard");
    useClipboardStore.getState().addItem(item("x"));
    expect(storedIds()).toEqual(["x"]);
  });
});
