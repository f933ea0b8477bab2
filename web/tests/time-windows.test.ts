// Windows that ask "was this recent?" of a stored or received time. Clocks differ and get set
// back, so each must take a time of a moment ago and refuse one from hours ahead, which would
// otherwise hold the window open until the clock caught up.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { withinPast } from "../src/lib/time";
import { useClipboardStore, type ClipboardItem } from "../src/stores/clipboard";
import { deviceFromEntry } from "../src/stores/devices";
import { useSensitivityStore } from "../src/stores/sensitivity";
import { createOutboundGroupSession, needsRotation } from "../src/crypto/groupSession";
import { serve } from "./stores-service-fake";

const T0 = Date.parse("2026-03-02T10:00:00.000Z");
const HOUR = 3_600_000;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(T0);
  useClipboardStore.setState({ items: [], recentMarks: {} });
  useSensitivityStore.setState({ rules: [], lastFetch: null, patternCache: new Map() });
});

afterEach(() => vi.useRealTimers());

function item(id: string, createdAt: number): ClipboardItem {
  return { id, contentType: "text", content: "same words", preview: "same words", synced: false, pinned: false, createdAt: new Date(createdAt).toISOString() };
}

describe("withinPast", () => {
  it.each([
    { age: 0, within: true },
    { age: 4999, within: true },
    { age: 5000, within: false },
    { age: -1, within: false },
    { age: -3 * HOUR, within: false },
    { age: NaN, within: false },
  ])("a time $age ms old is within a 5000 ms window: $within", ({ age, within }) => {
    expect(withinPast(T0 - age, 5000, T0)).toBe(within);
  });
});

// Each row answers whether time `t` still counts as recent for that window, with the clock at T0.
const windows: { name: string; recent: (t: number) => boolean | Promise<boolean> }[] = [
  {
    name: "the history's repeat rule",
    recent: (t) => {
      useClipboardStore.setState({ items: [item("earlier", t)] });
      useClipboardStore.getState().addItem(item("now", T0));
      return useClipboardStore.getState().items.length === 1;
    },
  },
  {
    name: "a recent-content mark",
    recent: (t) => {
      useClipboardStore.setState({ recentMarks: { h_1: t } });
      return useClipboardStore.getState().wasRecentlySynced("h_1");
    },
  },
  {
    name: "keeping a mark at the next mark",
    recent: (t) => {
      useClipboardStore.setState({ recentMarks: { h_1: t } });
      useClipboardStore.getState().markContentAsSynced("h_2");
      return "h_1" in useClipboardStore.getState().recentMarks;
    },
  },
  {
    name: "a device's presence from its last-seen time",
    recent: (t) =>
      deviceFromEntry({ id: "a", last_seen_at: new Date(t).toISOString() }, { now: T0, currentDeviceId: null, presenceMap: {}, lanInfoMap: {} })!
        .isOnline,
  },
  {
    name: "the sensitivity rules' last load",
    recent: async (t) => {
      const calls = serve(() => ({ rules: [] }));
      useSensitivityStore.setState({ lastFetch: t });
      await useSensitivityStore.getState().fetchRules();
      return calls.length === 0;
    },
  },
  {
    name: "the group session's age",
    recent: (t) => !needsRotation(createOutboundGroupSession(t), T0),
  },
];

describe.each(windows)("$name", ({ recent }) => {
  it("counts a time a second ago", async () => {
    expect(await recent(T0 - 1000)).toBe(true);
  });
  it("does not count a time 3 hours ahead", async () => {
    expect(await recent(T0 + 3 * HOUR)).toBe(false);
  });
});
