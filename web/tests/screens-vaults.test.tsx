import "../src/shell/i18n";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { addStoredFile } from "../../tests/fake-service/files-routes.mjs";
import type { FakeUser } from "../../tests/fake-service/server.mjs";
import { vaultControls } from "../../tests/fake-service/vault-routes.mjs";
import { VaultDetailScreen, VaultListScreen } from "../src/screens/vaults";
import { useClipboardStore, type ClipboardItem } from "../src/stores/clipboard";
import { initialVaultState, useVaultStore } from "../src/stores/vaults";
import { settleRequestsBetweenTests } from "./screens-support";
import { onRightToLeftPage, ownDirection } from "./support/direction";
import { signIn, useFakeService } from "./support/service";

const h = useFakeService();
const VAULTS = "/api/v1/sync/vaults";
let user: FakeUser;

function historyItem(id: string, fields: Partial<ClipboardItem> = {}): ClipboardItem {
  const content = fields.content ?? `text of ${id}`;
  return {
    id,
    contentType: "text",
    content,
    preview: content.slice(0, 280),
    synced: true,
    pinned: false,
    createdAt: "2025-03-04T15:07:00.000Z",
    tags: [],
    ...fields,
  };
}

const addVault = (v: Record<string, unknown>) => vaultControls(h.service).addVault(user, v);
const entry = (clipId: string, extra: Record<string, unknown> = {}) => ({
  id: `e-${clipId}`,
  vault_id: "v",
  clip_id: clipId,
  added_at: "2025-03-04T15:07:00.000Z",
  ...extra,
});

beforeEach(() => {
  useVaultStore.setState(initialVaultState());
  useClipboardStore.setState({ items: [] });
  user = h.service.addUser({ email: "v@example.com" });
  signIn(h, h.service.issueTokens(user));
});
settleRequestsBetweenTests(h);
afterEach(() => vi.restoreAllMocks());

const button = (name: string | RegExp) => screen.getByRole("button", { name });
const cards = () => screen.queryAllByTestId("vault-card");

async function mountDetail(vault: Record<string, unknown>, history: ClipboardItem[] = [], onBack = vi.fn()) {
  addVault({ id: "v", name: "Stuff", ...vault });
  useClipboardStore.setState({ items: history });
  await useVaultStore.getState().fetchVaults();
  render(<VaultDetailScreen vaultId="v" onBack={onBack} />);
  await waitFor(() => expect(h.service.requestsTo(`${VAULTS}/v/items`)[0]?.status).toBeDefined());
  await waitFor(() => expect(useVaultStore.getState().isLoading).toBe(false));
  return onBack;
}
const items = () => screen.queryAllByTestId("vault-item");

describe("VaultListScreen", () => {
  async function mountList(onOpen = vi.fn()) {
    render(<VaultListScreen onNavigateToDetail={onOpen} />);
    await waitFor(() => expect(h.service.requestsTo(VAULTS, "GET")[0]?.status).toBeDefined());
    return onOpen;
  }

  it("shows the empty state and the count line", async () => {
    await mountList();
    expect(screen.getByText("0 vaults · Organize your clipboard")).toBeTruthy();
    await screen.findByText("No vaults yet");
    expect(screen.getByText("Create a vault to organize your clipboard items into secure collections.")).toBeTruthy();
    fireEvent.click(button("Create Your First Vault"));
    expect(screen.getByRole("dialog", { name: "Create Vault" })).toBeTruthy();
  });

  it("shows a spinner while the first list loads", async () => {
    const rule = h.service.inject({ method: "GET", path: VAULTS, hold: true });
    render(<VaultListScreen onNavigateToDetail={() => {}} />);
    await screen.findByText("Loading vaults...");
    rule.release();
    await screen.findByText("No vaults yet");
  });

  it("draws each vault: default look, padlock for locked ones, item counts, service order", async () => {
    addVault({ id: "plain", name: "Plain", items: [entry("a")] });
    addVault({ id: "keys", name: "Keys", emoji: "🔑", color: "#ef4444", description: "Deploy keys", items: [entry("a"), entry("b")] });
    const onOpen = await mountList();
    await waitFor(() => expect(cards()).toHaveLength(2));
    expect(screen.getByText("2 vaults · Organize your clipboard")).toBeTruthy();

    const [plain, keys] = cards();
    expect(within(plain).getByText("Plain")).toBeTruthy();
    expect(within(plain).getByTestId("vault-emoji").textContent).toBe("📋");
    expect(within(plain).getByTestId("vault-strip").style.background).toBe("rgb(99, 102, 241)");
    expect(within(plain).getByTestId("vault-items").textContent).toBe("1 item");
    expect(within(plain).queryByTestId("vault-lock")).toBeNull();

    expect(within(keys).getByTestId("vault-strip").style.background).toBe("rgb(239, 68, 68)");
    expect(within(keys).getByTestId("vault-lock")).toBeTruthy();
    expect(within(keys).getByText("Deploy keys")).toBeTruthy();
    expect(within(keys).getByTestId("vault-items").textContent).toBe("2 items");

    fireEvent.click(within(keys).getByRole("button", { name: "Delete vault Keys" }));
    expect(onOpen).not.toHaveBeenCalled();
    expect(screen.getByText("Are you sure you want to delete this vault? All items in the vault will be unlinked.")).toBeTruthy();
    fireEvent.click(button("Cancel"));

    fireEvent.click(within(keys).getByRole("button", { name: "Open vault Keys" }));
    expect(onOpen).toHaveBeenCalledWith("keys");
  });

  it("draws a colour that is not a plain hex colour as the default one", async () => {
    addVault({ id: "odd", name: "Odd", color: "url(http://127.0.0.1:9/track.png)" });
    await mountList();
    await waitFor(() => expect(cards()).toHaveLength(1));
    expect(screen.getByTestId("vault-strip").style.background).toBe("rgb(99, 102, 241)");
  });

  it("creates a vault from the trimmed form and resets the form afterwards", async () => {
    await mountList();
    fireEvent.click(button("Create Vault"));
    const dialog = screen.getByRole("dialog", { name: "Create Vault" });
    const create = within(dialog).getByRole("button", { name: "Create" }) as HTMLButtonElement;
    const name = within(dialog).getByPlaceholderText("My vault") as HTMLInputElement;
    expect(document.activeElement).toBe(name);
    expect(within(dialog).getAllByRole("button", { name: /^Icon / })).toHaveLength(24);
    expect(within(dialog).getAllByRole("button", { name: /^Color: / })).toHaveLength(12);

    fireEvent.change(name, { target: { value: "   " } });
    expect(create.disabled).toBe(true);
    fireEvent.change(name, { target: { value: "  Work  " } });
    fireEvent.change(within(dialog).getByPlaceholderText("Optional description..."), { target: { value: "   " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Icon 🚀" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Color: green" }));
    fireEvent.click(create);

    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(h.service.requestsTo(VAULTS, "POST")[0].body).toEqual({ name: "Work", emoji: "🚀", color: "#22c55e" });
    await waitFor(() => expect(cards()).toHaveLength(1));
    expect(within(cards()[0]).getByTestId("vault-emoji").textContent).toBe("🚀");

    fireEvent.click(button("Create Vault"));
    expect((screen.getByPlaceholderText("My vault") as HTMLInputElement).value).toBe("");
    expect(screen.getByRole("button", { name: "Icon 📋" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("keeps the dialog and its form when the service refuses the creation and says so; resets on cancel", async () => {
    await mountList();
    h.service.inject({ method: "POST", path: VAULTS, status: 500, body: { message: "Too many vaults" } });
    fireEvent.click(button("Create Vault"));
    fireEvent.change(screen.getByPlaceholderText("My vault"), { target: { value: "Doomed" } });
    fireEvent.click(button("Create"));
    expect((await screen.findByTestId("toast")).textContent).toBe("Couldn't create the vault: Too many vaults");
    expect((screen.getByPlaceholderText("My vault") as HTMLInputElement).value).toBe("Doomed");
    expect(cards()).toHaveLength(0);
    fireEvent.click(screen.getByTestId("modal-backdrop"));

    fireEvent.click(button("Create Vault"));
    fireEvent.change(screen.getByPlaceholderText("My vault"), { target: { value: "Draft" } });
    fireEvent.click(screen.getByTestId("modal-backdrop"));
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(button("Create Vault"));
    expect((screen.getByPlaceholderText("My vault") as HTMLInputElement).value).toBe("");
  });

  it("deletes a vault only when the service agrees, and says so when it refused", async () => {
    addVault({ id: "a", name: "Alpha" });
    await mountList();
    await waitFor(() => expect(cards()).toHaveLength(1));

    h.service.inject({ method: "DELETE", path: `${VAULTS}/a`, status: 500, body: { message: "Vault is locked" } });
    fireEvent.click(button("Delete vault Alpha"));
    fireEvent.click(button("Delete"));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(cards()).toHaveLength(1);
    expect((await screen.findByTestId("toast")).textContent).toBe("Couldn't delete the vault: Vault is locked");

    fireEvent.click(button("Delete vault Alpha"));
    fireEvent.click(button("Delete"));
    await waitFor(() => expect(cards()).toHaveLength(0));
    expect(screen.getByText("No vaults yet")).toBeTruthy();
  });
});

describe("VaultDetailScreen", () => {
  it("says so when the vault is unknown", () => {
    const onBack = vi.fn();
    render(<VaultDetailScreen vaultId="gone" onBack={onBack} />);
    expect(screen.getByText("Vault not found")).toBeTruthy();
    fireEvent.click(button("Go back"));
    expect(onBack).toHaveBeenCalled();
  });

  it("shows the empty vault and the header", async () => {
    const onBack = await mountDetail({ description: "Things", emoji: "🔑" });
    expect(screen.getByRole("heading", { name: "Stuff" })).toBeTruthy();
    expect(screen.getByText("Things")).toBeTruthy();
    expect(screen.getByText("No items in this vault")).toBeTruthy();
    expect(screen.getByText("Add clipboard items to organize them here")).toBeTruthy();
    fireEvent.click(button("Add from Clipboard"));
    expect(screen.getByText("No clipboard items available")).toBeTruthy();
    fireEvent.click(button("Close"));
    fireEvent.click(button("Back to vaults"));
    expect(onBack).toHaveBeenCalled();
  });

  it("draws each kind of content", async () => {
    const long = "y".repeat(301);
    const pdf = JSON.stringify({ ref: "nembrook-file", file_id: "f-pdf", filename: "report.pdf", size: 1536, mime_type: "application/pdf" });
    const zip = JSON.stringify({ ref: "nembrook-file", file_id: "f-zip", size: 0, mime_type: "application/zip" });
    const imageId = addStoredFile(h.service, user, { filename: "pic.png", content: "png", contentType: "image/png" });
    const cloudImage = JSON.stringify({ ref: "nembrook-file", file_id: imageId, filename: "pic.png", size: 2048, mime_type: "image/png" });
    await mountDetail({
      items: [
        entry("t", { clip: { content: long } }),
        entry("l", { clip: { content: "  https://example.com/a?b=1  " } }),
        entry("c", { clip: { content: "const x = 1;", content_type: "code" } }),
        entry("p", { clip: { content: pdf, content_type: "file" } }),
        entry("z", { clip: { content: zip, content_type: "file" } }),
        entry("i", { clip: { content: cloudImage, content_type: "image" } }),
        entry("d", { clip: { content: "data:image/png;base64,AAAA", content_type: "image" } }),
      ],
    });
    expect(items()).toHaveLength(7);
    const [text, link, code, pdfCard, zipCard, imageCard, dataCard] = items();

    expect(within(text).getByTestId("item-text").textContent).toBe("y".repeat(300) + "...");
    const a = within(link).getByRole("link") as HTMLAnchorElement;
    expect([a.textContent, a.getAttribute("href"), a.target]).toEqual(["https://example.com/a?b=1", "https://example.com/a?b=1", "_blank"]);
    expect(code.querySelector("pre")!.textContent).toBe("const x = 1;");

    expect(within(pdfCard).getByTestId("file-icon").textContent).toBe("📄");
    expect(within(pdfCard).getByText("report.pdf")).toBeTruthy();
    expect(within(pdfCard).getByTestId("file-details").textContent).toBe("1.5 KB · PDF");
    expect(within(zipCard).getByTestId("file-icon").textContent).toBe("📦");
    expect(within(zipCard).getByText("Unknown file")).toBeTruthy();
    expect(within(zipCard).getByTestId("file-details").textContent).toBe("ZIP");

    // the service's pre-signed address replaces the placeholder
    await waitFor(() => expect(within(imageCard).getByRole("img", { name: "pic.png" }).getAttribute("src")).toContain(`/__download/${imageId}`));
    expect(within(imageCard).getByText("2.0 KB")).toBeTruthy();
    expect(within(dataCard).getByRole("img").getAttribute("src")).toBe("data:image/png;base64,AAAA");

    // files are saved, not copied
    for (const card of [pdfCard, imageCard, dataCard]) {
      expect(within(card).queryByRole("button", { name: /^Copy: / })).toBeNull();
      expect(within(card).getByRole("button", { name: /^Save: / })).toBeTruthy();
    }
    expect(within(text).queryByRole("button", { name: /^Save: / })).toBeNull();

    // each card's actions name its own item: the first line cut short, or the file's name
    expect(within(text).getByRole("button", { name: `Remove from vault: ${"y".repeat(40)}...` })).toBeTruthy();
    expect(within(link).getByRole("button", { name: "Pin item: https://example.com/a?b=1" })).toBeTruthy();
    expect(within(pdfCard).getByRole("button", { name: "Save: report.pdf" })).toBeTruthy();
    expect(within(code).getByRole("button", { name: "Copy: const x = 1;" }).title).toBe("Copy");
  });

  it("counts tags into chips and filters by them", async () => {
    await mountDetail({
      items: [
        entry("a", { clip: { content: "first", tags: ["red"] } }),
        entry("b", { clip: { content: "second", tags: ["blue", "red"] } }),
        entry("c", { clip: { content: "third", tags: ["blue"] } }),
        entry("d", { clip: { content: "fourth", tags: ["green", "green"] } }),
      ],
    });
    const chips = within(screen.getByTestId("tag-bar")).getAllByRole("button").map((b) => b.textContent);
    expect(chips).toEqual(["#red(2)", "#blue(2)", "#green(1)"]);

    fireEvent.click(button("#blue(2)"));
    expect(items().map((i) => within(i).getByTestId("item-text").textContent)).toEqual(["second", "third"]);
    expect(button("#blue(2)").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(button("#blue(2)"));
    expect(items()).toHaveLength(4);
    fireEvent.click(button("#green(1)"));
    expect(items()).toHaveLength(1);
    fireEvent.click(button("Clear"));
    expect(items()).toHaveLength(4);
  });

  it("copies and shares through the clipboard command, with a toast for either outcome", async () => {
    await mountDetail({ items: [entry("a", { clip: { content: "hello" } })] });
    const writes: string[] = [];
    h.bridge.on("set_clipboard", ({ content }) => void writes.push(content));
    fireEvent.click(button(/^Copy: /));
    await screen.findByText("Copied to clipboard");
    fireEvent.click(button(/^Share: /));
    await screen.findByText("Content copied for sharing");
    expect(writes).toEqual(["hello", "hello"]);
    expect(screen.getAllByTestId("toast")).toHaveLength(1);

    h.bridge.on("set_clipboard", () => {
      throw "xclip failed";
    });
    fireEvent.click(button(/^Copy: /));
    await screen.findByText("Failed to copy");
    fireEvent.click(button(/^Share: /));
    await screen.findByText("Failed to share");
  });

  it("saves image data under a timestamped name and reveals it", async () => {
    await mountDetail({ items: [entry("i", { clip: { content: "data:image/jpeg;base64,QUJD", content_type: "image" } })] });
    h.bridge.on("save_file", ({ filename }) => `/home/u/Downloads/${filename}`);
    h.bridge.on("reveal_in_file_manager", () => null);
    const before = Date.now();
    fireEvent.click(button(/^Save: /));
    await screen.findByText("Image saved to Downloads");
    const save = h.bridge.calls.find((c) => c.cmd === "save_file")!;
    expect(save.args.dataBase64).toBe("QUJD");
    const m = /^clipboard-image-(\d+)\.jpg$/.exec(save.args.filename);
    expect(m).not.toBeNull();
    expect(Number(m![1])).toBeGreaterThanOrEqual(before);
    expect(Number(m![1])).toBeLessThanOrEqual(Date.now());
    expect(h.bridge.calls.find((c) => c.cmd === "reveal_in_file_manager")!.args).toEqual({ path: `/home/u/Downloads/${save.args.filename}` });

    h.bridge.on("save_file", () => {
      throw "Failed to write file: disk full";
    });
    fireEvent.click(button(/^Save: /));
    await screen.findByText("Failed to save image");
  });

  it("downloads a service file through its pre-signed address and saves it", async () => {
    const id = addStoredFile(h.service, user, { filename: "notes.txt", content: "file body" });
    const ref = JSON.stringify({ ref: "nembrook-file", file_id: id, filename: "notes.txt", size: 9, mime_type: "text/plain" });
    await mountDetail({ items: [entry("f", { clip: { content: ref, content_type: "file" } })] });
    h.bridge.on("save_file", () => "/dl/notes.txt");
    h.bridge.on("reveal_in_file_manager", () => null);
    fireEvent.click(button(/^Save: /));
    await screen.findByText("File saved to Downloads");
    expect(h.bridge.calls.find((c) => c.cmd === "save_file")!.args).toEqual({
      dataBase64: Buffer.from("file body").toString("base64"),
      filename: "notes.txt",
    });

    // a download that fails is not saved
    h.service.inject({ path: new RegExp(`^/__download/${id}$`), status: 404, body: {} });
    fireEvent.click(button(/^Save: /));
    await screen.findByText("Failed to save file");
    expect(h.bridge.calls.filter((c) => c.cmd === "save_file")).toHaveLength(1);
  });

  it.each([
    { name: "accepted", reply: {}, told: "Item pinned", pinned: 1 },
    { name: "refused with a reason", reply: { status: 403, body: { error: { message: "Pin limit reached" } } }, told: "Pin limit reached", pinned: 0 },
    { name: "refused without one", reply: { status: 500, body: {} }, told: "Internal Server Error", pinned: 0 },
  ])("tells of a pin once the service has $name", async ({ reply, told, pinned }) => {
    await mountDetail({ items: [entry("a", { clip: { content: "pin me" } })] });
    const rule = h.service.inject({ method: "POST", path: "/api/v1/sync/clips/a/pin", ...reply, hold: true });
    fireEvent.click(button(/^Pin item: /));
    await waitFor(() => expect(rule.hits).toBe(1));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(screen.queryByText("Item pinned")).toBeNull();
    rule.release();
    expect(await screen.findByText(told)).toBeTruthy();
    await waitFor(() => expect(useVaultStore.getState().pinnedItems).toHaveLength(pinned));
  });

  it("adds a tag as typed with Enter or Add; Escape and blanks send nothing", async () => {
    await mountDetail({ items: [entry("a", { clip: { content: "tag me" } })] });
    const tagPosts = () => h.service.requestsTo("/api/v1/sync/clips/a/tags", "POST");

    fireEvent.click(button("+ Tag"));
    let field = screen.getByPlaceholderText("Add tag...");
    fireEvent.keyDown(field, { key: "Escape" });
    expect(screen.queryByPlaceholderText("Add tag...")).toBeNull();

    fireEvent.click(button(/^Tag item: /));
    field = screen.getByPlaceholderText("Add tag...");
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.click(button("Add"));
    expect(screen.getByPlaceholderText("Add tag...")).toBeTruthy();

    fireEvent.change(field, { target: { value: "  Work Stuff " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(screen.queryByPlaceholderText("Add tag...")).toBeNull();
    await waitFor(() => expect(tagPosts().map((r) => r.body)).toEqual([{ tag: "Work Stuff" }]));
    // the chips wait for the next load
    expect(screen.queryByText("#Work Stuff")).toBeNull();
  });

  it("removes an item only when the service agrees; the last one leaves a count of 0", async () => {
    await mountDetail({ items: [entry("a", { clip: { content: "only one" } })] });
    h.service.inject({ method: "DELETE", path: `${VAULTS}/v/items/a`, status: 500, body: {} });
    fireEvent.click(button(/^Remove from vault: /));
    expect(screen.getByText("Remove this item from the vault? The original clipboard item will not be deleted.")).toBeTruthy();
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(items()).toHaveLength(1);
    expect((await screen.findByTestId("toast")).textContent).toBe("Couldn't remove the item: Internal Server Error");

    fireEvent.click(button(/^Remove from vault: /));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Remove" }));
    await screen.findByText("No items in this vault");
    expect(useVaultStore.getState().vaults[0].itemCount).toBe(0);

    // the list shows the count the store holds when the service cannot be asked
    h.service.inject({ method: "GET", path: VAULTS, status: 500, body: {} });
    render(<VaultListScreen onNavigateToDetail={() => {}} />);
    await waitFor(() => expect(h.service.requestsTo(VAULTS, "GET").at(-1)?.status).toBe(500));
    expect(screen.getByTestId("vault-items").textContent).toBe("0 items");
  });

  it("adds from the history, marking what is already in the vault", async () => {
    const history = Array.from({ length: 55 }, (_, i) => historyItem(`h${i}`));
    history[1] = historyItem("h1", { content: "z".repeat(120), contentType: "code" });
    await mountDetail({ items: [entry("h0")] }, history);

    fireEvent.click(button("Add Item"));
    const dialog = screen.getByRole("dialog", { name: "Add from Clipboard" });
    const rows = within(dialog).getAllByTestId("add-candidate") as HTMLButtonElement[];
    expect(rows).toHaveLength(50);
    expect(rows[0].disabled).toBe(true);
    expect(rows[0].textContent).toContain("text - Already added");
    expect(rows[1].textContent).toBe("z".repeat(100) + "..." + "code");

    fireEvent.click(rows[1]);
    await waitFor(() => expect(items()).toHaveLength(2));
    expect(h.service.requestsTo(`${VAULTS}/v/items/h1`, "POST")).toHaveLength(1);
    expect(screen.getByRole("dialog", { name: "Add from Clipboard" })).toBeTruthy();
    await waitFor(() => expect((within(dialog).getAllByTestId("add-candidate")[1] as HTMLButtonElement).disabled).toBe(true));
    expect(useVaultStore.getState().vaults[0].itemCount).toBe(2);
  });

  it("edits the vault; an emoji the dialog does not offer is kept, a cleared description is cleared", async () => {
    await mountDetail({ emoji: "🚀", color: "#ec4899", description: "Old words" });
    fireEvent.click(button("Edit vault"));
    const dialog = screen.getByRole("dialog", { name: "Edit Vault" });
    expect(within(dialog).getAllByRole("button", { name: /^Icon / })).toHaveLength(16);
    expect(within(dialog).queryByRole("button", { name: "Icon 🚀" })).toBeNull();
    const name = within(dialog).getByPlaceholderText("My vault") as HTMLInputElement;
    expect(name.value).toBe("Stuff");
    expect(within(dialog).getByRole("button", { name: "Color: pink" }).getAttribute("aria-pressed")).toBe("true");

    fireEvent.change(name, { target: { value: " " } });
    expect((within(dialog).getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(name, { target: { value: " Rockets " } });
    fireEvent.change(within(dialog).getByPlaceholderText("Optional description..."), { target: { value: "  " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));

    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(h.service.requestsTo(`${VAULTS}/v`, "PUT")[0].body).toEqual({ name: "Rockets", emoji: "🚀", color: "#ec4899", description: "" });
    await screen.findByRole("heading", { name: "Rockets" });
    expect(screen.queryByText("Old words")).toBeNull();

    // refused: the box and its text stay, and the toast says why
    h.service.inject({ method: "PUT", path: `${VAULTS}/v`, status: 403, body: { message: "Read-only vault" } });
    fireEvent.click(button("Edit vault"));
    fireEvent.change(screen.getByPlaceholderText("My vault"), { target: { value: "Planets" } });
    fireEvent.click(within(screen.getByRole("dialog", { name: "Edit Vault" })).getByRole("button", { name: "Save" }));
    expect((await screen.findByTestId("toast")).textContent).toBe("Couldn't save the vault: Read-only vault");
    expect((screen.getByPlaceholderText("My vault") as HTMLInputElement).value).toBe("Planets");
    expect(screen.getByRole("heading", { name: "Rockets" })).toBeTruthy();
  });

  it("shows the toast for 2.5 seconds", async () => {
    await mountDetail({ items: [entry("a", { clip: { content: "x" } })] });
    h.bridge.on("set_clipboard", () => null);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      fireEvent.click(button(/^Copy: /));
      await act(async () => {
        await Promise.resolve();
        await Promise.resolve();
      });
      expect(screen.getByText("Copied to clipboard")).toBeTruthy();
      act(() => vi.advanceTimersByTime(2499));
      expect(screen.queryByText("Copied to clipboard")).toBeTruthy();
      act(() => vi.advanceTimersByTime(1));
      expect(screen.queryByText("Copied to clipboard")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("vault screens on a right-to-left page", () => {
  onRightToLeftPage();

  // User content takes its own direction, fixed English texts with figures keep their order,
  // code always runs left to right: each is checked where the screen draws it.
  const directions = (cases: [string, HTMLElement][]) => cases.map(([what, el]) => [what, ownDirection(el)]);

  it("the list: names, descriptions, item counts and dates", async () => {
    addVault({
      id: "k",
      name: "مفاتيح Keys",
      description: "Deploy مفاتيح v2",
      created_at: "2025-03-04T15:07:00.000Z",
      items: ["a", "b", "c", "d"].map((id) => entry(id)),
    });
    render(<VaultListScreen onNavigateToDetail={() => {}} />);
    await waitFor(() => expect(cards()).toHaveLength(1));
    const card = cards()[0];
    expect(
      directions([
        ["count line", screen.getByText("1 vault · Organize your clipboard")],
        ["name", within(card).getByText("مفاتيح Keys")],
        ["description", within(card).getByText("Deploy مفاتيح v2")],
        ["item count", within(card).getByText("4 items")],
        ["date", within(card).getByText(/2025/)],
      ]),
    ).toEqual([
      ["count line", "auto"],
      ["name", "auto"],
      ["description", "auto"],
      ["item count", "auto"],
      ["date", "auto"],
    ]);
  });

  it("the detail: header, tags, notes, each kind of content and its figures", async () => {
    const pdf = JSON.stringify({ ref: "nembrook-file", file_id: "f", filename: "تقرير 3.pdf", size: 1536, mime_type: "application/pdf" });
    await mountDetail({
      name: "عمل Work",
      description: "Notes عن v2",
      items: [
        entry("t", { note: "راجع this", clip: { content: "مرحبا world 42", tags: ["عمل"] } }),
        entry("c", { clip: { content: "const total = sum(a, b);", content_type: "code" } }),
        entry("l", { clip: { content: "https://example.com/ar?q=1" } }),
        entry("p", { clip: { content: pdf, content_type: "file" } }),
      ],
    });
    const [text, code, link, file] = items();
    const tagBar = screen.getByTestId("tag-bar");
    expect(
      directions([
        ["vault name", within(screen.getByRole("heading", { level: 1 })).getByText("عمل Work")],
        ["vault description", screen.getByText("Notes عن v2")],
        ["tag bar label", within(tagBar).getByText("Tags:")],
        ["tag chip", within(tagBar).getByText("#عمل")],
        ["item tag", within(text).getByTestId("item-tag")],
        ["note", within(text).getByText("راجع this")],
        ["text", within(text).getByTestId("item-text")],
        ["date", within(text).getByText(/2025/)],
        ["code", within(code).getByText("const total = sum(a, b);")],
        ["link", within(link).getByRole("link")],
        ["file name", within(file).getByText("تقرير 3.pdf")],
        ["file details", within(file).getByTestId("file-details")],
      ]),
    ).toEqual([
      ["vault name", "auto"],
      ["vault description", "auto"],
      ["tag bar label", "auto"],
      ["tag chip", "auto"],
      ["item tag", "auto"],
      ["note", "auto"],
      ["text", "auto"],
      ["date", "auto"],
      ["code", "ltr"],
      ["link", "auto"],
      ["file name", "auto"],
      ["file details", "auto"],
    ]);

    // A filtered-out tag named in the empty state stays apart from the English around it.
    fireEvent.click(within(tagBar).getByRole("button", { name: "#عمل(1)" }));
    act(() => useVaultStore.setState({ currentVaultItems: [] }));
    const empty = await screen.findByRole("heading", { name: 'No items tagged "عمل"' });
    expect([ownDirection(empty), ownDirection(within(empty).getByText("عمل"))]).toEqual(["auto", "auto"]);
  });

  it("typed names, descriptions, tags and history previews take their own direction", async () => {
    await mountDetail({ items: [entry("t", { clip: { content: "first" } })] }, [historyItem("h1", { content: "نص من history" })]);
    fireEvent.click(within(items()[0]).getByRole("button", { name: /^Tag item: / }));
    const tagInput = screen.getByRole("textbox", { name: "Add tag" });
    fireEvent.click(button("Add Item"));
    const preview = within(screen.getByRole("dialog", { name: "Add from Clipboard" })).getByText("نص من history");
    fireEvent.click(button("Close"));
    fireEvent.click(button("Edit vault"));
    const dialog = screen.getByRole("dialog", { name: "Edit Vault" });
    expect(
      directions([
        ["tag input", tagInput],
        ["history preview", preview],
        ["name field", within(dialog).getByRole("textbox", { name: "Name" })],
        ["description field", within(dialog).getByRole("textbox", { name: "Description" })],
      ]),
    ).toEqual([
      ["tag input", "auto"],
      ["history preview", "auto"],
      ["name field", "auto"],
      ["description field", "auto"],
    ]);
  });
});
