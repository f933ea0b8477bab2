import { afterEach, describe, expect, it, vi } from "vitest";
import type { ClipboardItem } from "../src/stores/clipboard";
import {
  dayLabel,
  fileEmoji,
  formatSize,
  groupByDay,
  hideLanDuplicates,
  parseFileRef,
  resultSummary,
  sortItems,
  truncateText,
} from "../src/screens/history/helpers";
import { imageExtension } from "../src/screens/history/download";

const T0 = Date.parse("2026-03-04T12:00:00Z");
const at = (ms: number) => new Date(T0 + ms).toISOString();

function item(id: string, over: Partial<ClipboardItem> = {}): ClipboardItem {
  return { id, contentType: "text", content: id, preview: id, synced: true, pinned: false, createdAt: at(0), ...over };
}

const cloud = (size: number) => JSON.stringify({ ref: "nembrook-file", file_id: "f1", filename: "a.bin", size, mime_type: "" });
const lan = (size: number) => JSON.stringify({ ref: "lan-file", item_id: "o1", sender_ip: "10.0.0.2", sender_port: 18923, file_size: size });

describe("hideLanDuplicates", () => {
  it.each([
    ["same size 119 s apart is hidden", 100, -119_000, false],
    ["same size 120 s apart shows", 100, -120_000, true],
    ["same size 119 s later is hidden too", 100, 119_000, false],
    ["other size shows", 101, 0, true],
  ])("%s", (_name, offerSize, offset, shows) => {
    const list = [item("svc", { content: cloud(100), createdAt: at(0) }), item("offer", { content: lan(offerSize), createdAt: at(offset) })];
    expect(hideLanDuplicates(list).some((it) => it.id === "offer")).toBe(shows);
  });

  it("keeps offers of size 0 and hides nothing without a service file", () => {
    const zero = [item("svc", { content: cloud(0) }), item("offer", { content: lan(0) })];
    expect(hideLanDuplicates(zero)).toHaveLength(2);
    const noService = [item("a", { content: lan(100) }), item("b", { content: lan(100) })];
    expect(hideLanDuplicates(noService)).toBe(noService);
  });

  it("takes the item's own fileSize before the reference's size", () => {
    const list = [item("svc", { content: cloud(0), fileSize: 500 }), item("offer", { content: lan(7), fileSize: 500 })];
    expect(hideLanDuplicates(list).map((it) => it.id)).toEqual(["svc"]);
  });
});

describe("groupByDay", () => {
  afterEach(() => vi.useRealTimers());
  // Local dates: the labels follow the local midnight.
  const local = (y: number, m: number, d: number, h = 10) => new Date(y, m - 1, d, h).getTime();

  it.each([
    ["Monday: Saturday is a date", local(2026, 3, 2), local(2026, 2, 28), "Feb 28, 2026"],
    ["Monday: Sunday is Yesterday", local(2026, 3, 2), local(2026, 3, 1), "Yesterday"],
    ["Wednesday: Monday is This Week", local(2026, 3, 4), local(2026, 3, 2), "This Week"],
    ["Wednesday: last Sunday is a date", local(2026, 3, 4), local(2026, 3, 1), "Mar 1, 2026"],
    ["Sunday: Monday is This Week", local(2026, 3, 8), local(2026, 3, 2), "This Week"],
    ["a time after now is Today", local(2026, 3, 4, 9), local(2026, 3, 5, 9), "Today"],
  ])("%s", (_name, now, t, label) => {
    expect(dayLabel(t, new Date(now))).toBe(label);
  });

  it("orders groups by their first item and keeps list order inside", () => {
    const now = new Date(local(2026, 3, 4, 18));
    const list = [
      item("y1", { createdAt: new Date(local(2026, 3, 3)).toISOString() }),
      item("t1", { createdAt: new Date(local(2026, 3, 4, 8)).toISOString() }),
      item("y2", { createdAt: new Date(local(2026, 3, 3, 11)).toISOString() }),
    ];
    const g = groupByDay(list, now);
    expect([...g.keys()]).toEqual(["Yesterday", "Today"]);
    expect(g.get("Yesterday")!.map((it) => it.id)).toEqual(["y1", "y2"]);
  });
});

describe("sortItems", () => {
  const list = [
    item("b", { content: "banana", createdAt: at(3000) }),
    item("a", { content: "apple", createdAt: at(1000), fileSize: 10 }),
    item("c", { content: cloud(999), createdAt: at(2000) }),
    item("d", { content: "Apple", createdAt: at(1000) }),
  ];
  it.each([
    ["newest", ["b", "a", "c", "d"]],
    ["oldest", ["a", "d", "c", "b"]],
    ["largest", ["c", "a", "b", "d"]],
  ] as const)("%s", (mode, ids) => {
    expect(sortItems(list, mode).map((it) => it.id)).toEqual(ids);
  });
  it("alphabetical compares with the locale", () => {
    const ids = sortItems(list, "alphabetical").map((it) => it.id);
    expect(ids.indexOf("a")).toBeLessThan(ids.indexOf("b"));
    expect(ids.indexOf("d")).toBeLessThan(ids.indexOf("b"));
  });
});

describe("parseFileRef", () => {
  it.each([
    ["", null],
    ["not json", null],
    ['{"ref":"other"}', null],
    ['"nembrook-file"', null],
    ['{"ref":"nembrook-file"}', { fileId: "", filename: "Unknown file", size: 0, mimeType: "" }],
    [
      '{"ref":"lan-file","item_id":"x","sender_ip":"10.0.0.5","filename":"f.txt","size":3}',
      { fileId: "", filename: "f.txt", size: 3, mimeType: "", senderIp: "10.0.0.5", itemId: "x" },
    ],
    ['{"ref":"lan-file","file_id":"ignored"}', { fileId: "", filename: "File", size: 0, mimeType: "" }],
    [
      '{"ref":"nembrook-file","file_id":"","filename":"n","size":1,"mime_type":"text/plain","local_path":"/tmp/n"}',
      { fileId: "", filename: "n", size: 1, mimeType: "text/plain", localPath: "/tmp/n" },
    ],
  ])("%s", (content, expected) => {
    expect(parseFileRef(content)).toEqual(expected);
  });
});

describe("small texts", () => {
  it.each([
    [0, "0 B"],
    [512, "512 B"],
    [1536, "1.5 KB"],
    [5 * 1024 ** 2, "5.0 MB"],
    [3 * 1024 ** 4, "3072.0 GB"],
  ])("formatSize(%d) = %s", (n, s) => expect(formatSize(n)).toBe(s));

  it("truncateText counts UTF-16 units and marks the cut", () => {
    expect(truncateText("", 3)).toBe("");
    expect(truncateText(undefined, 3)).toBe("");
    expect(truncateText("abc", 3)).toBe("abc");
    expect(truncateText("abcd", 3)).toBe("abc…");
  });

  it.each([
    ["application/pdf", "📄"],
    ["image/png", "🖼️"],
    ["video/mp4", "🎬"],
    ["audio/ogg", "🎵"],
    ["application/zip", "📦"],
    ["application/vnd.ms-excel", "📊"],
    ["application/msword", "📝"],
    ["", "📁"],
  ])("fileEmoji(%s)", (mime, emoji) => expect(fileEmoji(mime)).toBe(emoji));

  it.each([
    ["data:image/jpeg;base64,AAAA", "jpg"],
    ["data:image/webp;base64,AAAA", "webp"],
    ["data:image/;base64,AAAA", "png"],
  ])("imageExtension(%s)", (url, ext) => expect(imageExtension(url)).toBe(ext));

  it("summarises search, chip and tag", () => {
    expect(resultSummary(3, "abc", "code", "work")).toBe('3 results for "abc" in code tagged "work"');
    expect(resultSummary(1, "", null, "x")).toBe('1 result tagged "x"');
  });
});
