// Replies of the wrong shape, error pages and failures from every endpoint, drawn through the
// real screens: each screen still shows itself, never the fault card or a blank window.
import "../src/shell/i18n";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../src/bridge/fake";
import { DevicesScreen } from "../src/screens/devices";
import { HistoryScreen } from "../src/screens/history";
import { NotificationsScreen } from "../src/screens/notifications";
import { StorageScreen } from "../src/screens/storage";
import { VaultListScreen } from "../src/screens/vaults";
import { useAuthStore, initialAuthState } from "../src/stores/auth";
import { useClipboardStore } from "../src/stores/clipboard";
import { initialDeviceState, useDeviceStore } from "../src/stores/devices";
import { initialNotificationState, useNotificationStore } from "../src/stores/notifications";
import { initialStorageState, useStorageStore } from "../src/stores/storage";
import { initialVaultState, useVaultStore } from "../src/stores/vaults";
import { ErrorBoundary } from "../src/widgets";

/** What the service sends: a JSON value (200), or a status with a JSON value or a raw text. */
type Answer = { status?: number; json?: unknown; raw?: string };

/** Every request's method and address as the request core handed them to the transport. */
let sent: string[] = [];

function serveEverything(answer: (path: string) => Answer): string[] {
  const paths: string[] = [];
  const fake = installFakeBridge();
  fake.on("plugin:http|fetch", ({ url, method }) => {
    sent.push(`${method} ${url.slice(url.indexOf("/api/"))}`);
    const path = new URL(url).pathname;
    paths.push(path);
    const a = answer(path);
    const status = a.status ?? 200;
    const text = a.raw ?? (a.json === undefined ? "" : JSON.stringify(a.json));
    return { status, statusText: "", url, headers: [], body: Buffer.from(text).toString("base64") };
  });
  return paths;
}

// Records whose fields have the wrong types, one reply per record kind.
const BAD_RECORDS: Record<string, unknown> = {
  history: {
    clips: [
      { id: "c-ok", content: "a fine text", created_at: new Date().toISOString() },
      { id: "c-num", content: 12345 },
      { id: "c-obj", content: { a: 1 }, preview: { b: 2 }, tags: { c: 3 }, source_platform: { d: 4 }, content_type: ["x"] },
      { id: { nested: true }, content: "an id that is no id" },
      { content: "no id at all" },
      "a text",
      null,
      [1, 2],
    ],
  },
  notifications: {
    notifications: [
      { id: 1, title: { x: 1 }, body: ["a"], type: { t: 1 }, read: "yes", created_at: 5 },
      { id: { bad: true }, title: "no usable id" },
      { id: 2, title: "Good news", body: "readable" },
      42,
    ],
    pages: { many: true },
  },
  devices: [
    { id: "d1", device_name: { a: 1 }, platform: 5, last_seen_at: {}, is_online: "yes", local_ip: ["10.0.0.1"] },
    { id: { x: 1 }, device_name: "no id" },
    { id: "d2", device_name: "Phone", platform: "ios" },
  ],
  vaults: {
    vaults: [{ id: "v1", name: { a: 1 }, emoji: [1], color: {}, item_count: "x" }, "junk", { id: ["v9"], name: "No id" }, { id: "v2", name: "Work" }],
  },
  storage: { used_bytes: { a: 1 }, file_count: "many" },
};

const FAILURES: [string, Answer][] = [
  ["an HTML error page", { status: 502, raw: "<html><body>Bad gateway</body></html>" }],
  ["an HTML page with status 200", { raw: "<!doctype html><title>Portal</title>" }],
  ["a 500 with a JSON error", { status: 500, json: { error: { message: "Database down" } } }],
  ["a number", { json: 12345 }],
  ["null", { json: null }],
  ["a list of junk", { json: [null, 1, "x", { id: {} }] }],
  ["an empty body", { raw: "" }],
];

const SCREENS: { name: string; kind: string; draw: () => JSX.Element; shows?: string[] }[] = [
  { name: "history", kind: "history", draw: () => <HistoryScreen />, shows: ["a fine text"] },
  { name: "notifications", kind: "notifications", draw: () => <NotificationsScreen />, shows: ["Good news"] },
  { name: "devices", kind: "devices", draw: () => <DevicesScreen />, shows: ["Phone"] },
  { name: "vaults", kind: "vaults", draw: () => <VaultListScreen onNavigateToDetail={() => {}} />, shows: ["Work"] },
  { name: "storage", kind: "storage", draw: () => <StorageScreen onBack={() => {}} /> },
];

beforeEach(() => {
  sent = [];
  useAuthStore.setState({ ...initialAuthState(), accessToken: "tok", isAuthenticated: true });
  useClipboardStore.setState({ items: [], searchQuery: "", contentFilter: null, recentMarks: {} });
  useDeviceStore.setState(initialDeviceState());
  useNotificationStore.setState(initialNotificationState());
  useStorageStore.setState(initialStorageState());
  useVaultStore.setState(initialVaultState());
  localStorage.clear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function drawAgainst(draw: () => JSX.Element, answer: (path: string) => Answer) {
  const paths = serveEverything(answer);
  const { container } = render(<ErrorBoundary>{draw()}</ErrorBoundary>);
  await waitFor(() => expect(paths.length).toBeGreaterThan(0));
  // Let every reply land and every store settle.
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 10));
  return container;
}

describe.each(SCREENS)("the $name screen", ({ kind, draw, shows }) => {
  it("draws records of the wrong types, showing the usable ones", async () => {
    const container = await drawAgainst(draw, () => ({ json: BAD_RECORDS[kind] }));
    expect(screen.queryByTestId("error-card")).toBeNull();
    expect(container.textContent).not.toBe("");
    for (const text of shows ?? []) expect((await screen.findAllByText(text)).length).toBeGreaterThan(0);
  });

  it.each(FAILURES)("draws itself when every endpoint answers with %s", async (_name, answer) => {
    const container = await drawAgainst(draw, () => answer);
    expect(screen.queryByTestId("error-card")).toBeNull();
    expect(container.textContent).not.toBe("");
  });
});

describe("history records of the wrong types", () => {
  it("keep only entries with an id; wrong-typed fields count as absent", async () => {
    serveEverything(() => ({ json: BAD_RECORDS.history }));
    await useClipboardStore.getState().fetchFromServer();
    const items = useClipboardStore.getState().items;
    expect(items.map((it) => it.id).sort()).toEqual(["c-num", "c-obj", "c-ok"]);
    const bad = items.find((it) => it.id === "c-obj")!;
    expect(bad).toMatchObject({ content: "", preview: "", tags: [], contentType: "text" });
    expect(bad.sourcePlatform).toBeUndefined();
    expect(items.find((it) => it.id === "c-num")!.content).toBe("");
  });
});

describe("a history item too large to keep across a restart", () => {
  it("says so on its row, and only on its row", async () => {
    const now = new Date().toISOString();
    const base = { contentType: "text", synced: true, pinned: false, createdAt: now, tags: [] };
    useClipboardStore.setState({
      items: [
        { ...base, id: "huge", content: "h".repeat(150_000), preview: "a huge text" },
        { ...base, id: "small", content: "a small text", preview: "a small text" },
      ],
    });
    await drawAgainst(() => <HistoryScreen />, () => ({ json: [] }));
    expect(screen.getAllByTestId("memory-only").map((el) => el.textContent)).toEqual(["Kept in memory only"]);
  });
});

describe("vault records of the wrong types", () => {
  it("skip vaults without a usable id and read wrong-typed fields as absent", async () => {
    serveEverything(() => ({ json: BAD_RECORDS.vaults }));
    await useVaultStore.getState().fetchVaults();
    const vaults = useVaultStore.getState().vaults;
    expect(vaults.map((v) => v.id)).toEqual(["v1", "v2"]);
    expect(vaults[0]).toMatchObject({ name: "", itemCount: 0 });
  });
});

describe("the error boundary", () => {
  function Flaky({ fail }: { fail: { now: boolean } }) {
    if (fail.now) throw new Error("drawn from a bad record");
    return <p>drawn</p>;
  }

  it("shows a card instead of the failed view; Retry draws it again", async () => {
    const fail = { now: true };
    render(
      <ErrorBoundary>
        <Flaky fail={fail} />
      </ErrorBoundary>,
    );
    expect(screen.getByTestId("error-card").textContent).toContain("Something went wrong");
    fail.now = false;
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(screen.getByText("drawn")).toBeTruthy();
  });

  it("around a screen, leaving the failed screen draws the next one", async () => {
    function Shell() {
      const [screenId, setScreen] = useState("bad");
      return (
        <>
          <button onClick={() => setScreen("good")}>go</button>
          <ErrorBoundary resetKey={screenId}>{screenId === "bad" ? <Flaky fail={{ now: true }} /> : <p>next screen</p>}</ErrorBoundary>
        </>
      );
    }
    render(<Shell />);
    expect(screen.getByTestId("error-card")).toBeTruthy();
    fireEvent.click(screen.getByText("go"));
    expect(screen.getByText("next screen")).toBeTruthy();
    expect(screen.queryByTestId("error-card")).toBeNull();
  });
});

describe("ids in the paths of deletes", () => {
  const ROADS: [string, (id: string) => Promise<unknown>, string, string][] = [
    ["history delete", (id) => useClipboardStore.getState().deleteItem(id), "DELETE /api/v1/sync/clips/", ""],
    ["history bulk delete", (id) => useClipboardStore.getState().bulkDelete([id]), "DELETE /api/v1/sync/clips/", ""],
    ["file delete", (id) => useStorageStore.getState().deleteFile(id), "DELETE /api/v1/files/", ""],
    ["device removal", (id) => useDeviceStore.getState().removeDevice(id), "DELETE /api/v1/devices/", ""],
    ["vault delete", (id) => useVaultStore.getState().deleteVault(id).catch(() => {}), "DELETE /api/v1/sync/vaults/", ""],
    ["unpin", (id) => useVaultStore.getState().unpinItem(id).catch(() => {}), "DELETE /api/v1/sync/clips/", "/pin"],
  ];
  const IDS: [string, string | null][] = [
    ["/home/ada/plans.pdf", "%2Fhome%2Fada%2Fplans.pdf"],
    ["../sync/clips", "..%2Fsync%2Fclips"],
    ["a/../../b", "a%2F..%2F..%2Fb"],
    ["..", null],
    [".", null],
    ["", null],
  ];
  const cases = ROADS.flatMap(([road, run, prefix, suffix]) =>
    IDS.map(([id, segment]) => ({ road, run, prefix, suffix, id, segment })),
  );

  it.each(cases)("$road of '$id' stays on its endpoint", async ({ run, prefix, suffix, id, segment }) => {
    serveEverything(() => ({ status: 204 }));
    await run(id);
    const deletes = sent.filter((r) => r.startsWith("DELETE"));
    if (segment === null) expect(deletes).toEqual([]);
    else expect(deletes).toEqual([`${prefix}${segment}${suffix}`]);
  });

  it("a copied local file path is deleted from the history only, never sent", async () => {
    serveEverything(() => ({ json: { used_bytes: 0, file_count: 0 } }));
    useClipboardStore.setState({
      items: [
        { id: "i1", contentType: "file", content: "file:///home/ada/plans.pdf", preview: "plans.pdf", synced: true, pinned: false, createdAt: new Date().toISOString() },
      ],
    });
    render(<StorageScreen onBack={() => {}} />);
    fireEvent.click(screen.getByRole("tab", { name: "Files" }));
    fireEvent.click(await screen.findByRole("button", { name: "Delete plans.pdf" }));
    await waitFor(() => expect(useClipboardStore.getState().items).toEqual([]));
    expect(sent.filter((r) => r.startsWith("DELETE"))).toEqual([]);
  });
});
