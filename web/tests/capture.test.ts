// Capture of copied text: when the pipeline listens, which changes become items, and how text
// is classified; plus the byte formatter and the file type table.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { StrictMode } from "react";
import { act, renderHook } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../src/bridge/fake";
import { CLASSIFY_HEAD, classifyText, useClipboardCapture, type ClipboardChangePayload } from "../src/sync/capture";
import { formatBytes } from "../src/lib/format";
import { cloudLimitText, fileNameOf, itemTypeForMime, mimeTypeFor } from "../src/sync/upload";
import { hashContent, useClipboardStore, type ClipboardItem } from "../src/stores/clipboard";
import { initialAuthState, useAuthStore } from "../src/stores/auth";
import { DEFAULT_SETTINGS, useSettingsStore } from "../src/stores/settings";
import { settle } from "./capture-support";

let bridge: FakeBridge;
let clipboard: string | Error;
let sendItem: ReturnType<typeof vi.fn<(item: ClipboardItem) => void>>;

const items = () => useClipboardStore.getState().items;
const cmds = () => bridge.calls.map((c) => c.cmd).filter((c) => c !== "get_clipboard");
const change = (content: string, extra: Partial<ClipboardChangePayload> = {}) =>
  act(() => bridge.emit("clipboard-changed", { content, content_type: "text", timestamp: Date.now(), ...extra }));

beforeEach(() => {
  bridge = installFakeBridge();
  clipboard = "baseline";
  bridge.on("start_listening", () => null);
  bridge.on("stop_listening", () => null);
  bridge.on("get_clipboard", () => {
    if (clipboard instanceof Error) throw "Clipboard content is not valid UTF-8: bad byte";
    return clipboard;
  });
  sendItem = vi.fn<(item: ClipboardItem) => void>();
  useAuthStore.setState({ ...initialAuthState(), isAuthenticated: true });
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  useClipboardStore.setState({ items: [], recentMarks: {} });
});

afterEach(() => {
  vi.useRealTimers();
  bridge.uninstall();
});

async function mountCapture() {
  const hook = renderHook(() => useClipboardCapture(sendItem));
  await act(settle);
  return hook;
}

describe("classifyText", () => {
  it.each([
    ["https://example.com/a?b=1", "link"],
    ["  ftp://files.example.org/x  \n", "link"],
    ["HTTP://EXAMPLE.COM", "link"],
    ["see https://example.com", "text"],
    ["https://exa mple.com", "text"],
    ["mailto:a@b.c", "text"],
    ["const x = 1;", "code"],
    ["x = 1;", "text"],
    ["{}", "text"],
    ["if (a) { b() }", "code"],
    ["items.map((x) => x * 2)", "text"],
    ["fn main() {\n  println!(\"hi\");\n}", "code"],
    ["# heading\n<div class=\"a\">[note]</div>", "code"],
    ["Let us meet at 5", "text"],
    ["let us meet at 5", "text"],
  ])("%j is %s", (text, kind) => {
    expect(classifyText(text)).toBe(kind);
  });

  // A log of megabytes is judged by its start and its end.
  const log = "2026-12-16 INFO request handled in 12 ms\n".repeat(Math.ceil((8 * CLASSIFY_HEAD) / 40));
  it.each([
    ["a plain log", log, "text"],
    ["code at its start", `const x = () => {\n${log}}`, "code"],
    ["code marks only at its end", `${log}export const y = {a: 1};`, "code"],
    ["code marks only in its middle", `${log}const z = () => {};\n${log}`, "text"],
    ["one long address", `https://example.com/${"a".repeat(2 * CLASSIFY_HEAD)}`, "link"],
  ])("a long text: %s", (_what, text, kind) => {
    expect(classifyText(text)).toBe(kind);
  });
});

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048576, "1.0 MB"],
    [1048575, "1024.0 KB"],
    [1073741824 * 3, "3.0 GB"],
    [1024 ** 4, "1.0 TB"],
    [5 * 1024 ** 5, "5120.0 TB"],
  ])("%d bytes read %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe("file types", () => {
  it.each([
    ["/home/u/Makefile", "Makefile", "application/octet-stream", "file"],
    ["/tmp/a.TS", "a.TS", "video/mp2t", "video"],
    ["C:\\Users\\u\\Photo.JPEG", "Photo.JPEG", "image/jpeg", "image"],
    ["/x/backup.tar.gz", "backup.tar.gz", "application/gzip", "file"],
    ["/x/song.m4a", "song.m4a", "audio/mp4", "audio"],
    ["/x/report.docx", "report.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "file"],
    ["/x/ts", "ts", "video/mp2t", "video"],
    ["/x/dir/", "", "application/octet-stream", "file"],
  ])("%s", (p, name, mime, type) => {
    expect(fileNameOf(p)).toBe(name);
    expect(mimeTypeFor(name)).toBe(mime);
    expect(itemTypeForMime(mime)).toBe(type);
  });

  it("shows the cloud limit in whole megabytes below a gigabyte and in gigabytes above", () => {
    expect(cloudLimitText(100 * 1048576)).toBe("100 MB");
    expect(cloudLimitText(1073741824)).toBe("1 GB");
    expect(cloudLimitText(1.6 * 1073741824)).toBe("2 GB");
  });
});

describe("when the pipeline listens", () => {
  it("switches native listening with the sign-in and the sync setting", async () => {
    useAuthStore.setState({ isAuthenticated: false });
    const hook = await mountCapture();
    // Signed out before the stored session was looked at is not known yet: nothing is switched.
    expect(cmds()).toEqual([]);
    act(() => useAuthStore.setState({ sessionChecked: true }));
    await act(settle);
    expect(cmds()).toEqual(["stop_listening"]);

    bridge.calls.length = 0;
    act(() => useAuthStore.setState({ isAuthenticated: true }));
    await act(settle);
    expect(cmds()).toEqual(["start_listening"]);
    expect(bridge.calls.filter((c) => c.cmd === "get_clipboard")).toHaveLength(1);
    change("taken while listening");
    expect(items().map((i) => i.content)).toEqual(["taken while listening"]);

    bridge.calls.length = 0;
    act(() => useSettingsStore.getState().setSyncEnabled(false));
    await act(settle);
    expect(cmds()).toEqual(["stop_listening"]);
    change("ignored while paused");
    expect(items()).toHaveLength(1);

    // Switching on again reads a new baseline: the current clipboard is not captured.
    clipboard = "copied while paused";
    act(() => useSettingsStore.getState().setSyncEnabled(true));
    await act(settle);
    change("copied while paused");
    expect(items()).toHaveLength(1);

    bridge.calls.length = 0;
    act(() => useAuthStore.setState({ isAuthenticated: false }));
    await act(settle);
    expect(cmds()).toEqual(["stop_listening"]);

    act(() => useAuthStore.setState({ isAuthenticated: true }));
    await act(settle);
    bridge.calls.length = 0;
    hook.unmount();
    expect(cmds()).toEqual(["stop_listening"]);
    change("after unmount");
    expect(items()).toHaveLength(1);
  });

  it("back after the web process ended, takes every change the watch kept for it and reads no baseline", async () => {
    // The native watch was left on by the page before: what it reports since is new.
    bridge.on("start_listening", () => true);
    useAuthStore.setState({ isAuthenticated: false });
    await mountCapture();
    act(() => useAuthStore.setState({ isAuthenticated: true }));
    await act(settle);
    expect(cmds()).toEqual(["start_listening"]);
    expect(bridge.calls.filter((c) => c.cmd === "get_clipboard")).toHaveLength(0);
    for (const text of ["at 0 ms", "at 300 ms", "at 600 ms"]) change(text);
    change("at 600 ms");
    expect(items().map((i) => i.content)).toEqual(["at 600 ms", "at 300 ms", "at 0 ms"]);
  });

  it("a session that turns out signed out forgets the changes kept for the page and stops the watch", async () => {
    const drop = vi.fn();
    bridge.impl.drop = drop;
    useAuthStore.setState({ isAuthenticated: false });
    await mountCapture();
    expect(drop).not.toHaveBeenCalled();
    act(() => useAuthStore.setState({ sessionChecked: true }));
    await act(settle);
    expect(drop).toHaveBeenCalledWith("clipboard-changed");
    expect(cmds()).toEqual(["stop_listening"]);
  });

  it("listens once under strict mode's double mount", async () => {
    renderHook(() => useClipboardCapture(sendItem), { wrapper: StrictMode });
    await act(settle);
    expect(cmds()).toEqual(["start_listening", "stop_listening", "start_listening"]);
    change("one copy");
    expect(items()).toHaveLength(1);
    expect(sendItem).toHaveBeenCalledTimes(1);
  });

  it("takes the first change whenever the baseline read answered, an empty clipboard too", async () => {
    clipboard = "";
    const first = await mountCapture();
    change("first copy");
    change("second copy");
    expect(items().map((i) => i.content)).toEqual(["second copy", "first copy"]);
    first.unmount();

    useClipboardStore.setState({ items: [] });
    clipboard = new Error("unreadable");
    const second = await mountCapture();
    change("primes only");
    expect(items()).toHaveLength(0);
    second.unmount();

    clipboard = "old";
    await mountCapture();
    change("taken at once");
    expect(items().map((i) => i.content)).toEqual(["taken at once"]);
  });

  it("polls the clipboard every second when native listening cannot start", async () => {
    vi.useFakeTimers();
    bridge.on("start_listening", () => {
      throw "listening unavailable";
    });
    const hook = renderHook(() => useClipboardCapture(sendItem));
    await act(() => vi.advanceTimersByTimeAsync(10));
    clipboard = "polled text";
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(items().map((i) => [i.content, i.contentType])).toEqual([["polled text", "text"]]);
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(items()).toHaveLength(1);

    hook.unmount();
    clipboard = "after the end";
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(items()).toHaveLength(1);
  });
});

describe("which changes become items", () => {
  it("builds the item and hands it to sendItem", async () => {
    await mountCapture();
    const long = "word ".repeat(60);
    change(long);
    change("https://example.com/x");
    change("const answer = () => 42;");

    expect(items().map((i) => i.contentType)).toEqual(["code", "link", "text"]);
    const text = items()[2];
    expect(text).toMatchObject({
      content: long,
      preview: long.slice(0, 200),
      synced: false,
      pinned: false,
      localOnly: false,
      sourcePlatform: "linux",
      contentHash: hashContent(long),
    });
    expect(text.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(Math.abs(Date.parse(text.createdAt) - Date.now())).toBeLessThan(5000);
    expect(text.uploadProgress).toBeUndefined();
    expect(text.fileName).toBeUndefined();
    expect(sendItem.mock.calls.map(([i]) => i.id)).toEqual([...items()].reverse().map((i) => i.id));
  });

  it("ignores blank content, repeats and content marked by a send or a receive", async () => {
    await mountCapture();
    change("");
    change("   \n\t ");
    change("same");
    change("same");
    useClipboardStore.getState().markContentAsSynced(hashContent("pasted from another device"));
    change("pasted from another device");
    expect(items().map((i) => i.content)).toEqual(["same"]);
    expect(sendItem).toHaveBeenCalledTimes(1);
  });

  it("drops A after A, B within five seconds and takes it again later", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.parse("2026-03-02T10:00:00.000Z"));
    await mountCapture();
    change("A");
    change("B");
    change("A");
    expect(items().map((i) => i.content)).toEqual(["B", "A"]);
    vi.setSystemTime(Date.now() + 5001);
    change("B");
    change("A");
    expect(items().map((i) => i.content)).toEqual(["A", "B", "B", "A"]);
  });

  it("an item dated 3 h ahead does not swallow copies of its text; two copies within 5 s still make one", async () => {
    // Made while the clock ran 3 h fast; the clock has since been set right and the program restarted.
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.parse("2026-03-02T10:00:00.000Z"));
    const ahead: ClipboardItem = {
      id: "made-ahead",
      contentType: "text",
      content: "A",
      preview: "A",
      synced: true,
      pinned: false,
      createdAt: "2026-03-02T13:00:00.000Z",
      contentHash: hashContent("A"),
    };
    useClipboardStore.setState({ items: [ahead] });
    await mountCapture();
    change("A");
    change("B");
    change("A");
    expect(items().map((i) => i.content)).toEqual(["B", "A", "A"]);
    expect(items()[1].id).not.toBe("made-ahead");
    expect(sendItem.mock.calls.map(([i]) => i.content)).toEqual(["A", "B"]);
  });

  it("keeps the newest 200 items", async () => {
    await mountCapture();
    for (let i = 0; i < 205; i++) change(`copy ${i}`);
    expect(items()).toHaveLength(200);
    expect(items()[0].content).toBe("copy 204");
    expect(items()[199].content).toBe("copy 5");
  });

  it("previews an image data URL as [Image] and does not send an item the history refused", async () => {
    await mountCapture();
    change("data:image/png;base64,AAAA", { content_type: "image", file_paths: ["/tmp/x.png"] });
    expect(items()[0]).toMatchObject({ contentType: "image", preview: "[Image]", localOnly: false });
    expect(sendItem).toHaveBeenCalledTimes(1);

    // Same content as an item of a moment ago that carries no hash (a file a peer pushed).
    useClipboardStore.setState({
      items: [
        { id: "lan_file_1", contentType: "file", content: "shared words", preview: "", synced: true, pinned: false, createdAt: new Date().toISOString() },
      ],
    });
    change("shared words");
    expect(items()).toHaveLength(1);
    expect(sendItem).toHaveBeenCalledTimes(1);
  });
});
