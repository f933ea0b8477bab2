import "../src/shell/i18n";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { StorageScreen, cloudFileItems, storageSizeText } from "../src/screens/storage";
import { cloudFileRefText, lanFileRefText, useClipboardStore, type ClipboardItem } from "../src/stores/clipboard";
import { DEFAULT_SETTINGS, useSettingsStore } from "../src/stores/settings";
import { CLOUD_STORAGE_LIMIT, initialStorageState, useStorageStore } from "../src/stores/storage";
import { settleRequestsBetweenTests } from "./screens-support";
import { onRightToLeftPage, ownDirection } from "./support/direction";
import { signIn, useFakeService } from "./support/service";

const h = useFakeService();
const USAGE = "/api/v1/files/storage-usage";
const GB = 1073741824;
let userId = "";
const files = () => (h.service as unknown as { files: Map<string, Record<string, unknown>> }).files;

function item(id: string, fields: Partial<ClipboardItem>): ClipboardItem {
  return {
    id,
    contentType: "file",
    content: "",
    preview: "",
    synced: true,
    pinned: false,
    createdAt: "2025-03-05T10:00:00.000Z",
    ...fields,
  };
}

function storeFile(id: string, size: number) {
  files().set(id, { id, user_id: userId, filename: id, size, confirmed: true });
}

beforeEach(() => {
  useStorageStore.setState(initialStorageState());
  useClipboardStore.setState({ items: [] });
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  const u = h.service.addUser({ email: "ada@example.com" });
  userId = u.id;
  signIn(h, h.service.issueTokens(u));
});
settleRequestsBetweenTests(h);

const deletes = () => h.service.requests.filter((r) => r.method === "DELETE").map((r) => r.path);

describe("useStorageStore", () => {
  const store = () => useStorageStore.getState();

  it("reads the usage, defaulting missing figures to 0, and keeps it when a fetch fails", async () => {
    storeFile("f1", 1500);
    storeFile("f2", 500);
    await store().fetchStorageUsage();
    expect(store().storageUsage).toEqual({ usedBytes: 2000, fileCount: 2 });

    h.service.inject({ method: "GET", path: USAGE, status: 200, body: { used_bytes: 7 } });
    await store().fetchStorageUsage();
    expect(store().storageUsage).toEqual({ usedBytes: 7, fileCount: 0 });

    h.service.inject({ method: "GET", path: USAGE, status: 500, body: {} });
    await expect(store().fetchStorageUsage()).resolves.toBeUndefined();
    expect(store().storageUsage).toEqual({ usedBytes: 7, fileCount: 0 });
  });

  it.each([
    { name: "accepted", setup: () => storeFile("f1", 10), want: true, refetch: 1 },
    { name: "already gone (404)", setup: () => {}, want: true, refetch: 1 },
    { name: "refused (500)", setup: () => h.service.inject({ method: "DELETE", path: "/api/v1/files/f1", status: 500, body: {} }), want: false, refetch: 0 },
    { name: "unreachable", setup: () => h.service.inject({ method: "DELETE", path: "/api/v1/files/f1", destroy: true }), want: false, refetch: 0 },
  ])("deleteFile when the service has it $name resolves $want", async ({ setup, want, refetch }) => {
    setup();
    await expect(store().deleteFile("f1")).resolves.toBe(want);
    expect(deletes()).toEqual(["/api/v1/files/f1"]);
    await new Promise((r) => setTimeout(r, 30));
    expect(h.service.requestsTo(USAGE)).toHaveLength(refetch);
  });
});

describe("cloud file rows and sizes", () => {
  it("lists the history's service files by the first rule that applies, in history order", () => {
    const rows = cloudFileItems([
      item("i1", { fileId: "f1", fileName: "report.pdf", fileSize: 2048 }),
      item("i2", { fileId: "f2" }),
      item("i3", { content: "file://f3", preview: "[File: photo.png]", fileSize: 10 }),
      item("i4", { content: "file://f4" }),
      item("i5", { content: cloudFileRefText({ file_id: "f5", filename: "a.zip", size: 99, mime_type: "application/zip" }) }),
      item("i6", { content: cloudFileRefText({ file_id: "", filename: "local.iso", size: 9, mime_type: "x", local_path: "/tmp/local.iso" }) }),
      item("i7", { content: lanFileRefText({ item_id: "x", sender_ip: "192.168.1.2", sender_port: 18923, file_name: "peer.bin" }) }),
      item("i8", { contentType: "text", content: "hello" }),
      item("i9", { contentType: "text", content: '{"ref":"nembrook-file","file_id":"f9"}' }),
    ]);
    expect(rows.map((r) => [r.itemId, r.fileId, r.name, r.size])).toEqual([
      ["i1", "f1", "report.pdf", 2048],
      ["i2", "f2", "f2", 0],
      ["i3", "f3", "[File: photo.png]", 10],
      ["i4", "f4", "f4", 0],
      ["i5", "f5", "a.zip", 99],
      ["i9", "f9", "f9", 0],
    ]);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048576, "1.0 MB"],
    [GB - 1, "1024.0 MB"],
    [GB, "1.0 GB"],
    [5 * GB, "5.0 GB"],
  ])("%i bytes read %s", (bytes, want) => {
    expect(storageSizeText(bytes)).toBe(want);
  });
});

describe("StorageScreen usage tab", () => {
  it("shows Loading... until the usage arrives, then the figures and the limits", async () => {
    const held = h.service.inject({ method: "GET", path: USAGE, hold: true });
    storeFile("f1", 1536);
    render(<StorageScreen onBack={() => {}} />);
    expect(screen.getByRole("tab", { name: "Usage" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getByTestId("usage-line").textContent).toBe("Loading...");
    expect(screen.getByTestId("usage-percent").textContent).toBe("0%");
    held.release();
    await waitFor(() => expect(screen.getByTestId("usage-line").textContent).toBe("1 file stored"));
    expect(screen.getByTestId("usage-sizes").textContent).toBe("1.5 KB of 5.0 GB used");
    for (const [size, label] of [
      ["100.0 MB", "Cloud File Limit"],
      ["2.0 GB", "LAN File Limit"],
      ["5.0 GB", "Total Storage"],
    ]) {
      expect(screen.getByText(label).previousElementSibling!.textContent).toBe(size);
    }
  });

  it.each([
    { used: 0.5, percent: "50%", width: "50%", colour: "var(--text-accent)" },
    { used: 0.75, percent: "75%", width: "75%", colour: "var(--status-warning)" },
    { used: 0.95, percent: "95%", width: "95%", colour: "var(--status-error)" },
    { used: 1.5, percent: "100%", width: "100%", colour: "var(--status-error)" },
  ])("at $used of the limit shows $percent in $colour", async ({ used, percent, width, colour }) => {
    h.service.inject({ method: "GET", path: USAGE, status: 200, body: { used_bytes: used * CLOUD_STORAGE_LIMIT, file_count: 3 } });
    render(<StorageScreen onBack={() => {}} />);
    await waitFor(() => expect(screen.getByTestId("usage-line").textContent).toBe("3 files stored"));
    expect(screen.getByTestId("usage-percent").textContent).toBe(percent);
    const bar = screen.getByTestId("usage-bar");
    expect(bar.style.width).toBe(width);
    expect(bar.style.background).toBe(colour);
  });

  it("Refresh fetches again; Back calls the back action; the switch stores the setting", async () => {
    const onBack = vi.fn();
    render(<StorageScreen onBack={onBack} />);
    await waitFor(() => expect(h.service.requestsTo(USAGE)).toHaveLength(1));
    storeFile("f1", 2048);
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(screen.getByTestId("usage-line").textContent).toBe("1 file stored"));
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(onBack).toHaveBeenCalledTimes(1);

    const toggle = screen.getByRole("switch", { name: "Auto-Delete Old Files" });
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(toggle);
    expect(useSettingsStore.getState().autoDeleteOldFiles).toBe(true);
    expect(toggle.getAttribute("aria-checked")).toBe("true");
  });
});

describe("StorageScreen files tab", () => {
  function openFiles() {
    fireEvent.click(screen.getByRole("tab", { name: "Files" }));
  }
  const rowNames = () => screen.queryAllByTestId("file-row").map((r) => r.querySelector("[title]")!.getAttribute("title"));
  const row = (name: string) => screen.getAllByTestId("file-row").find((r) => within(r).queryByText(name))!;

  function history(...items: ClipboardItem[]) {
    useClipboardStore.setState({ items });
  }

  it("with nothing on the service shows the empty state and no Delete All", async () => {
    history(item("t", { contentType: "text", content: "hi" }));
    render(<StorageScreen onBack={() => {}} />);
    openFiles();
    expect(screen.getByTestId("files-count").textContent).toBe("0 files in clipboard history");
    expect(screen.getByText("No uploaded files")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Delete All" })).toBeNull();
  });

  it("deletes one file, disabling its button meanwhile, then drops the history item", async () => {
    storeFile("f1", 100);
    history(item("i1", { fileId: "f1", fileName: "one.txt", fileSize: 1536 }), item("t", { contentType: "text", content: "x" }));
    render(<StorageScreen onBack={() => {}} />);
    openFiles();
    expect(screen.getByTestId("files-count").textContent).toBe("1 file in clipboard history");
    expect(within(row("one.txt")).getByText("1.5 KB")).toBeTruthy();
    expect(within(row("one.txt")).getByText(new Date("2025-03-05T10:00:00.000Z").toLocaleDateString())).toBeTruthy();

    const held = h.service.inject({ method: "DELETE", path: "/api/v1/files/f1", hold: true });
    fireEvent.click(within(row("one.txt")).getByRole("button", { name: "Delete one.txt" }));
    await waitFor(() => expect(held.hits).toBe(1));
    const busy = within(row("one.txt")).getByRole("button", { name: "..." }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    held.release();
    await waitFor(() => expect(rowNames()).toEqual([]));
    expect(useClipboardStore.getState().items.map((i) => i.id)).toEqual(["t"]);
    expect(files().has("f1")).toBe(false);
    // An accepted delete refreshes the usage.
    await waitFor(() => expect(useStorageStore.getState().storageUsage).toEqual({ usedBytes: 0, fileCount: 0 }));
    expect(h.service.requestsTo(USAGE)).toHaveLength(2);
  });

  it("keeps the row and the history item when the service cannot be reached, and says so", async () => {
    history(item("i1", { fileId: "f1", fileName: "one.txt" }));
    render(<StorageScreen onBack={() => {}} />);
    await waitFor(() => expect(h.service.requestsTo(USAGE)[0]?.status).toBe(200));
    await waitFor(() => expect(useStorageStore.getState().storageUsage).not.toBeNull());
    const before = useStorageStore.getState().storageUsage;
    openFiles();
    h.service.inject({ method: "DELETE", path: "/api/v1/files/f1", destroy: true });
    fireEvent.click(screen.getByRole("button", { name: "Delete one.txt" }));
    expect(await screen.findByText("Couldn't delete one.txt. Try again.")).toBeTruthy();
    expect(rowNames()).toEqual(["one.txt"]);
    expect(useClipboardStore.getState().items).toHaveLength(1);
    expect(h.service.requestsTo(USAGE).map((r) => r.status)).toEqual([200]);
    expect(useStorageStore.getState().storageUsage).toBe(before);
  });

  it("asks before deleting all; Cancel keeps everything", () => {
    history(item("i1", { fileId: "f1", fileName: "one.txt" }));
    render(<StorageScreen onBack={() => {}} />);
    openFiles();
    fireEvent.click(screen.getByRole("button", { name: "Delete All" }));
    expect(screen.getByText("Delete all files?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByText("Delete all files?")).toBeNull();
    expect(deletes()).toEqual([]);
  });

  it("deletes all files one after the other in list order, then refreshes the usage", async () => {
    for (const id of ["f1", "f2", "f3"]) storeFile(id, 10);
    history(
      item("i1", { fileId: "f1", fileName: "one.txt" }),
      item("i2", { content: "file://f2", preview: "two.png" }),
      item("i3", { content: cloudFileRefText({ file_id: "f3", filename: "three.zip", size: 5, mime_type: "application/zip" }) }),
    );
    render(<StorageScreen onBack={() => {}} />);
    await waitFor(() => expect(h.service.requestsTo(USAGE)).toHaveLength(1));
    openFiles();
    expect(rowNames()).toEqual(["one.txt", "two.png", "three.zip"]);

    const held = h.service.inject({ method: "DELETE", path: "/api/v1/files/f1", hold: true });
    fireEvent.click(screen.getByRole("button", { name: "Delete All" }));
    fireEvent.click(screen.getByRole("button", { name: "Confirm" }));
    expect(screen.queryByText("Delete all files?")).toBeNull();
    await waitFor(() => expect(held.hits).toBe(1));
    await new Promise((r) => setTimeout(r, 30));
    expect(deletes()).toEqual(["/api/v1/files/f1"]);

    // Asked again while the deletion runs: the confirmation waits.
    fireEvent.click(screen.getByRole("button", { name: "Delete All" }));
    const confirm = screen.getByRole("button", { name: "Deleting..." }) as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);

    held.release();
    await waitFor(() => expect(rowNames()).toEqual([]));
    // The file:// row is a path on this machine: its item goes, nothing is sent for it.
    expect(deletes()).toEqual(["/api/v1/files/f1", "/api/v1/files/f3"]);
    expect(useClipboardStore.getState().items).toEqual([]);
    await waitFor(() => expect(useStorageStore.getState().storageUsage).toEqual({ usedBytes: 10, fileCount: 1 }));
    // One refresh after each accepted delete, one at the end.
    await waitFor(() => expect(h.service.requestsTo(USAGE).filter((r) => r.status === 200)).toHaveLength(4));
  });

  it("keeps the deletion state across a tab switch", async () => {
    history(item("i1", { fileId: "f1", fileName: "one.txt" }));
    render(<StorageScreen onBack={() => {}} />);
    openFiles();
    const held = h.service.inject({ method: "DELETE", path: "/api/v1/files/f1", hold: true });
    fireEvent.click(screen.getByRole("button", { name: "Delete one.txt" }));
    await waitFor(() => expect(held.hits).toBe(1));
    fireEvent.click(screen.getByRole("tab", { name: "Usage" }));
    openFiles();
    expect((within(row("one.txt")).getByRole("button", { name: "..." }) as HTMLButtonElement).disabled).toBe(true);
    held.release();
    await waitFor(() => expect(rowNames()).toEqual([]));
    await waitFor(() => expect(h.service.requestsTo(USAGE).filter((r) => r.status === 200)).toHaveLength(2));
  });
});

describe("StorageScreen on a right-to-left page", () => {
  onRightToLeftPage();

  it("file names take their own direction; counts, sizes and dates keep their order", async () => {
    storeFile("f1", 100);
    h.service.inject({ method: "GET", path: USAGE, status: 200, body: { used_bytes: 1.5 * GB, file_count: 2 } });
    useClipboardStore.setState({
      items: [
        item("i1", { fileId: "f1", fileName: "خطة plans 2.pdf", fileSize: 5 * GB }),
        item("i2", { fileId: "f2", fileName: "notes.txt", fileSize: 1536 }),
      ],
    });
    render(<StorageScreen onBack={() => {}} />);
    await waitFor(() => expect(screen.getByTestId("usage-line").textContent).toBe("2 files stored"));
    const usage: [string, HTMLElement][] = [
      ["stored files", screen.getByTestId("usage-line")],
      ["share used", screen.getByTestId("usage-sizes")],
      ["limit", screen.getAllByText(storageSizeText(CLOUD_STORAGE_LIMIT))[0]],
    ];
    const usageDirs = usage.map(([what, el]) => [what, ownDirection(el)]);

    fireEvent.click(screen.getByRole("tab", { name: "Files" }));
    const [arabic, latin] = screen.getAllByTestId("file-row");
    const files: [string, HTMLElement][] = [
      ["file count", screen.getByTestId("files-count")],
      ["Arabic name", within(arabic).getByText("خطة plans 2.pdf")],
      ["Latin name", within(latin).getByText("notes.txt")],
      ["size", within(arabic).getByText("5.0 GB")],
      ["date", within(arabic).getByText(new Date("2025-03-05T10:00:00.000Z").toLocaleDateString())],
    ];
    fireEvent.click(screen.getByRole("button", { name: "Delete All" }));
    files.push(["delete-all question", screen.getByText("Delete all files?")]);

    expect([...usageDirs, ...files.map(([what, el]) => [what, ownDirection(el)])]).toEqual([
      ["stored files", "auto"],
      ["share used", "auto"],
      ["limit", "auto"],
      ["file count", "auto"],
      ["Arabic name", "auto"],
      ["Latin name", "auto"],
      ["size", "auto"],
      ["date", "auto"],
      ["delete-all question", "auto"],
    ]);
  });
});
