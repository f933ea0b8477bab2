// The history's periodic refresh, which runs every 20 s for as long as the screen is mounted
// (also while the window is hidden): a refresh that brings nothing new must cost next to nothing.
import "../src/shell/i18n";
import { act, cleanup, render, screen } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { historyControls } from "../../tests/fake-service/history-routes.mjs";
import type { FakeUser } from "../../tests/fake-service/server.mjs";
import { HistoryScreen } from "../src/screens/history/HistoryScreen";
import { REFRESH_INTERVAL_MS } from "../src/screens/history/useHistoryRefresh";
import { useVaultStore } from "../src/screens/history/vaultStore";
import { useClipboardStore } from "../src/stores/clipboard";
import { flushHistoryWrites } from "../src/stores/historyStorage";
import { useSensitivityStore } from "../src/stores/sensitivity";
import { useSettingsStore } from "../src/stores/settings";
import { historyWrites } from "./support/history";
import { signIn, useFakeService } from "./support/service";
import { eventually } from "./screens-support";

const h = useFakeService();
let user: FakeUser;
let clips: Record<string, unknown>[];

const store = () => useClipboardStore.getState();
const clipFetches = () => h.service.requestsTo("/api/v1/sync/clips", "GET").length;

beforeEach(() => {
  user = h.service.addUser({ email: "r@example.com" });
  signIn(h, h.service.issueTokens(user));
  useClipboardStore.setState({ items: [], searchQuery: "", contentFilter: null, isLoading: false });
  useVaultStore.setState({ vaults: [], pinnedItems: [], tags: [] });
  useSensitivityStore.setState({ rules: [], lastFetch: null, patternCache: new Map() });
  useSettingsStore.setState({ lanEnabled: false, lanOnlyMode: false });
  const now = Date.now();
  clips = historyControls(h.service).addClips(
    user,
    Array.from({ length: 30 }, (_, i) => ({
      id: `clip-${i}`,
      content: `clip number ${i}`,
      content_type: i % 2 ? "code" : "text",
      created_at: new Date(now - i * 60_000).toISOString(),
      tags: i % 3 === 0 ? ["work"] : [],
      pinned: i === 4,
    })),
  );
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
  localStorage.clear();
});

describe("fetchFromServer with an unchanged history", () => {
  it("keeps the same list, notifies no one of a change and writes nothing", async () => {
    await store().fetchFromServer();
    const first = store().items;
    expect(first).toHaveLength(30);
    const writes = historyWrites();
    const seen: unknown[] = [];
    const stop = useClipboardStore.subscribe((s, prev) => {
      if (s.items !== prev.items) seen.push(s.items);
    });
    await store().fetchFromServer();
    await store().fetchFromServer();
    stop();
    expect(clipFetches()).toBe(3);
    expect(store().items).toBe(first);
    expect(seen).toEqual([]);
    expect(writes).toEqual([]);
  });

  it.each([
    { change: "a tag added", edit: (c: Record<string, unknown>) => historyControls(h.service).tagsOf(String(c.id)).push("new") },
    { change: "pinned on the service", edit: (c: Record<string, unknown>) => (c.pinned = true) },
    { change: "new content", edit: (c: Record<string, unknown>) => (c.content = "edited") },
  ])("with $change, stores once (with the follow-up write) and keeps the other items as they were", async ({ edit }) => {
    await store().fetchFromServer();
    const first = store().items;
    const writes = historyWrites();
    edit(clips.find((c) => c.id === "clip-6")!);
    await store().fetchFromServer();
    const next = store().items;
    expect(next).not.toBe(first);
    flushHistoryWrites();
    expect(writes).toHaveLength(1);
    next.forEach((it, i) => (it.id === "clip-6" ? expect(it).not.toBe(first[i]) : expect(it).toBe(first[i])));
    await store().fetchFromServer();
    flushHistoryWrites();
    expect(store().items).toBe(next);
    expect(writes).toHaveLength(1);
  });

  it("an unsynced local item kept across the refresh does not count as a change", async () => {
    await store().fetchFromServer();
    const local = { id: "local", contentType: "text", content: "here only", preview: "here only", synced: false, pinned: false, createdAt: new Date().toISOString(), tags: [] };
    useClipboardStore.setState({ items: [local, ...store().items] });
    const before = store().items;
    const writes = historyWrites();
    await store().fetchFromServer();
    expect(store().items).toBe(before);
    expect(writes).toEqual([]);
  });
});

describe("the screen's 20 s refresh", () => {
  it("draws nothing again when the history did not change, and redraws when it did", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let commits = 0;
    render(
      <Profiler id="history" onRender={() => commits++}>
        <HistoryScreen />
      </Profiler>,
    );
    await eventually(() => expect(screen.getByTestId("item-count").textContent).toBe("30"));
    await act(() => new Promise((r) => setTimeout(r, 50)));
    const writes = historyWrites();
    const settled = commits;

    for (let round = 1; round <= 3; round++) {
      act(() => vi.advanceTimersByTime(REFRESH_INTERVAL_MS));
      await eventually(() => expect(clipFetches()).toBe(1 + round));
      await act(() => new Promise((r) => setTimeout(r, 30)));
    }
    expect(commits).toBe(settled);
    expect(writes).toEqual([]);

    clips.find((c) => c.id === "clip-0")!.content = "changed on another device";
    act(() => vi.advanceTimersByTime(REFRESH_INTERVAL_MS));
    await eventually(() => expect(commits).toBeGreaterThan(settled));
    expect(store().items[0].content).toBe("changed on another device");
    flushHistoryWrites();
    expect(writes).toHaveLength(1);
  });
});
