import { beforeEach, describe, expect, it } from "vitest";
import { historyControls } from "../../tests/fake-service/history-routes.mjs";
import { vaultControls } from "../../tests/fake-service/vault-routes.mjs";
import { useClipboardStore, type ClipboardItem } from "../src/stores/clipboard";
import { initialVaultState, mapPinnedItem, mapVault, mapVaultItem, useVaultStore } from "../src/stores/vaults";
import { signIn, useFakeService } from "./support/service";

const h = useFakeService();
const VAULTS = "/api/v1/sync/vaults";
let userId = "";
const store = () => useVaultStore.getState();

function historyItem(id: string, fields: Partial<ClipboardItem> = {}): ClipboardItem {
  return {
    id,
    contentType: "text",
    content: `local ${id}`,
    preview: `local preview ${id}`,
    synced: true,
    pinned: false,
    createdAt: "2025-01-02T03:04:05.000Z",
    tags: ["local-tag"],
    ...fields,
  };
}

function addVault(v: Record<string, unknown>) {
  return vaultControls(h.service).addVault(userId, v);
}

beforeEach(() => {
  useVaultStore.setState(initialVaultState());
  useClipboardStore.setState({ items: [] });
  const u = h.service.addUser({ email: "ada@example.com" });
  userId = u.id;
  signIn(h, h.service.issueTokens(u));
});

describe("mapping service records", () => {
  it.each([
    {
      name: "a bare record takes every default",
      rec: { id: "v1" },
      want: { id: "v1", name: "", emoji: "📋", color: "#6366f1", itemCount: 0, pinned: false, sortOrder: 0 },
    },
    {
      name: "null fields count as absent; snake case wins over camel case",
      rec: { id: 7, name: "Work", emoji: null, color: null, item_count: null, itemCount: 3, sort_order: 2, sortOrder: 9, pinned: true },
      want: { id: "7", name: "Work", emoji: "📋", color: "#6366f1", itemCount: 3, pinned: true, sortOrder: 2 },
    },
    {
      name: "given emoji, colour and description are kept",
      rec: { id: "v2", name: "Keys", emoji: "🔑", color: "#ef4444", description: "ssh", created_at: "2024-05-06T00:00:00Z" },
      want: { id: "v2", name: "Keys", emoji: "🔑", color: "#ef4444", description: "ssh", createdAt: "2024-05-06T00:00:00Z" },
    },
  ])("$name", ({ rec, want }) => {
    const v = mapVault(rec);
    expect(v).toMatchObject(want);
    if (!("description" in want)) expect("description" in v).toBe(false);
    expect(Number.isNaN(Date.parse(v.createdAt))).toBe(false);
  });

  it("takes an item's text from the local history copy, else from the service's clip", () => {
    const history = [historyItem("c1")];
    const entry = { clip_id: "c1", clip: { content: "server text", preview: "server preview", tags: ["srv"] } };
    expect(mapVaultItem(entry, history)).toMatchObject({
      id: "c1",
      clipId: "c1",
      vaultId: "",
      content: "local c1",
      preview: "local preview c1",
      createdAt: "2025-01-02T03:04:05.000Z",
      tags: ["local-tag"],
    });

    const long = "x".repeat(300);
    const remote = mapVaultItem({ id: "e9", vault_id: "v", item_id: "c2", clip: { content: long, content_type: "code" } }, history);
    expect(remote).toMatchObject({ id: "e9", vaultId: "v", clipId: "c2", content: long, contentType: "code", tags: [] });
    expect(remote.preview).toBe("x".repeat(280));

    // the clip's preview stands in for missing content; the clip's own id is the last clip id source
    expect(mapVaultItem({ clip: { id: "c3", preview: "only preview" }, note: "n" }, [])).toMatchObject({
      id: "c3",
      clipId: "c3",
      content: "only preview",
      preview: "only preview",
      contentType: "text",
      note: "n",
    });
  });

  it("builds pinned items from the service, preferring the local copy", () => {
    const history = [historyItem("p1", { contentType: "link", content: "https://a.example" })];
    const pinned = mapPinnedItem({ clip_id: "p1", content: "old", content_type: "text", file_name: "f.txt", pinned_at: "2025-09-09T00:00:00Z" }, history);
    expect(pinned).toMatchObject({
      id: "p1",
      contentType: "link",
      content: "https://a.example",
      fileName: "f.txt",
      createdAt: "2025-01-02T03:04:05.000Z",
      synced: true,
      pinned: true,
    });
    expect(mapPinnedItem({ id: "p2", preview: "pv", pinned_at: "2025-09-09T00:00:00Z" }, [])).toMatchObject({
      content: "pv",
      preview: "pv",
      contentType: "text",
      createdAt: "2025-09-09T00:00:00Z",
      tags: [],
    });
  });
});

describe("vaults", () => {
  it("fetches the list, accepting a bare list, and keeps it when a reply is broken or refused", async () => {
    addVault({ id: "a", name: "A", emoji: "📌", item_count: 0 });
    addVault({ id: "b", name: "B" });
    await store().fetchVaults();
    expect(store().vaults.map((v) => [v.id, v.name, v.emoji, v.itemCount])).toEqual([
      ["a", "A", "📌", 0],
      ["b", "B", "📋", 0],
    ]);

    h.service.inject({ method: "GET", path: VAULTS, status: 200, body: [{ id: "c", name: "C" }] });
    await store().fetchVaults();
    expect(store().vaults.map((v) => v.id)).toEqual(["c"]);

    for (const broken of [{ status: 200, body: { something: [] } }, { status: 200, body: { vaults: "x" } }, { status: 500, body: {} }]) {
      h.service.inject({ method: "GET", path: VAULTS, ...broken });
      await store().fetchVaults();
      expect(store().vaults.map((v) => v.id)).toEqual(["c"]);
      expect(store().isLoading).toBe(false);
    }
  });

  it("is loading while a fetch is under way", async () => {
    const rule = h.service.inject({ method: "GET", path: VAULTS, hold: true });
    const done = store().fetchVaults();
    await h.service.waitFor(() => rule.hits === 1);
    expect(store().isLoading).toBe(true);
    rule.release();
    await done;
    expect(store().isLoading).toBe(false);
  });

  it("creates with default emoji and colour, appending the new vault; a refusal adds nothing", async () => {
    addVault({ id: "a", name: "A" });
    await store().fetchVaults();
    await store().createVault({ name: "Snippets" });
    expect(h.service.requestsTo(VAULTS, "POST")[0].body).toEqual({ name: "Snippets", emoji: "📋", color: "#6366f1" });
    expect(store().vaults.map((v) => v.name)).toEqual(["A", "Snippets"]);

    // a reply wrapped in `vault` is read as well
    h.service.inject({ method: "POST", path: VAULTS, status: 201, body: { vault: { id: "w", name: "Wrapped", color: "#22c55e" } } });
    await store().createVault({ name: "Wrapped", description: "d", emoji: "🚀", color: "#22c55e" });
    expect(h.service.requestsTo(VAULTS, "POST")[1].body).toEqual({ name: "Wrapped", description: "d", emoji: "🚀", color: "#22c55e" });
    expect(store().vaults.at(-1)).toMatchObject({ id: "w", name: "Wrapped", color: "#22c55e" });

    h.service.inject({ method: "POST", path: VAULTS, status: 500, body: {} });
    await expect(store().createVault({ name: "Nope" })).rejects.toThrow("Internal Server Error");
    expect(store().vaults).toHaveLength(3);
    expect(store().isLoading).toBe(false);
  });

  it("updates a vault from the reply and keeps it on a refusal", async () => {
    addVault({ id: "a", name: "A", emoji: "📌" });
    await store().fetchVaults();
    await store().updateVault("a", { name: "Renamed", emoji: "🔒" });
    expect(h.service.requestsTo(`${VAULTS}/a`, "PUT")[0].body).toEqual({ name: "Renamed", emoji: "🔒" });
    expect(store().vaults[0]).toMatchObject({ id: "a", name: "Renamed", emoji: "🔒" });

    h.service.inject({ method: "PUT", path: `${VAULTS}/a`, status: 403, body: {} });
    await expect(store().updateVault("a", { name: "Again" })).rejects.toThrow("Forbidden");
    expect(store().vaults[0].name).toBe("Renamed");
  });

  it("removes a deleted vault only once the service agreed", async () => {
    addVault({ id: "a", name: "A" });
    addVault({ id: "b", name: "B" });
    await store().fetchVaults();

    h.service.inject({ method: "DELETE", path: `${VAULTS}/a`, status: 500, body: { message: "Vault is busy" } });
    await expect(store().deleteVault("a")).rejects.toThrow("Vault is busy");
    expect(store().vaults.map((v) => v.id)).toEqual(["a", "b"]);

    await store().deleteVault("a");
    expect(store().vaults.map((v) => v.id)).toEqual(["b"]);
    expect(vaultControls(h.service).vaultsOf(userId).map((v) => v.id)).toEqual(["b"]);
  });
});

describe("vault items", () => {
  beforeEach(async () => {
    addVault({ id: "v", name: "V", items: [{ id: "e1", vault_id: "v", clip_id: "c1", added_at: "2025-02-01T00:00:00Z" }] });
    addVault({ id: "w", name: "W" });
    useClipboardStore.setState({ items: [historyItem("c1"), historyItem("c2")] });
    await store().fetchVaults();
  });

  it("adds an item (with its note), counts it and reloads the vault's items", async () => {
    await store().fetchVaultItems("v");
    expect(store().currentVaultItems.map((i) => [i.clipId, i.content])).toEqual([["c1", "local c1"]]);

    await store().addToVault("v", "c2", "keep");
    expect(h.service.requestsTo(`${VAULTS}/v/items/c2`, "POST")[0].body).toEqual({ note: "keep" });
    expect(store().vaults.find((v) => v.id === "v")!.itemCount).toBe(2);
    expect(store().currentVaultItems.map((i) => [i.clipId, i.note])).toEqual([
      ["c1", undefined],
      ["c2", "keep"],
    ]);

    await store().addToVault("w", "c1");
    expect(h.service.requestsTo(`${VAULTS}/w/items/c1`, "POST")[0].body).toEqual({});
    // the items on show are now the other vault's
    expect(store().currentVaultItems.map((i) => i.vaultId)).toEqual(["w"]);
  });

  it("changes nothing when adding is refused, and keeps the count when only the reload fails", async () => {
    await store().fetchVaultItems("v");
    h.service.inject({ method: "POST", path: `${VAULTS}/v/items/c2`, status: 500, body: {} });
    await store().addToVault("v", "c2");
    expect(store().vaults.find((v) => v.id === "v")!.itemCount).toBe(1);
    expect(store().currentVaultItems).toHaveLength(1);

    h.service.inject({ method: "GET", path: `${VAULTS}/v/items`, status: 500, body: {} });
    await expect(store().addToVault("v", "c2")).resolves.toBeUndefined();
    expect(store().vaults.find((v) => v.id === "v")!.itemCount).toBe(2);
    expect(store().currentVaultItems).toHaveLength(1);
  });

  it("keeps an item whose removal fails; the count never goes below 0", async () => {
    await store().fetchVaultItems("v");
    const count = () => store().vaults.find((v) => v.id === "v")!.itemCount;

    h.service.inject({ method: "DELETE", path: `${VAULTS}/v/items/c1`, status: 500, body: {} });
    await expect(store().removeFromVault("v", "c1")).rejects.toThrow("Internal Server Error");
    expect(store().currentVaultItems.map((i) => i.clipId)).toEqual(["c1"]);
    expect(count()).toBe(1);

    await store().removeFromVault("v", "c1");
    expect(store().currentVaultItems).toEqual([]);
    expect(count()).toBe(0);

    h.service.inject({ method: "DELETE", path: `${VAULTS}/v/items/c1`, status: 204 });
    await store().removeFromVault("v", "c1");
    expect(count()).toBe(0);
  });

  it("shows the items of the vault asked for last, even when an older reply comes later", async () => {
    const slow = h.service.inject({ method: "GET", path: `${VAULTS}/v/items`, hold: true });
    const first = store().fetchVaultItems("v");
    await h.service.waitFor(() => slow.hits === 1);
    addVault({ id: "x", name: "X", items: [{ id: "e5", vault_id: "x", clip_id: "c2" }] });
    await store().fetchVaultItems("x");
    slow.release();
    await first;
    expect(store().currentVaultItems.map((i) => i.vaultId)).toEqual(["x"]);
  });

  it("keeps the items on show when a load fails or the reply holds no list", async () => {
    await store().fetchVaultItems("v");
    h.service.inject({ method: "GET", path: `${VAULTS}/v/items`, status: 200, body: { entries: [] } });
    await store().fetchVaultItems("v");
    expect(store().currentVaultItems).toHaveLength(1);
    expect(store().isLoading).toBe(false);
  });
});

describe("tags and pins", () => {
  it("reads tags in either shape and reports nothing on failures", async () => {
    h.service.inject({ method: "GET", path: "/api/v1/sync/tags", status: 200, body: [{ tag: "work", count: 2 }, { name: "home" }] });
    await store().fetchTags();
    expect(store().tags).toEqual([
      { name: "work", count: 2 },
      { name: "home", count: 0 },
    ]);

    h.service.inject({ method: "GET", path: "/api/v1/sync/tags", status: 500, body: {} });
    await store().fetchTags();
    expect(store().tags).toHaveLength(2);

    await store().addTag("c1", "Mixed Case");
    expect(h.service.requestsTo("/api/v1/sync/clips/c1/tags", "POST")[0].body).toEqual({ tag: "Mixed Case" });
    await store().removeTag("c1", "a/b c");
    expect(h.service.requests.at(-1)!.path).toBe("/api/v1/sync/clips/c1/tags/a%2Fb%20c");

    h.service.inject({ method: "POST", path: "/api/v1/sync/clips/c1/tags", status: 500, body: {} });
    await expect(store().addTag("c1", "x")).resolves.toBeUndefined();
  });

  it("searches by tag, answering an empty list on failure", async () => {
    h.service.route("GET", "/api/v1/sync/tags/:tag/clips", ({ params }) => ({ clips: [{ id: params.tag }] }));
    expect(await store().searchByTag("né")).toEqual([{ id: "né" }]);
    h.service.inject({ method: "GET", path: /\/clips$/, status: 500, body: {} });
    expect(await store().searchByTag("x")).toEqual([]);
  });

  it("pins through the service and reloads the pins; errors of pin and unpin reach the caller", async () => {
    historyControls(h.service).addClips(userId, [{ id: "c1", content: "pinned text" }]);
    await store().pinItem("c1");
    expect(store().pinnedItems.map((p) => [p.id, p.content, p.pinned])).toEqual([["c1", "pinned text", true]]);

    h.service.inject({ method: "DELETE", path: "/api/v1/sync/clips/c1/pin", status: 500, body: { message: "down" } });
    await expect(store().unpinItem("c1")).rejects.toMatchObject({ status: 500 });
    expect(store().pinnedItems).toHaveLength(1);

    await store().unpinItem("c1");
    expect(store().pinnedItems).toEqual([]);

    h.service.inject({ method: "POST", path: "/api/v1/sync/clips/c2/pin", status: 403, body: {} });
    await expect(store().pinItem("c2")).rejects.toMatchObject({ status: 403 });

    // a pinned list that is not a list counts as empty
    h.service.inject({ method: "GET", path: "/api/v1/sync/clips/pinned", status: 200, body: { items: "nope" } });
    await store().fetchPinnedItems();
    expect(store().pinnedItems).toEqual([]);
  });
});

describe("pins of deleted items", () => {
  // Ids are never used again once deleted: each case has its own.
  let run = 0;
  const id = (name: string) => `${name}-${run}`;
  const pinnedIds = () => store().pinnedItems.map((p) => p.id.replace(/-\d+$/, ""));
  const history = () => useClipboardStore.getState();

  beforeEach(async () => {
    run += 1;
    const clips = ["c1", "c2", "c3", "c4"].map((name) => ({ id: id(name), content: `text ${name}` }));
    historyControls(h.service).addClips(userId, clips);
    useClipboardStore.setState({ items: [historyItem(id("c1")), historyItem(id("c2"))] });
    for (const c of clips) await store().pinItem(c.id);
    expect(pinnedIds().sort()).toEqual(["c1", "c2", "c3", "c4"]);
  });

  it.each([
    ["Delete Item of a listed row", () => history().deleteItem(id("c1")), ["c2", "c3", "c4"]],
    ["Delete Item of a row shown only under Pinned", () => history().deleteItem(id("c3")), ["c1", "c2", "c4"]],
    ["a bulk delete", () => history().bulkDelete([id("c2"), id("c4")]), ["c1", "c3"]],
    ["Clear All", () => history().clearAll(), []],
    ["the service's clipboard_deleted", async () => history().removeItem(id("c4")), ["c1", "c2", "c3"]],
    ["the service's clipboard_cleared", async () => history().clearLocal(), []],
  ])("%s takes the items out of the pins at once", async (_how, remove, left) => {
    await remove();
    expect(pinnedIds().sort()).toEqual(left);
  });

  it("a refused delete keeps the pin", async () => {
    h.service.inject({ method: "DELETE", path: `/api/v1/sync/clips/${id("c1")}`, status: 500, body: { message: "down" } });
    await expect(history().deleteItem(id("c1"))).rejects.toBeTruthy();
    expect(pinnedIds()).toContain("c1");
  });

  it("a pin list asked for before the delete answered does not bring the item back", async () => {
    // The pin list is on its way while the delete is accepted.
    const slow = h.service.inject({ method: "GET", path: "/api/v1/sync/clips/pinned", hold: true });
    const stale = store().fetchPinnedItems();
    await history().deleteItem(id("c2"));
    // the service answers the old question as it stood, c2 still pinned
    h.service.pins.add(id("c2"));
    slow.release();
    await stale;
    expect(pinnedIds()).not.toContain("c2");

    // one asked for before a clear is dropped whole
    const held = h.service.inject({ method: "GET", path: "/api/v1/sync/clips/pinned", hold: true });
    const beforeClear = store().fetchPinnedItems();
    history().clearLocal();
    held.release();
    await beforeClear;
    expect(pinnedIds()).toEqual([]);
  });
});
