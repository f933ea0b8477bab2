import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../src/bridge";
import { installFakeBridge } from "../src/bridge/fake";
import { fitHistory } from "../src/stores/historyStorage";
import { reply, serve, serveNothing } from "./stores-service-fake";
import { item } from "./support/history";
import {
  cloudFileRefText,
  hashContent,
  lanFileRefText,
  onItemsDeleted,
  PartialDeleteError,
  readFileRef,
  useClipboardStore,
} from "../src/stores/clipboard";

const T0 = Date.parse("2026-03-02T10:00:00.000Z");

function fakeService(handlers: Partial<Record<"get" | "delete", (path: string) => Promise<unknown>>>) {
  return serve((method, path) => {
    const h = method === "GET" ? handlers.get : handlers.delete;
    return h ? h(path) : null;
  });
}

const settle = () => new Promise((r) => setTimeout(r, 0));

const store = () => useClipboardStore.getState();

beforeEach(() => {
  // Only the clock is faked: the REST client's I/O still needs real timers.
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(T0);
  useClipboardStore.setState({ items: [], searchQuery: "", contentFilter: null, isLoading: false, recentMarks: {} });
});

afterEach(() => {
  vi.useRealTimers();
  setBridge(null);
  localStorage.clear();
});

describe("hashContent", () => {
  it.each([
    ["", "h_45h"],
    ["abc", "h_3772q3"],
    ["a", "h_" + ((5381 * 33 + 97) >>> 0).toString(36)],
    // a unit above 0xFF and a surrogate pair count as UTF-16 units, not bytes or code points
    ["é", "h_" + ((5381 * 33 + 0xe9) >>> 0).toString(36)],
    ["😀", "h_" + ((((5381 * 33 + 0xd83d) >>> 0) * 33 + 0xde00) % 2 ** 32).toString(36)],
  ])("hash of %j is %s", (text, expected) => {
    expect(hashContent(text)).toBe(expected);
  });

  it("wraps modulo 2^32 on long input and stays unsigned", () => {
    let h = 5381n;
    const text = "z".repeat(50);
    for (const ch of text) h = (h * 33n + BigInt(ch.charCodeAt(0))) % 2n ** 32n;
    expect(hashContent(text)).toBe("h_" + h.toString(36));
  });

  it("looks only at the first 1000 code units", () => {
    const head = "x".repeat(1000);
    expect(hashContent(head + "tail one")).toBe(hashContent(head + "another tail"));
    expect(hashContent("x".repeat(999) + "a")).not.toBe(hashContent("x".repeat(999) + "b"));
  });
});

describe("file references", () => {
  it("writes cloud and LAN references with their keys in order", () => {
    expect(cloudFileRefText({ file_id: "f1", filename: "a.pdf", size: 3, mime_type: "application/pdf", local_path: "/x" })).toBe(
      '{"ref":"nembrook-file","file_id":"f1","filename":"a.pdf","size":3,"mime_type":"application/pdf"}',
    );
    expect(cloudFileRefText({ file_id: "", filename: "b", size: 1, mime_type: "text/plain", local_path: "/tmp/b" })).toBe(
      '{"ref":"nembrook-file","file_id":"","filename":"b","size":1,"mime_type":"text/plain","local_path":"/tmp/b"}',
    );
    expect(
      lanFileRefText({ item_id: "i", sender_ip: "10.0.0.2", sender_port: 18923, file_name: "c", file_size: 9, mime_type: "x/y" }),
    ).toBe('{"ref":"lan-file","item_id":"i","sender_ip":"10.0.0.2","sender_port":18923,"file_name":"c","file_size":9,"mime_type":"x/y"}');
  });

  it.each([
    ['{"ref":"nembrook-file","file_id":"f"}', "nembrook-file"],
    ['{"ref":"lan-file","item_id":"i"}', "lan-file"],
    ['{"ref":"other"}', null],
    ["[1,2]", null],
    ["not json {", null],
    ["", null],
  ])("reads %j as %s", (content, ref) => {
    expect(readFileRef(content)?.ref ?? null).toBe(ref);
  });
});

describe("addItem", () => {
  it("keeps the newest 200, pinned or not", () => {
    store().addItem(item("oldest", { pinned: true, content: "pinned but oldest" }));
    for (let i = 1; i <= 200; i++) store().addItem(item(`i${i}`));
    const { items } = store();
    expect(items).toHaveLength(200);
    expect(items[0].id).toBe("i200");
    expect(items.map((it) => it.id)).not.toContain("oldest");
  });

  it.each([
    { name: "same id", existing: { id: "a", content: "one" }, added: { id: "a", content: "two" }, ageMs: 60_000, kept: false },
    { name: "same content 4 s later", existing: { id: "a", content: "x" }, added: { id: "b", content: "x" }, ageMs: 4000, kept: false },
    { name: "same content 6 s later", existing: { id: "a", content: "x" }, added: { id: "b", content: "x" }, ageMs: 6000, kept: true },
    { name: "other content at once", existing: { id: "a", content: "x" }, added: { id: "b", content: "y" }, ageMs: 0, kept: true },
  ])("$name: added=$kept", ({ existing, added, ageMs, kept }) => {
    store().addItem(item(existing.id, { content: existing.content }));
    vi.setSystemTime(T0 + ageMs);
    store().addItem(item(added.id, { content: added.content }));
    expect(store().items.length).toBe(kept ? 2 : 1);
    expect(store().items[0].content).toBe(kept ? added.content : existing.content);
  });
});

describe("recent-content marks", () => {
  it.each([
    { ageMs: 0, marked: true },
    { ageMs: 4999, marked: true },
    { ageMs: 5000, marked: false },
    { ageMs: 6000, marked: false },
  ])("a mark $ageMs ms old suppresses: $marked", ({ ageMs, marked }) => {
    store().markContentAsSynced("h_1");
    vi.setSystemTime(T0 + ageMs);
    expect(store().wasRecentlySynced("h_1")).toBe(marked);
    expect(store().wasRecentlySynced("h_other")).toBe(false);
  });

  it("drops marks older than 10 s at the next mark and keeps younger ones", () => {
    store().markContentAsSynced("old");
    vi.setSystemTime(T0 + 2000);
    store().markContentAsSynced("younger");
    vi.setSystemTime(T0 + 11_000);
    expect(Object.keys(store().recentMarks).sort()).toEqual(["old", "younger"]);
    store().markContentAsSynced("new");
    expect(Object.keys(store().recentMarks).sort()).toEqual(["new", "younger"]);
  });

  it("is not persisted", () => {
    store().markContentAsSynced("h_x");
    store().setSearchQuery("q");
    store().addItem(item("a"));
    const saved = JSON.parse(localStorage.getItem("nembrook.clipboard")!);
    expect(Object.keys(saved)).toEqual(["state", "version"]);
    expect(saved.version).toBe(0);
    expect(Object.keys(saved.state)).toEqual(["items"]);
    expect(saved.state.items[0].id).toBe("a");
  });
});

describe("getFilteredItems", () => {
  beforeEach(() => {
    useClipboardStore.setState({
      items: [
        item("t1", { content: "Hello world" }),
        item("t2", { content: "plain", tags: ["my-foo"] }),
        item("p1", { content: "pinned x", pinned: true }),
        item("p2", { content: "pinned y", pinned: true }),
        item("c1", { contentType: "code", content: "const x = 1" }),
        item("f1", { contentType: "file", content: "{}", preview: "", fileName: "Report.PDF" }),
      ],
    });
  });

  it.each([
    { filter: null, query: "", ids: ["t1", "t2", "p1", "p2", "c1", "f1"] },
    { filter: null, query: "  Foo ", ids: ["t2"] },
    { filter: null, query: "report", ids: ["f1"] },
    { filter: "pinned", query: "", ids: ["p1", "p2"] },
    { filter: "pinned", query: "x", ids: ["p1"] },
    { filter: "code", query: "", ids: ["c1"] },
    { filter: "code", query: "X", ids: ["c1"] },
    { filter: "image", query: "", ids: [] },
    { filter: null, query: "   ", ids: ["t1", "t2", "p1", "p2", "c1", "f1"] },
  ])("filter $filter, search $query", ({ filter, query, ids }) => {
    store().setContentFilter(filter);
    store().setSearchQuery(query);
    expect(store().getFilteredItems().map((it) => it.id)).toEqual(ids);
  });
});

describe("item updates", () => {
  it("updates only the named item and ignores unknown ids", () => {
    store().addItem(item("a", { content: "A" }));
    store().addItem(item("b", { content: "B" }));
    const before = store().items;
    for (const act of [
      () => store().markSynced("zz"),
      () => store().updateUploadProgress("zz", 5),
      () => store().finalizeUpload("zz", "f"),
      () => store().updateItemTags("zz", ["t"]),
      () => store().removeItem("zz"),
    ])
      act();
    expect(store().items).toBe(before);

    store().updateUploadProgress("a", 40);
    expect(store().items.find((it) => it.id === "a")!.uploadProgress).toBe(40);
    store().finalizeUpload("a", "file-9");
    const a = store().items.find((it) => it.id === "a")!;
    expect(a).toMatchObject({ fileId: "file-9", synced: true });
    expect("uploadProgress" in a).toBe(false);
    store().markFailed("a");
    expect(store().items.find((it) => it.id === "a")!.synced).toBe(false);
    store().updateItemTags("b", ["work"]);
    expect(store().items.find((it) => it.id === "b")!.tags).toEqual(["work"]);
  });
});

describe("removing", () => {
  const ids = () => store().items.map((it) => it.id);
  const refused = () => Promise.resolve(reply(500, { message: "boom" }));
  const dropped = () => Promise.reject(new Error("connection reset"));

  it.each([
    ["refused", refused],
    ["dropped", dropped],
  ])("deleteItem keeps the item and rejects with the cause when the service %s it", async (how, answer) => {
    const calls = fakeService({ delete: answer });
    store().addItem(item("a", { synced: true }));
    await expect(store().deleteItem("a")).rejects.toThrow(how === "refused" ? "boom" : "connection reset");
    expect(ids()).toEqual(["a"]);
    expect(calls).toEqual(["DELETE /api/v1/sync/clips/a"]);
  });

  it("deleteItem removes only once the service has; a 404 or an item kept only here counts as gone", async () => {
    let answer!: (r: unknown) => void;
    fakeService({ delete: () => new Promise((r) => (answer = r)) });
    store().addItem(item("a", { content: "A" }));
    const pending = store().deleteItem("a");
    await settle();
    expect(ids()).toEqual(["a"]);
    answer({ status: 204 });
    await pending;
    expect(ids()).toEqual([]);

    fakeService({ delete: (path) => (path.endsWith("/b") ? Promise.resolve(reply(404)) : dropped()) });
    store().addItem(item("b", { content: "B" }));
    store().addItem(item("lan", { content: "L", localOnly: true }));
    await store().deleteItem("b");
    await store().deleteItem("lan");
    expect(ids()).toEqual([]);
  });

  it("bulkDelete sends one request per id at once, waits for all and keeps what the service kept", async () => {
    const answers = new Map<string, (r: unknown) => void>();
    const calls = fakeService({ delete: (path) => new Promise((r) => answers.set(path.split("/").pop()!, r)) });
    for (const id of ["a", "b", "c", "d"]) store().addItem(item(id, { content: id }));
    let outcome: unknown = "pending";
    const pending = store()
      .bulkDelete(["a", "c", "d"])
      .then(
        () => (outcome = "done"),
        (e) => (outcome = e),
      );
    await settle();
    expect(calls).toEqual(["DELETE /api/v1/sync/clips/a", "DELETE /api/v1/sync/clips/c", "DELETE /api/v1/sync/clips/d"]);
    expect(ids()).toEqual(["d", "c", "b", "a"]);
    answers.get("a")!({ status: 204 });
    answers.get("c")!(reply(500, { message: "boom" }));
    await settle();
    expect(outcome).toBe("pending");
    answers.get("d")!({ status: 204 });
    await pending;
    expect(outcome).toBeInstanceOf(PartialDeleteError);
    expect(outcome).toMatchObject({ failed: ["c"], total: 3, message: "boom" });
    expect(ids()).toEqual(["c", "b"]);

    fakeService({ delete: () => Promise.resolve({ status: 204 }) });
    await expect(store().bulkDelete(["b", "c"])).resolves.toBeUndefined();
    expect(ids()).toEqual([]);
  });

  it("clearAll empties the list only after the service did, and only of what it held when asked", async () => {
    let answer!: (r: unknown) => void;
    const calls = fakeService({ delete: () => new Promise((r) => (answer = r)) });
    store().addItem(item("a"));
    const pending = store().clearAll();
    await settle();
    expect(ids()).toEqual(["a"]);
    store().addItem(item("late", { content: "arrived meanwhile" }));
    answer({ status: 204 });
    await pending;
    expect(ids()).toEqual(["late"]);
    expect(calls).toEqual(["DELETE /api/v1/sync/clips"]);
  });

  it.each([
    ["refused", refused],
    ["dropped", dropped],
  ])("clearAll keeps everything and rejects when the service %s it", async (_how, answer) => {
    fakeService({ delete: answer });
    store().addItem(item("a"));
    await expect(store().clearAll()).rejects.toThrow();
    expect(ids()).toEqual(["a"]);
  });
});

describe("deletion listeners", () => {
  it("hear the ids of what a deletion or a clear took out, never what the bound or a refresh dropped", async () => {
    const heard: string[][] = [];
    const clears: boolean[] = [];
    const stop = onItemsDeleted((ids, cleared) => {
      heard.push([...ids].sort());
      clears.push(cleared);
    });
    fakeService({
      delete: (path) => Promise.resolve(path.endsWith("/kept") ? reply(500, { message: "boom" }) : { status: 204 }),
      get: () => Promise.resolve({ clips: [{ id: "fetched", content: "f", created_at: new Date(T0 + 1).toISOString() }] }),
    });
    for (const id of ["a", "b", "c", "kept", "d", "e"]) store().addItem(item(id, { content: id }));
    store().removeItem("a");
    store().removeItem("not listed");
    await store().deleteItem("b");
    await expect(store().bulkDelete(["c", "kept"])).rejects.toBeInstanceOf(PartialDeleteError);
    await store().clearAll();
    // an id the service deleted is told even when this list did not hold it (a pinned item)
    expect(heard).toEqual([["a"], ["not listed"], ["b"], ["c"], ["d", "e", "kept"]]);
    expect(clears).toEqual([false, false, false, false, true]);

    heard.length = 0;
    for (let i = 0; i <= 200; i++) store().addItem(item(`n${i}`, { content: `n${i}`, synced: true }));
    await store().fetchFromServer(); // drops the synced rows the service no longer lists
    expect(store().items.map((it) => it.id)).toEqual(["fetched"]);
    store().clearLocal();
    expect(heard).toEqual([["fetched"]]);
    stop();
    store().addItem(item("z"));
    store().removeItem("z");
    expect(heard).toHaveLength(1);
  });
});

describe("fetchFromServer", () => {
  const local = () => [
    item("unsynced-local", { createdAt: "2026-03-02T09:00:00.000Z" }),
    item("synced-gone", { synced: true, createdAt: "2026-03-02T09:30:00.000Z" }),
    item("s1", { synced: false, content: "stale local copy", createdAt: "2026-03-02T08:00:00.000Z" }),
  ];

  it.each([
    { name: "empty list", reply: [] },
    { name: "empty clips", reply: { clips: [] } },
    { name: "not a list", reply: { clips: "nope" } },
    { name: "null", reply: null },
  ])("$name leaves the list as it was", async ({ reply }) => {
    fakeService({ get: () => Promise.resolve(reply) });
    useClipboardStore.setState({ items: local() });
    const before = store().items;
    await store().fetchFromServer();
    expect(store().items).toBe(before);
    expect(store().isLoading).toBe(false);
  });

  it("a failed fetch leaves the list and clears isLoading", async () => {
    let fail!: (e: Error) => void;
    fakeService({ get: () => new Promise((_r, rej) => (fail = rej)) });
    useClipboardStore.setState({ items: local() });
    const pending = store().fetchFromServer();
    expect(store().isLoading).toBe(true);
    await settle();
    fail(new Error("offline"));
    await pending;
    expect(store().isLoading).toBe(false);
    expect(store().items.map((it) => it.id)).toEqual(["unsynced-local", "synced-gone", "s1"]);
  });

  it.each([
    { shape: "clips", wrap: (l: unknown[]) => ({ clips: l }) },
    { shape: "items", wrap: (l: unknown[]) => ({ items: l }) },
    { shape: "bare list", wrap: (l: unknown[]) => l },
  ])("merges a $shape reply: unsynced locals stay, synced locals the reply lacks go", async ({ wrap }) => {
    const calls = fakeService({
      get: () =>
        Promise.resolve(
          wrap([
            { id: "s1", content: "from server", content_type: "code", created_at: "2026-03-02T08:00:00.000Z", pinned: true, tags: ["a"] },
            { id: "s2", preview: "only preview", createdAt: "2026-03-02T09:45:00.000Z", fileSize: 12, file_name: "x.txt" },
            "not an entry",
            { content: "no id" },
          ]),
        ),
    });
    useClipboardStore.setState({ items: local() });
    await store().fetchFromServer();
    expect(calls).toEqual(["GET /api/v1/sync/clips?limit=200"]);
    const items = store().items;
    expect(items.map((it) => it.id)).toEqual(["s2", "unsynced-local", "s1"]);
    expect(items[0]).toMatchObject({ content: "only preview", preview: "only preview", contentType: "text", fileSize: 12, fileName: "x.txt", synced: true, pinned: false, tags: [] });
    expect(items[2]).toMatchObject({ content: "from server", contentType: "code", pinned: true, tags: ["a"], synced: true });
  });

  it("cuts previews to 280 units and the merged list to 200 items", async () => {
    const many = Array.from({ length: 210 }, (_, i) => ({
      id: `s${i}`,
      content: "y".repeat(300),
      created_at: new Date(T0 - i * 1000).toISOString(),
    }));
    fakeService({ get: () => Promise.resolve({ clips: many }) });
    await store().fetchFromServer();
    expect(store().items).toHaveLength(200);
    expect(store().items[0].id).toBe("s0");
    expect(store().items[0].preview).toHaveLength(280);
  });
});

describe("persisted envelope", () => {
  it.each([
    { name: "a valid envelope", text: null as string | null, ids: ["kept"] },
    { name: "another version", text: JSON.stringify({ state: { items: [item("x")] }, version: 1 }), ids: [] },
    { name: "text that does not parse", text: "{broken", ids: [] },
    { name: "items that are not a list", text: JSON.stringify({ state: { items: "x" }, version: 0 }), ids: [] },
    { name: "broken entries", text: JSON.stringify({ state: { items: [null, { id: 3 }, item("ok")] }, version: 0 }), ids: ["ok"] },
  ])("restores from $name", async ({ text, ids }) => {
    localStorage.setItem(
      "nembrook.clipboard",
      text ?? JSON.stringify({ state: { items: [item("kept")], searchQuery: "leak" }, version: 0 }),
    );
    vi.resetModules();
    const fresh = await import("../src/stores/clipboard");
    const s = fresh.useClipboardStore.getState();
    expect(s.items.map((it) => it.id)).toEqual(ids);
    expect(s.searchQuery).toBe("");
  });
});

describe("a stored history longer than the bound", () => {
  it.each([1000, 2000])("%i stored items come back as the first 200, and stay so without the service", async (n) => {
    const stored = Array.from({ length: n }, (_, i) =>
      item(`s${i}`, { synced: true, pinned: i % 7 === 0, createdAt: new Date(T0 - i * 1000).toISOString() }),
    );
    // Broken records are skipped before the cut: they take no place among the 200.
    const entries: unknown[] = [null, { id: 5 }, ...stored.slice(0, 100), "junk", ...stored.slice(100)];
    localStorage.setItem("nembrook.clipboard", JSON.stringify({ state: { items: entries }, version: 0 }));
    vi.resetModules();
    const fresh = await import("../src/stores/clipboard");
    const first200 = stored.slice(0, 200).map((it) => it.id);
    expect(fresh.useClipboardStore.getState().items.map((it) => it.id)).toEqual(first200);

    serveNothing();
    await fresh.useClipboardStore.getState().fetchFromServer();
    expect(fresh.useClipboardStore.getState().items.map((it) => it.id)).toEqual(first200);

    fresh.useClipboardStore.getState().addItem(item("new"));
    const written = JSON.parse(localStorage.getItem("nembrook.clipboard")!).state.items as { id: string }[];
    expect(written.map((it) => it.id)).toEqual(["new", ...first200.slice(0, 199)]);
  });
});

describe("history within the storage quota", () => {
  const big = (n: number, tag: string) => tag + "x".repeat(n - tag.length);
  async function restart() {
    vi.resetModules();
    return (await import("../src/stores/clipboard")).useClipboardStore.getState().items;
  }

  it("seven 900 KB texts and then a short one: the short one and the settings survive a restart", async () => {
    for (let i = 1; i <= 7; i++) store().addItem(item(`big${i}`, { content: big(900_000, `big${i}`), createdAt: new Date(T0 + i).toISOString() }));
    store().addItem(item("short", { content: "a short text", createdAt: new Date(T0 + 10).toISOString() }));
    expect(store().items).toHaveLength(8); // all of them for this run
    expect(() => localStorage.setItem("nembrook.settings", JSON.stringify({ state: { theme: "dark" }, version: 0 }))).not.toThrow();

    const restored = await restart();
    expect(restored.map((it) => it.id)).toEqual(["short"]);
    expect(localStorage.getItem("nembrook.settings")).toContain("dark");
  });

  it("when storage refuses the write, the oldest items go, the newest survive, and the user is told once", async () => {
    const notices: unknown[] = [];
    const fake = installFakeBridge();
    fake.on("send_notification", (args) => void notices.push(args));
    // Other entries leave well under the history's budget free.
    localStorage.setItem("other", "y".repeat(3_800_000));
    const ids: string[] = [];
    for (let i = 0; i < 30; i++) {
      ids.unshift(`m${i}`);
      store().addItem(item(`m${i}`, { content: big(90_000, `m${i}`), createdAt: new Date(T0 + i * 10_000).toISOString() }));
    }
    store().addItem(item("last", { content: "newest short text", createdAt: new Date(T0 + 999_999).toISOString() }));
    ids.unshift("last");

    const restored = (await restart()).map((it) => it.id);
    expect(restored.length).toBeGreaterThan(1);
    expect(restored.length).toBeLessThan(ids.length);
    expect(restored).toEqual(ids.slice(0, restored.length)); // a newest-first prefix: nothing newer lost
    expect(notices).toHaveLength(1);
  });

  /** A first start: modules of their own, so no budget an earlier test lowered carries over. */
  async function firstStart() {
    vi.resetModules();
    const [{ useClipboardStore: s }, { useUnkeptItems }, { installFakeBridge: fake }] = await Promise.all([
      import("../src/stores/clipboard"),
      import("../src/stores/historyStorage"),
      import("../src/bridge/fake"),
    ]);
    const notices: unknown[] = [];
    fake().on("send_notification", (args) => void notices.push(args));
    return { store: () => s.getState(), unkept: () => useUnkeptItems.getState().ids, notices };
  }

  it("200 items of 60 000 characters: the rows past what is kept are marked, the user is told once, and exactly the kept rows come back", async () => {
    const { store, unkept: unkeptIds, notices } = await firstStart();
    for (let i = 0; i < 200; i++)
      store().addItem(item(`n${i}`, { content: big(60_000, `n${i}`), createdAt: new Date(T0 + i * 10_000).toISOString() }));
    const ids = store().items.map((it) => it.id);
    expect(ids).toHaveLength(200); // all of them for this run
    const unkept = unkeptIds();
    const kept = ids.filter((id) => !unkept.has(id));
    expect(kept.length).toBeGreaterThanOrEqual(30);
    expect(kept).toEqual(ids.slice(0, kept.length)); // the newest, nothing newer among the marked
    expect(unkept.size).toBe(200 - kept.length);
    expect(notices).toEqual([
      { title: "Nembrook", body: "Local storage is full: the oldest clipboard items will not be kept after a restart." },
    ]);

    expect((await restart()).map((it) => it.id)).toEqual(kept);
  });

  it("marks follow the list: a memory-only row is marked without a notice, a removal lets older rows be kept again", async () => {
    const { store, unkept: unkeptIds, notices } = await firstStart();
    const unkept = () => [...unkeptIds()].sort();
    store().addItem(item("huge", { content: big(150_000, "huge"), createdAt: new Date(T0).toISOString() }));
    expect(unkept()).toEqual(["huge"]);
    expect(notices).toHaveLength(0);

    // 22 of these fit in the budget, 23 do not.
    const add = (i: number) =>
      store().addItem(item(`c${i}`, { content: big(90_000, `c${i}`), createdAt: new Date(T0 + (i + 1) * 10_000).toISOString() }));
    for (let i = 0; i < 22; i++) add(i);
    expect(unkept()).toEqual(["huge"]);
    add(22);
    expect(unkept()).toEqual(["c0", "huge"]);
    store().removeItem("c22");
    expect(unkept()).toEqual(["huge"]);
    add(23);
    add(24);
    expect(unkept()).toEqual(["c0", "c1", "huge"]);
    expect(notices).toHaveLength(1); // once per run, not at every item that goes
  });

  it("an item uploading at shutdown restores without progress; a memory-only item carries no content to storage", async () => {
    store().addItem(item("up", { contentType: "file", uploadProgress: 40 }));
    store().updateUploadProgress("up", 60);
    const stored = JSON.parse(localStorage.getItem("nembrook.clipboard")!).state.items;
    expect(stored[0]).not.toHaveProperty("uploadProgress");
    const [restored] = await restart();
    expect(restored.id).toBe("up");
    expect(restored).not.toHaveProperty("uploadProgress");
  });
});

describe("fitHistory", () => {
  const sized = (id: string, pinned = false) => ({ ...item(id, { pinned }), content: id.padEnd(1000, "z") });

  it.each([
    ["everything fits", ["a", "b", "c"], [], 1e6, ["a", "b", "c"]],
    ["the oldest unpinned go first", ["a", "b", "c", "d"], ["d"], 3600, ["a", "b", "d"]],
    ["pinned go last, oldest first", ["a", "b", "c"], ["b", "c"], 1300, ["b"]],
  ])("%s", (_name, ids, pinned, budget, kept) => {
    const list = ids.map((id) => sized(id, pinned.includes(id)));
    expect(fitHistory(list, budget).map((it) => it.id)).toEqual(kept);
  });
});
