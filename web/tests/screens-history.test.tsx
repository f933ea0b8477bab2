import "../src/shell/i18n";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { historyControls } from "../../tests/fake-service/history-routes.mjs";
import { addStoredFile } from "../../tests/fake-service/files-routes.mjs";
import type { FakeUser } from "../../tests/fake-service/server.mjs";
import { HistoryScreen } from "../src/screens/history";
import { useVaultStore } from "../src/screens/history/vaultStore";
import { parseShareLink, openSealedShare } from "../src/share/shareLink";
import { useClipboardStore, type ClipboardItem } from "../src/stores/clipboard";
import { useDeviceStore } from "../src/stores/devices";
import { useSensitivityStore } from "../src/stores/sensitivity";
import { useSettingsStore } from "../src/stores/settings";
import { CapturePipeline } from "../src/sync/capture";
import { signIn, useFakeService } from "./support/service";
import { eventually } from "./screens-support";
import { installFileCommands, useTempDir, writeFile } from "./capture-support";
import { fileRecord } from "../../tests/fake-service/files-routes.mjs";

const h = useFakeService();
let user: FakeUser;
let clipboardWrites: string[];

function local(id: string, over: Partial<ClipboardItem> = {}): ClipboardItem {
  const content = over.content ?? `content of ${id}`;
  return {
    id,
    contentType: "text",
    content,
    preview: content.slice(0, 280),
    synced: false,
    pinned: false,
    createdAt: new Date().toISOString(),
    tags: [],
    ...over,
  };
}

beforeEach(() => {
  user = h.service.addUser({ email: "h@example.com" });
  signIn(h, h.service.issueTokens(user));
  useClipboardStore.setState({ items: [], searchQuery: "", contentFilter: null });
  useVaultStore.setState({ vaults: [], pinnedItems: [], tags: [] });
  useSensitivityStore.setState({ rules: [], lastFetch: null, patternCache: new Map() });
  useSettingsStore.setState({ lanEnabled: true, lanOnlyMode: false });
  useDeviceStore.setState({
    currentDeviceId: "this",
    lanInfoMap: { this: { isLan: true, localIp: "192.168.1.5" }, peer: { isLan: true, localIp: "192.168.1.9" } },
  });
  clipboardWrites = [];
  h.bridge.on("set_clipboard", ({ content }) => {
    clipboardWrites.push(content);
    return null;
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

/** Renders the screen and waits for its mount-time fetches to settle. */
async function mount(items: ClipboardItem[] = []) {
  useClipboardStore.setState({ items });
  const view = render(<HistoryScreen />);
  await eventually(() => expect(h.service.requestsTo("/api/v1/sync/vaults", "GET")).toHaveLength(1));
  await eventually(() => expect(h.service.requests.every((r) => r.status !== undefined)).toBe(true));
  await act(() => new Promise((r) => setTimeout(r, 10)));
  return view;
}

function rowOf(text: string | HTMLElement): HTMLElement {
  const row = (typeof text === "string" ? screen.getByText(text) : text).closest<HTMLElement>("[data-testid=history-item]");
  if (!row) throw new Error(`no row for ${text}`);
  return row;
}

/** Hovers the row and presses one of its actions. */
/** Presses the row's action whose name starts with `action` (each names the row's item after it). */
function act_(text: string | HTMLElement, action: string) {
  const row = rowOf(text);
  fireEvent.mouseEnter(row);
  const bar = within(row).getByTestId("item-actions");
  const button = within(bar).getByRole("button", { name: (name) => name.startsWith(`${action}: `) });
  fireEvent.click(button);
}

/** A file card's own button, not its twin in the row's action bar. */
function cardButton(name: string): HTMLElement {
  const found = screen.getAllByRole("button", { name }).filter((b) => !b.closest("[data-testid=item-actions]"));
  if (found.length !== 1) throw new Error(`${found.length} card buttons named ${name}`);
  return found[0];
}

const toast = () => screen.findByTestId("toast");
const rowTexts = () => screen.queryAllByTestId("item-text").map((e) => e.textContent);

describe("list, search, filters, tags and sort", () => {
  it("shows the service's clips, narrows by search and chip, and tells how many matched", async () => {
    const hc = historyControls(h.service);
    hc.addClips(user, [
      { id: "c1", content: "const abc = 1", content_type: "code", tags: ["work"] },
      { id: "c2", content: "abc plain text" },
      { id: "c3", content: "https://abc.example", content_type: "link" },
      { id: "c4", content: "nothing here", tags: ["home"] },
    ]);
    await mount();
    await screen.findByText("nothing here");
    expect(screen.getByTestId("item-count").textContent).toBe("4");
    expect(screen.getByText("Today")).toBeTruthy();
    expect(screen.getByText("4 items")).toBeTruthy();

    fireEvent.change(screen.getByPlaceholderText("Search clipboard..."), { target: { value: "abc" } });
    expect(screen.getByTestId("result-summary").textContent).toBe('3 results for "abc"');
    fireEvent.click(screen.getByRole("button", { name: /Code/ }));
    expect(screen.getByTestId("result-summary").textContent).toBe('1 result for "abc" in code');
    expect(rowTexts()).toEqual(["const abc = 1"]);

    // the tag bar narrows further; choosing a chip clears the tag
    await screen.findByRole("button", { name: "#work (1)" });
    fireEvent.click(screen.getByRole("button", { name: "#work (1)" }));
    expect(screen.getByTestId("result-summary").textContent).toBe('1 result for "abc" in code tagged "work"');
    fireEvent.click(screen.getByRole("button", { name: "All" }));
    expect(screen.getByTestId("result-summary").textContent).toBe('3 results for "abc"');

    fireEvent.change(screen.getByPlaceholderText("Search clipboard..."), { target: { value: "zzz" } });
    expect(screen.getByText("No results found")).toBeTruthy();
    expect(screen.getByText("Try adjusting your search or filters")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Clear search" }));
    expect(useClipboardStore.getState().searchQuery).toBe("");
    expect(screen.queryByTestId("result-summary")).toBeNull();
  });

  it("toggles the active tag from the bar and from a row's tag", async () => {
    useVaultStore.setState({ tags: [{ name: "work", count: 1 }] });
    h.service.inject({ method: "GET", path: "/api/v1/sync/tags", status: 200, body: { tags: [{ name: "work", count: 1 }] } });
    await mount([local("a", { content: "alpha", tags: ["work"] }), local("b", { content: "beta" })]);
    fireEvent.click(screen.getByRole("button", { name: "#work" }));
    expect(rowTexts()).toEqual(["alpha"]);
    fireEvent.click(screen.getByRole("button", { name: "#work (1)" }));
    expect(rowTexts()).toEqual(["alpha", "beta"]);
  });

  it("sorts from the menu and marks the current mode", async () => {
    const now = Date.now();
    await mount([
      local("n", { content: "banana", createdAt: new Date(now).toISOString() }),
      local("o", { content: "apple", createdAt: new Date(now - 60_000).toISOString() }),
      local("l", { content: "cherry pie with cream", createdAt: new Date(now - 30_000).toISOString() }),
    ]);
    const pick = (label: string) => {
      fireEvent.click(screen.getByRole("button", { name: /^Sort / }));
      fireEvent.click(screen.getByRole("menuitemradio", { name: label }));
    };
    expect(screen.getByRole("button", { name: /^Sort / }).textContent).toContain("Sort Newest");
    pick("Oldest");
    expect(rowTexts()).toEqual(["apple", "cherry pie with cream", "banana"]);
    pick("Alphabetical");
    expect(rowTexts()).toEqual(["apple", "banana", "cherry pie with cream"]);
    pick("Largest");
    expect(rowTexts()).toEqual(["cherry pie with cream", "banana", "apple"]);
    fireEvent.click(screen.getByRole("button", { name: /^Sort / }));
    expect(screen.getByRole("menuitemradio", { name: "Largest" }).getAttribute("aria-checked")).toBe("true");
    // the menu is named by its button
    expect(screen.getByRole("menu", { name: "Sort Largest" })).toBeTruthy();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("shows the empty hint without items", async () => {
    await mount();
    expect(screen.getByText("No clipboard items yet")).toBeTruthy();
    expect(screen.getByText("Copy something to get started")).toBeTruthy();
  });
});

describe("refresh", () => {
  const clipFetches = () => h.service.requestsTo("/api/v1/sync/clips", "GET").length;

  it("fetches on mount, every 20 s and on focus, and stops on unmount", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const view = await mount();
    for (const p of ["/api/v1/sync/clips/pinned", "/api/v1/sync/sensitivity-rules", "/api/v1/sync/tags"]) {
      expect(h.service.requestsTo(p, "GET")).toHaveLength(1);
    }
    expect(clipFetches()).toBe(1);
    act(() => h.bridge.emit("shell://focus-changed", true));
    act(() => h.bridge.emit("shell://focus-changed", false));
    await eventually(() => expect(clipFetches()).toBe(2));
    act(() => vi.advanceTimersByTime(19_999));
    await act(() => new Promise((r) => setTimeout(r, 30)));
    expect(clipFetches()).toBe(2);
    act(() => vi.advanceTimersByTime(1));
    await eventually(() => expect(clipFetches()).toBe(3));

    view.unmount();
    h.bridge.emit("shell://focus-changed", true);
    vi.advanceTimersByTime(60_000);
    await new Promise((r) => setTimeout(r, 50));
    expect(clipFetches()).toBe(3);
  });

  it("never fetches the history in LAN-only mode, but still loads pins, tags, vaults and rules", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    useSettingsStore.setState({ lanEnabled: true, lanOnlyMode: true });
    await mount();
    act(() => h.bridge.emit("shell://focus-changed", true));
    act(() => vi.advanceTimersByTime(40_000));
    await new Promise((r) => setTimeout(r, 50));
    expect(clipFetches()).toBe(0);
    expect(h.service.requestsTo("/api/v1/sync/clips/pinned", "GET")).toHaveLength(1);
    expect(h.service.requestsTo("/api/v1/sync/sensitivity-rules", "GET")).toHaveLength(1);
  });
});

describe("rows", () => {
  it("masks sensitive text, copies the real text, and rates rows again when rules arrive", async () => {
    const secret = "password=" + "x".repeat(91);
    await mount([local("s", { content: secret }), local("p", { content: "plain" })]);
    expect(screen.queryByText("Sensitive")).toBeNull();

    historyControls(h.service).setRules([{ id: 1, name: "pw", type: "keyword", pattern: "PASSWORD", level: "sensitive" }]);
    useSensitivityStore.setState({ lastFetch: null });
    await act(() => useSensitivityStore.getState().fetchRules());
    expect(await screen.findByText("Sensitive")).toBeTruthy();
    expect(rowTexts()).toEqual(["•".repeat(40), "plain"]);
    expect(screen.queryByText("Show more")).toBeNull();
    // what is masked on screen is not read out either
    const names = within(rowOf("•".repeat(40)))
      .getAllByRole("button")
      .map((b) => b.getAttribute("aria-label") ?? "");
    expect(names.filter((n) => n.includes("password"))).toEqual([]);
    expect(names).toContain("Delete: sensitive item");

    act_("•".repeat(40), "Copy");
    expect((await toast()).textContent).toBe("Copied!");
    expect(clipboardWrites).toEqual([secret]);
    expect(rowOf("•".repeat(40)).getAttribute("style")).toContain("var(--status-success)");
  });

  it("draws the rows before rating them, and rates each text once however often it shows", async () => {
    historyControls(h.service).setRules([{ id: 1, name: "pw", type: "keyword", pattern: "password", level: "sensitive" }]);
    await act(() => useSensitivityStore.getState().fetchRules());
    const check = vi.spyOn(useSensitivityStore.getState(), "checkContent");
    useSensitivityStore.setState({ checkContent: check as never });
    const secret = "password=hunter2";
    useClipboardStore.setState({
      items: [local("a", { content: secret }), local("b", { content: secret }), local("c", { content: "plain" })],
    });

    const first = render(<HistoryScreen />);
    expect(check).not.toHaveBeenCalled();
    expect(rowTexts()).toEqual([secret, secret, "plain"]);
    await eventually(() => expect(rowTexts()).toEqual(["•".repeat(16), "•".repeat(16), "plain"]));
    expect(check).toHaveBeenCalledTimes(2);
    first.unmount();

    // coming back draws the known levels at once, without rating again
    render(<HistoryScreen />);
    expect(rowTexts()).toEqual(["•".repeat(16), "•".repeat(16), "plain"]);
    expect(check).toHaveBeenCalledTimes(2);
    // both mounts' loads are answered before the next test starts
    await eventually(() => expect(h.service.requestsTo("/api/v1/sync/vaults", "GET")).toHaveLength(2));
    await eventually(() => expect(h.service.requests.every((r) => r.status !== undefined)).toBe(true));
  });

  it("falls back to the web view's clipboard when the command fails, and still says Copied!", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    h.bridge.on("set_clipboard", () => {
      throw "Failed to run xclip: not found";
    });
    await mount([local("a", { content: "hello" })]);
    act_("hello", "Copy");
    expect((await toast()).textContent).toBe("Copied!");
    expect(writeText).toHaveBeenCalledWith("hello");
  });

  it.each([
    [280, false],
    [281, true],
  ])("a text of %d characters has a Show more toggle: %s", async (n, toggle) => {
    await mount([local("t", { content: "y".repeat(n) })]);
    expect(screen.queryByText("Show more") !== null).toBe(toggle);
    if (toggle) {
      fireEvent.click(screen.getByText("Show more"));
      expect(rowTexts()[0]).toBe("y".repeat(n));
      expect(screen.getByText("Show less")).toBeTruthy();
    }
  });

  it("shows a file reference in a text item as a file card with Save", async () => {
    const ref = JSON.stringify({ ref: "nembrook-file", file_id: "f9", filename: "report.pdf", size: 1536, mime_type: "application/pdf" });
    await mount([local("f", { content: ref })]);
    expect(screen.getByText("report.pdf")).toBeTruthy();
    expect(screen.getByText("1.5 KB · PDF")).toBeTruthy();
    expect(cardButton("Save")).toBeTruthy();
    expect(screen.queryAllByTestId("item-text")).toHaveLength(0);
  });
});

describe("row details", () => {
  it.each([
    [{ lanStatus: "lan-sent" }, "LAN Synced"],
    [{ lanStatus: "lan" }, "LAN Only"],
    [{ lanStatus: "lan-too-large" }, "Too Large"],
    [{ synced: true }, "Synced"],
    [{ synced: false }, "Pending"],
  ] as const)("status %o reads %s", async (over, label) => {
    await mount([local("a", { content: "alpha", ...over })]);
    expect(within(rowOf("alpha")).getByText(label)).toBeTruthy();
  });

  it("shows source, upload progress and a highly sensitive badge", async () => {
    useSensitivityStore.setState({
      rules: [{ id: 9, name: "key", type: "keyword", pattern: "secret", category: "", level: "highly_sensitive", action: "flag" }],
      lastFetch: Date.now(),
    });
    await mount([local("a", { content: "my secret", sourcePlatform: "linux", sourceApp: "gedit", uploadProgress: 42.4 })]);
    const row = rowOf("•".repeat(9));
    expect(within(row).getByText("Highly Sensitive")).toBeTruthy();
    expect(within(row).getByText("linux · gedit")).toBeTruthy();
    expect(within(row).getByText("42%")).toBeTruthy();
  });

  it("previews a service image once its download address arrives", async () => {
    const fileId = addStoredFile(h.service, user, { filename: "cat.png", content: "png", contentType: "image/png" });
    const ref = JSON.stringify({ ref: "nembrook-file", file_id: fileId, filename: "cat.png", size: 3, mime_type: "image/png" });
    await mount([local("i", { content: ref, contentType: "image", synced: true })]);
    const img = (await screen.findByAltText("cat.png")) as HTMLImageElement;
    expect(img.src).toContain(`/__download/${fileId}`);
    expect(img.getAttribute("loading")).toBe("lazy");
  });

  it("focuses the search field on Ctrl+F and Meta+F", async () => {
    await mount([local("a", { content: "alpha" })]);
    const search = screen.getByPlaceholderText("Search clipboard...");
    for (const mod of [{ ctrlKey: true }, { metaKey: true }]) {
      (document.activeElement as HTMLElement | null)?.blur();
      const ev = new KeyboardEvent("keydown", { key: "f", cancelable: true, bubbles: true, ...mod });
      act(() => void window.dispatchEvent(ev));
      expect(document.activeElement).toBe(search);
      expect(ev.defaultPrevented).toBe(true);
    }
  });
});

describe("pins", () => {
  it("refuses local-only items without a request, pins and unpins the others", async () => {
    historyControls(h.service).addClips(user, [{ id: "srv", content: "from service" }]);
    await mount([local("lo", { content: "only here", localOnly: true })]);
    await screen.findByText("from service");

    act_("only here", "Pin");
    expect((await toast()).textContent).toBe("Sync this item before pinning");
    expect(h.service.requestsTo("/api/v1/sync/clips/lo/pin")).toHaveLength(0);

    act_("from service", "Pin");
    await waitFor(async () => expect((await toast()).textContent).toBe("Pinned!"));
    const section = await screen.findByTestId("pinned-section");
    const pinnedRow = rowOf(within(section).getByText("from service"));
    expect(pinnedRow.style.borderLeftWidth).toBe("3px");
    expect(screen.getByText("Pinned (1)")).toBeTruthy();
    // shown twice: in the pinned section and in its day group
    expect(screen.getAllByText("from service")).toHaveLength(2);
    const flag = () => useClipboardStore.getState().items.find((it) => it.id === "srv")!.pinned;
    expect(flag()).toBe(true);
    // the Pinned chip shows what the Pinned section shows
    fireEvent.click(screen.getByRole("button", { name: "Pinned" }));
    expect(rowTexts()).toEqual(["from service"]);
    fireEvent.click(screen.getByRole("button", { name: "All" }));

    act_(within(await screen.findByTestId("pinned-section")).getByText("from service"), "Pin");
    await waitFor(async () => expect((await toast()).textContent).toBe("Unpinned"));
    expect(screen.queryByTestId("pinned-section")).toBeNull();
    expect(flag()).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Pinned" }));
    expect(screen.getByText("No results found")).toBeTruthy();
  });

  it("sends one pin for two quick presses, and takes a press again once it is answered", async () => {
    await mount([local("a", { content: "alpha", synced: true })]);
    act_("alpha", "Pin");
    act_("alpha", "Pin");
    await waitFor(async () => expect((await toast()).textContent).toBe("Pinned!"));
    expect(h.service.requestsTo("/api/v1/sync/clips/a/pin")).toHaveLength(1);

    act_(within(await screen.findByTestId("pinned-section")).getByText("alpha"), "Pin");
    await waitFor(async () => expect((await toast()).textContent).toBe("Unpinned"));
    expect(h.service.requestsTo("/api/v1/sync/clips/a/pin")).toHaveLength(2);
  });

  it("shows the service's reason when it refuses", async () => {
    await mount([local("a", { content: "alpha", synced: true })]);
    h.service.inject({ method: "POST", path: "/api/v1/sync/clips/a/pin", status: 403, body: { error: { message: "Pin limit reached" } } });
    act_("alpha", "Pin");
    await waitFor(async () => expect((await toast()).textContent).toBe("Pin limit reached"));
    expect(screen.queryByTestId("pinned-section")).toBeNull();
    expect(useClipboardStore.getState().items[0].pinned).toBe(false);
  });
});

describe("tags", () => {
  it("adds a trimmed lower-case tag once, keeps local changes when the service refuses", async () => {
    await mount([local("a", { content: "alpha" })]);
    act_("alpha", "Tags");
    const dialog = screen.getByRole("dialog", { name: "Manage Tags" });
    const input = within(dialog).getByPlaceholderText("Type a tag...");
    expect((within(dialog).getByRole("button", { name: "Add" }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.change(input, { target: { value: "  Work " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect((input as HTMLInputElement).value).toBe("");
    expect((await toast()).textContent).toBe('Tag "work" added');
    expect(h.service.requestsTo("/api/v1/sync/clips/a/tags", "POST")[0].body).toEqual({ tag: "work" });
    expect(useClipboardStore.getState().items[0].tags).toEqual(["work"]);
    expect(within(within(dialog).getByTestId("current-tags")).getByText("#work")).toBeTruthy();

    // the same tag again: nothing at all
    fireEvent.change(input, { target: { value: "WORK" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Add" }));
    await act(() => new Promise((r) => setTimeout(r, 30)));
    expect(h.service.requestsTo("/api/v1/sync/clips/a/tags", "POST")).toHaveLength(1);

    // refused: the tag still shows here, with its toast
    h.service.inject({ method: "POST", path: "/api/v1/sync/clips/a/tags", status: 500 });
    fireEvent.change(input, { target: { value: "urgent" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Add" }));
    await waitFor(() => expect(useClipboardStore.getState().items[0].tags).toEqual(["work", "urgent"]));
    expect((await toast()).textContent).toBe('Tag "urgent" added');

    h.service.inject({ method: "DELETE", path: "/api/v1/sync/clips/a/tags/work", status: 500 });
    fireEvent.click(within(dialog).getByRole("button", { name: "Remove tag work" }));
    await waitFor(() => expect(useClipboardStore.getState().items[0].tags).toEqual(["urgent"]));
    expect((await toast()).textContent).toBe("Tag removed");
    expect(h.service.requestsTo("/api/v1/sync/tags", "GET").length).toBeGreaterThanOrEqual(3);

    fireEvent.click(screen.getByTestId("modal-backdrop"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("adds a suggestion with one click and encodes tags in the address", async () => {
    useVaultStore.setState({ tags: [{ name: "a/b c", count: 2 }] });
    h.service.inject({ method: "GET", path: "/api/v1/sync/tags", status: 200, body: { tags: [{ name: "a/b c", count: 2 }] } });
    await mount([local("x", { content: "xray", tags: ["old"] })]);
    act_("xray", "Tags");
    fireEvent.click(within(screen.getByTestId("tag-suggestions")).getByText("#a/b c"));
    await waitFor(() => expect(useClipboardStore.getState().items[0].tags).toEqual(["old", "a/b c"]));
    fireEvent.click(screen.getByRole("button", { name: "Remove tag a/b c" }));
    await waitFor(() => expect(h.service.requests.some((r) => r.method === "DELETE" && r.path === "/api/v1/sync/clips/x/tags/a%2Fb%20c")).toBe(true));
  });
});

describe("deleting", () => {
  it("keeps the row while the service works, removes it once it agreed, and runs one request per confirmation", async () => {
    historyControls(h.service).addClips(user, [{ id: "a", content: "alpha" }]);
    await mount([local("b", { content: "beta" })]);
    await screen.findByText("alpha");
    const held = h.service.inject({ method: "DELETE", path: "/api/v1/sync/clips/a", hold: true });
    act_("alpha", "Delete");
    const confirm = within(screen.getByRole("dialog")).getByRole("button", { name: "Delete" });
    fireEvent.click(confirm);
    fireEvent.click(confirm);
    await waitFor(() => expect(held.hits).toBe(1));
    fireEvent.click(confirm);
    expect(confirm.getAttribute("aria-disabled")).toBe("true");
    expect(screen.getByText("alpha")).toBeTruthy();
    expect(screen.queryByTestId("toast")).toBeNull();
    held.release();
    expect((await toast()).textContent).toBe("Deleted");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(useClipboardStore.getState().items.map((it) => it.id)).toEqual(["b"]);
    expect(h.service.requestsTo("/api/v1/sync/clips/a", "DELETE")).toHaveLength(1);
  });

  it.each([
    { how: "refused", fault: { status: 500, body: { message: "Database is down" } }, text: "Couldn't delete the item: Database is down" },
    { how: "dropped", fault: { destroy: true }, text: /^Couldn't delete the item: ./ },
  ])("a delete the service $how is told as failed and the row stays", async ({ fault, text }) => {
    historyControls(h.service).addClips(user, [{ id: "a", content: "alpha" }]);
    await mount();
    await screen.findByText("alpha");
    h.service.inject({ method: "DELETE", path: "/api/v1/sync/clips/a", ...fault });
    act_("alpha", "Delete");
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete" }));
    await waitFor(async () => expect((await toast()).textContent).toMatch(text));
    // told with a warning mark, not the check mark of the screen's successes
    expect((await toast()).querySelector('[data-icon="alert-triangle"]')).not.toBeNull();
    expect((await toast()).querySelector('[data-icon="check"]')).toBeNull();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(rowTexts()).toEqual(["alpha"]);
  });

  it("a bulk delete the service refused in part keeps those rows picked and says how many stayed", async () => {
    historyControls(h.service).addClips(user, [
      { id: "a", content: "alpha" },
      { id: "b", content: "beta" },
      { id: "c", content: "gamma" },
    ]);
    await mount();
    await screen.findByText("gamma");
    h.service.inject({ method: "DELETE", path: "/api/v1/sync/clips/b", status: 500, body: { message: "Locked" } });
    fireEvent.click(screen.getByRole("button", { name: "Select" }));
    fireEvent.click(screen.getByRole("button", { name: "Select All" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    fireEvent.click(within(screen.getByRole("dialog", { name: "Delete 3 Items" })).getByRole("button", { name: "Delete All" }));
    expect((await toast()).textContent).toBe("Couldn't delete 1 of 3 items: Locked");
    expect(rowTexts()).toEqual(["beta"]);
    expect(screen.getByTestId("selection-count").textContent).toBe("1 of 1 selected");
  });

  it.each([
    { how: "refused", fault: { status: 503, body: {} }, text: "Couldn't clear the history: Service Unavailable" },
    { how: "dropped", fault: { destroy: true }, text: /^Couldn't clear the history: ./ },
  ])("a clear-all the service $how is told as failed and every row stays", async ({ fault, text }) => {
    historyControls(h.service).addClips(user, [{ id: "a", content: "alpha" }]);
    await mount([local("b", { content: "beta" })]);
    await screen.findByText("alpha");
    h.service.inject({ method: "DELETE", path: "/api/v1/sync/clips", ...fault });
    fireEvent.click(screen.getByRole("button", { name: "Clear All" }));
    fireEvent.click(within(screen.getByRole("dialog", { name: "Clear All Items" })).getByRole("button", { name: "Clear Everything" }));
    await waitFor(async () => expect((await toast()).textContent).toMatch(text));
    expect(rowTexts().sort()).toEqual(["alpha", "beta"]);
  });

  it("bulk-deletes the selection and leaves selection mode; clears everything", async () => {
    await mount([local("a", { content: "alpha" }), local("b", { content: "beta" }), local("c", { content: "gamma" })]);
    fireEvent.click(screen.getByRole("button", { name: "Select" }));
    fireEvent.click(rowOf("alpha"));
    fireEvent.click(rowOf("gamma"));
    expect(screen.getByTestId("selection-count").textContent).toBe("2 of 3 selected");
    expect(screen.queryByTestId("item-actions")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Select All" }));
    expect(screen.getByRole("button", { name: "Deselect All" })).toBeTruthy();
    fireEvent.click(rowOf("beta"));
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    const confirm = screen.getByRole("dialog", { name: "Delete 2 Items" });
    fireEvent.click(within(confirm).getByRole("button", { name: "Delete All" }));
    expect((await toast()).textContent).toBe("Deleted 2 items");
    expect(rowTexts()).toEqual(["beta"]);
    expect(screen.getByRole("button", { name: "Select" })).toBeTruthy();
    expect(h.service.requestsTo("/api/v1/sync/clips/a", "DELETE")).toHaveLength(1);

    fireEvent.click(screen.getByRole("button", { name: "Clear All" }));
    fireEvent.click(within(screen.getByRole("dialog", { name: "Clear All Items" })).getByRole("button", { name: "Clear Everything" }));
    await waitFor(async () => expect((await toast()).textContent).toBe("All items cleared"));
    expect(screen.getByText("No clipboard items yet")).toBeTruthy();
  });

  it("an untagged text row offers every action to the keyboard without a pointer over it", async () => {
    await mount([local("a", { content: "alpha" })]);
    const bar = within(rowOf("alpha")).getByTestId("item-actions");
    const names = within(bar)
      .getAllByRole("button")
      .map((b) => b.getAttribute("aria-label"));
    expect(names).toEqual(["Copy: alpha", "Share: alpha", "Add to vault: alpha", "Pin: alpha", "Tags: alpha", "Delete: alpha"]);
    // the pin is a toggle that says its state; the others are plain buttons
    const pressed = within(bar)
      .getAllByRole("button")
      .map((b) => b.getAttribute("aria-pressed"));
    expect(pressed).toEqual([null, null, null, "false", null, null]);
    // first in the row, so Tab meets Copy before anything else of it
    expect(rowOf("alpha").querySelector("button")!.textContent).toBe("Copy");
  });

  it("Escape in a box closes the box only; outside one it leaves selection mode", async () => {
    await mount([local("a", { content: "alpha" })]);
    act_("alpha", "Tags");
    fireEvent.click(screen.getByRole("button", { name: "Select" }));
    fireEvent.keyDown(screen.getByLabelText("New tag"), { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByTestId("selection-count")).toBeTruthy();
  });

  it("Escape leaves selection mode", async () => {
    await mount([local("a", { content: "alpha" })]);
    fireEvent.click(screen.getByRole("button", { name: "Select" }));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.getByRole("button", { name: "Select" })).toBeTruthy();
    expect(screen.queryByTestId("selection-count")).toBeNull();
  });
});

describe("vault filing", () => {
  it("files synced items, refuses local-only ones, and reports success even when refused", async () => {
    const hc = historyControls(h.service);
    const v = hc.addVault(user, { id: "v1", name: "Work", emoji: "💼" });
    await mount([local("a", { content: "alpha", synced: true }), local("lo", { content: "mine", localOnly: true })]);

    act_("mine", "Add to vault");
    fireEvent.click(await screen.findByRole("button", { name: /Work/ }));
    expect((await toast()).textContent).toBe("Cannot add local items to vault");
    expect(screen.getByRole("dialog", { name: "Add to Vault" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));

    act_("alpha", "Add to vault");
    expect(screen.getByText("0 items")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Work/ }));
    await waitFor(async () => expect((await toast()).textContent).toBe("Added to vault"));
    expect((v.items as unknown[]).length).toBe(1);

    h.service.inject({ method: "POST", path: "/api/v1/sync/vaults/v1/items/a", status: 500 });
    act_("alpha", "Add to vault");
    fireEvent.click(screen.getByRole("button", { name: /Work/ }));
    await waitFor(() => expect(h.service.requestsTo("/api/v1/sync/vaults/v1/items/a", "POST")).toHaveLength(2));
    expect((await toast()).textContent).toBe("Added to vault");
  });

  it("says how to get a vault when there is none", async () => {
    await mount([local("a", { content: "alpha" })]);
    act_("alpha", "Add to vault");
    expect(screen.getByText("No vaults yet. Create one from the Vaults tab.")).toBeTruthy();
  });
});

describe("share links", () => {
  it("creates a link whose key only the fragment holds, copies it, and it opens the item", async () => {
    const item = local("a", { content: "meet at 10 by the north gate", synced: true });
    await mount([item]);
    act_(item.content, "Share");
    const dialog = screen.getByRole("dialog", { name: "Share Item" });
    expect(within(dialog).getByTestId("share-preview").textContent).toBe(item.content);
    fireEvent.click(within(dialog).getByRole("button", { name: "7d" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "5 views" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Create Link" }));
    expect(within(dialog).getByRole("button", { name: "Creating..." })).toBeTruthy();

    expect((await toast()).textContent).toBe("Share link copied!");
    const [req] = h.service.requestsTo("/api/v1/sync/share", "POST");
    expect(req.body).toMatchObject({ expires_in_seconds: 604800, max_views: 5, content_type_hint: "text" });
    expect(req.body).not.toHaveProperty("password_hash");
    expect(JSON.stringify(req.body)).not.toContain("north gate");

    const link = (within(dialog).getByLabelText("Share link") as HTMLInputElement).value;
    expect(clipboardWrites).toEqual([link]);
    const { key } = parseShareLink(link);
    const token = link.slice(0, link.indexOf("#")).split("/").pop()!;
    const stored = [...(h.service as any).shares.values()].find((s: any) => s.token === token);
    expect(JSON.stringify(stored)).not.toContain(link.slice(link.indexOf("#") + 1));
    expect(openSealedShare(stored, key).content).toBe(item.content);

    fireEvent.click(within(dialog).getByRole("button", { name: "Copy" }));
    await waitFor(async () => expect((await toast()).textContent).toBe("Link copied!"));
    fireEvent.click(within(dialog).getByRole("button", { name: "Done" }));

    // opening again starts from a clean form
    act_(item.content, "Share");
    const again = screen.getByRole("dialog", { name: "Share Item" });
    expect(within(again).getByRole("button", { name: "24h" }).getAttribute("aria-pressed")).toBe("true");
    expect(within(again).getByRole("button", { name: "Unlimited views" }).getAttribute("aria-pressed")).toBe("true");
    expect(within(again).queryByLabelText("Share link")).toBeNull();
  });

  it("keeps the link, key and all, out of the history and the sync when it comes back from the clipboard", async () => {
    h.bridge.on("start_listening", () => null);
    h.bridge.on("stop_listening", () => null);
    h.bridge.on("get_clipboard", () => "before");
    const sent = vi.fn();
    const pipeline = new CapturePipeline(sent);
    pipeline.setListening(true);
    const changed = (content: string) =>
      act(() => h.bridge.emit("clipboard-changed", { content, content_type: "text", timestamp: Date.now() }));
    // the monitor reports each write back, as it does for any other program's copy
    h.bridge.on("set_clipboard", ({ content }) => {
      clipboardWrites.push(content);
      changed(`${content}\n`);
      return null;
    });
    try {
      await mount([local("a", { content: "alpha", synced: true })]);
      await waitFor(() => {
        changed("ordinary text");
        expect(useClipboardStore.getState().items.map((it) => it.content)).toContain("ordinary text");
      });
      act_("alpha", "Share");
      const dialog = screen.getByRole("dialog", { name: "Share Item" });
      fireEvent.click(within(dialog).getByRole("button", { name: "Create Link" }));
      expect((await toast()).textContent).toBe("Share link copied!");
      fireEvent.click(within(dialog).getByRole("button", { name: "Copy" }));
      await waitFor(() => expect(clipboardWrites).toHaveLength(2));
      expect(clipboardWrites[0]).toMatch(/#[A-Za-z0-9_-]{43}$/);
      expect(clipboardWrites[1]).toBe(clipboardWrites[0]);

      changed("later text");
      expect(useClipboardStore.getState().items.map((it) => it.content)).toEqual(["later text", "ordinary text", "alpha"]);
      expect(sent.mock.calls.map(([item]) => item.content)).toEqual(["ordinary text", "later text"]);
      expect(JSON.stringify(localStorage)).not.toContain(clipboardWrites[0].slice(clipboardWrites[0].indexOf("#")));
    } finally {
      pipeline.dispose();
    }
  });

  it("does nothing for a pinned entry that is not in the local history", async () => {
    historyControls(h.service).addClips(user, [{ id: "elsewhere", content: "kept on the service" }]);
    h.service.inject({ method: "GET", path: "/api/v1/sync/clips", status: 200, body: { clips: [] } });
    await useVaultStore.getState().pinItem("elsewhere");
    await mount();
    const section = await screen.findByTestId("pinned-section");
    act_(within(section).getByText("kept on the service"), "Share");
    expect(screen.queryByTestId("share-preview")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Create Link" }));
    await act(() => new Promise((r) => setTimeout(r, 30)));
    expect(h.service.requestsTo("/api/v1/sync/share", "POST")).toHaveLength(0);
  });

  it.each([
    { name: "the service fails", reply: { status: 500 }, message: "Failed to create share link" },
    { name: "the reply names no address", reply: { status: 200, body: { id: "s1" } }, message: "Couldn't create share link" },
  ])("says so and stays on the form with its fields when $name", async ({ reply, message }) => {
    await mount([local("a", { content: "alpha" })]);
    h.service.inject({ method: "POST", path: "/api/v1/sync/share", ...reply });
    act_("alpha", "Share");
    fireEvent.change(screen.getByPlaceholderText("Set a password..."), { target: { value: " " } });
    fireEvent.click(screen.getByRole("button", { name: "Create Link" }));
    expect((await toast()).textContent).toBe(message);
    expect((screen.getByPlaceholderText("Set a password...") as HTMLInputElement).value).toBe(" ");
    expect(screen.getByRole("button", { name: "Create Link" })).toBeTruthy();
    expect(screen.queryByLabelText("Share link")).toBeNull();
    expect(h.service.requestsTo("/api/v1/sync/share", "POST")[0].body).toHaveProperty("password_hash");
    expect(clipboardWrites).toEqual([]);
  });
});

describe("saving files", () => {
  it("downloads a service file through its pre-signed address and reveals it", async () => {
    const fileId = addStoredFile(h.service, user, { filename: "notes.txt", content: "file body", contentType: "text/plain" });
    const saved: Record<string, any>[] = [];
    h.bridge.on("save_file", (args) => {
      saved.push(args);
      return "/home/u/Downloads/notes.txt";
    });
    h.bridge.on("reveal_in_file_manager", () => null);
    const ref = JSON.stringify({ ref: "nembrook-file", file_id: fileId, filename: "notes.txt", size: 9, mime_type: "text/plain" });
    await mount([local("f", { content: ref, contentType: "file", synced: true })]);
    fireEvent.click(cardButton("Save"));
    await waitFor(async () => expect((await toast()).textContent).toBe("File saved to Downloads"));
    expect(saved).toEqual([{ dataBase64: Buffer.from("file body").toString("base64"), filename: "notes.txt" }]);
    expect(h.bridge.calls.find((c) => c.cmd === "reveal_in_file_manager")!.args).toEqual({ path: "/home/u/Downloads/notes.txt" });
  });

  it.each([
    ["a host name", { sender_ip: "files.example.org" }],
    ["a path after the address", { sender_ip: "192.168.1.9/admin?x=" }],
    ["user info before the address", { sender_ip: "me@192.168.1.9" }],
    ["an address with its own port", { sender_ip: "192.168.1.9:80" }],
    ["port 0", { sender_ip: "192.168.1.9", sender_port: 0 }],
    ["port 70000", { sender_ip: "192.168.1.9", sender_port: 70000 }],
    ["a known device at a port it does not serve", { sender_ip: "192.168.1.9", sender_port: 22 }],
    ["a port as text", { sender_ip: "192.168.1.9", sender_port: "18923" }],
    ["an address that is no LAN device of the account", { sender_ip: "192.168.1.77" }],
    ["this device's own address", { sender_ip: "192.168.1.5" }],
  ])("fetches nothing from a LAN offer naming %s", async (_name, where) => {
    const content = JSON.stringify({ ref: "lan-file", item_id: "id1", file_name: "big.iso", file_size: 5, ...where });
    await mount([local("f", { content, contentType: "file", fileName: "big.iso" })]);
    fireEvent.click(cardButton("Save"));
    await waitFor(async () => expect((await toast()).textContent).toBe("File not available for download"));
    expect(h.bridge.calls.filter((c) => c.cmd === "lan_download_file")).toEqual([]);
  });

  it.each([
    [
      "a LAN offer without a port uses 18923",
      { ref: "lan-file", item_id: "id 1", sender_ip: "192.168.1.9", file_name: "big.iso", file_size: 5 },
      "big.iso saved to Downloads",
    ],
    [
      "a LAN offer at the device's own port uses it",
      { ref: "lan-file", item_id: "id 1", sender_ip: "192.168.1.9", sender_port: 18923, file_name: "big.iso", file_size: 5 },
      "big.iso saved to Downloads",
    ],
    ["a LAN offer of this device", { ref: "lan-file", item_id: "id1", file_name: "x.bin" }, "This file is on this device — use your file manager to access it"],
    ["a reference without a file id", { ref: "nembrook-file", file_id: "", filename: "y.bin" }, "File not available for download"],
  ])("%s", async (_name, content, message) => {
    h.bridge.on("lan_download_file", () => "/home/u/Downloads/big.iso");
    h.bridge.on("reveal_in_file_manager", () => null);
    await mount([local("f", { content: JSON.stringify(content), contentType: "file", fileName: "big.iso" })]);
    fireEvent.click(cardButton("Save"));
    await waitFor(async () => expect((await toast()).textContent).toBe(message));
    const lan = h.bridge.calls.find((c) => c.cmd === "lan_download_file");
    const port = (content as { sender_port?: number }).sender_port ?? 18923;
    if (message.startsWith("big.iso")) expect(lan!.args).toEqual({ url: `http://192.168.1.9:${port}/file?id=id%201`, fileName: "big.iso", size: 5 });
    else expect(lan).toBeUndefined();
  });

  it("saves an image data URL under a time-stamped name with its extension", async () => {
    h.bridge.on("save_file", () => "/d/img.jpg");
    h.bridge.on("reveal_in_file_manager", () => null);
    await mount([local("i", { content: "data:image/jpeg;base64,/9j/AAAA", contentType: "image" })]);
    const row = screen.getByAltText("Clipboard image").closest<HTMLElement>("[data-testid=history-item]")!;
    fireEvent.mouseEnter(row);
    const before = Date.now();
    fireEvent.click(within(row).getByRole("button", { name: /^Save: / }));
    await waitFor(async () => expect((await toast()).textContent).toBe("Image saved to Downloads"));
    const args = h.bridge.calls.find((c) => c.cmd === "save_file")!.args;
    expect(args.dataBase64).toBe("/9j/AAAA");
    const [, ms] = /^clipboard-image-(\d+)\.jpg$/.exec(args.filename)!;
    expect(Number(ms)).toBeGreaterThanOrEqual(before);
  });
});

describe("a saved file whose file manager cannot be opened", () => {
  const noFileManager = (saved: string) => `${saved}. No file manager could be opened to show it.`;

  it.each(["lan", "service", "image"] as const)("is told as saved (%s), and nothing is fetched again or opened", async (road) => {
    const fileId = addStoredFile(h.service, user, { filename: "big.iso", content: "file body", contentType: "application/x-iso9660-image" });
    h.bridge.on("lan_download_file", () => "/home/u/Downloads/big.iso");
    h.bridge.on("save_file", () => "/home/u/Downloads/saved.bin");
    h.bridge.on("reveal_in_file_manager", () => {
      throw new Error("Failed to open file manager: No such file or directory (os error 2)");
    });
    const opened: unknown[] = [];
    h.bridge.on("plugin:shell|open", (args) => (opened.push(args), null));
    const content = {
      lan: JSON.stringify({ ref: "lan-file", item_id: "id1", sender_ip: "192.168.1.9", file_name: "big.iso", file_size: 9, file_id: fileId }),
      service: JSON.stringify({ ref: "nembrook-file", file_id: fileId, filename: "big.iso", size: 9, mime_type: "text/plain" }),
      image: "data:image/png;base64,iVBORw0KGgo=",
    }[road];
    const told = { lan: "big.iso saved to Downloads", service: "File saved to Downloads", image: "Image saved to Downloads" }[road];
    await mount([local("f", { content, contentType: road === "image" ? "image" : "file", fileName: "big.iso", synced: true })]);
    if (road === "image") {
      const row = screen.getByAltText("Clipboard image").closest<HTMLElement>("[data-testid=history-item]")!;
      fireEvent.mouseEnter(row);
      fireEvent.click(within(row).getByRole("button", { name: /^Save: / }));
    } else {
      fireEvent.click(cardButton("Save"));
    }
    await waitFor(async () => expect((await toast()).textContent).toBe(noFileManager(told)));
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.getByTestId("toast").textContent).toBe(noFileManager(told));
    expect(opened).toEqual([]);
    const saves = h.bridge.calls.filter((c) => c.cmd === "save_file" || c.cmd === "lan_download_file");
    expect(saves).toHaveLength(1);
    if (road === "lan") expect(h.service.requestsTo(`/api/v1/files/${fileId}/download-url`, "GET")).toEqual([]);
  });
});

describe("failed uploads", () => {
  const tempDir = useTempDir();
  const failedFile = (id: string, p: string, over: Partial<ClipboardItem> = {}) =>
    local(id, { content: p, contentType: "file", preview: "[File: report.pdf]", fileName: "report.pdf", fileSize: 6, localOnly: true, uploadPath: p, ...over });

  it("shows the failure with a Retry that uploads the file again", async () => {
    installFileCommands(h.bridge);
    const p = writeFile(tempDir(), "report.pdf", "%PDF-1");
    await mount([failedFile("up", p, { uploadFailed: true })]);
    const row = rowOf(screen.getByText("Upload failed"));
    expect(within(row).queryByText("Uploading...")).toBeNull();
    expect(within(row).queryByText("Pending")).toBeNull();
    expect(within(row).getByText("Failed")).toBeTruthy();

    fireEvent.click(within(row).getByRole("button", { name: "Retry" }));
    await eventually(() => expect(useClipboardStore.getState().items[0]).toMatchObject({ synced: true, localOnly: false }));
    const done = useClipboardStore.getState().items[0];
    expect(done.uploadFailed).toBeUndefined();
    expect(fileRecord(h.service, done.fileId!)?.confirmed).toBe(true);
    expect(h.service.requestsTo("/api/v1/files/request-upload").map((r) => r.body)).toEqual([
      { filename: "report.pdf", size: 6, content_type: "application/pdf" },
    ]);
    expect(screen.queryByText("Upload failed")).toBeNull();
    expect(screen.getByText("Synced")).toBeTruthy();
  });

  it("shows an upload that a restart cut off as failed, not as running", async () => {
    const p = writeFile(tempDir(), "report.pdf", "%PDF-1");
    useClipboardStore.setState({ items: [failedFile("cut", p, { uploadProgress: 20 })] });
    await useClipboardStore.persist.rehydrate();
    expect(useClipboardStore.getState().items[0]).toMatchObject({ id: "cut", uploadFailed: true, synced: false });
    expect(useClipboardStore.getState().items[0].uploadProgress).toBeUndefined();

    await mount(useClipboardStore.getState().items);
    expect(screen.getByText("Upload failed")).toBeTruthy();
    expect(screen.queryByText("Uploading...")).toBeNull();
    expect(screen.getByRole("button", { name: "Retry" })).toBeTruthy();
  });
});
