import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../src/bridge";
import { reply, serve } from "./stores-service-fake";
import { DEFAULT_SETTINGS, useSettingsStore, type Settings } from "../src/stores/settings";

const store = () => useSettingsStore.getState();

function answerLanPeers(answer: () => unknown) {
  return serve(() => answer());
}

beforeEach(() => useSettingsStore.setState({ ...DEFAULT_SETTINGS }));
afterEach(() => {
  setBridge(null);
  localStorage.clear();
});

describe("setters", () => {
  it("every plain field has a setter named after it that stores its value", () => {
    const changed: Partial<Settings> = {
      syncEnabled: false,
      autoPaste: true,
      maxHistoryItems: 250,
      hotkeyCombination: "Ctrl+Shift+V",
      theme: "dark",
      trayBehavior: "hide",
    };
    for (const [key, value] of Object.entries(changed)) {
      const setter = (store() as unknown as Record<string, (v: unknown) => void>)[
        "set" + key[0].toUpperCase() + key.slice(1)
      ];
      expect(typeof setter).toBe("function");
      setter(value);
    }
    expect(store()).toMatchObject(changed);
  });

  it.each([
    { start: { lanOnlyMode: false, _lanBlockedReason: "admin" as const }, value: true, end: { lanOnlyMode: true, _lanBlockedReason: null } },
    { start: { lanOnlyMode: true, _lanBlockedReason: "admin" as const }, value: false, end: { lanOnlyMode: false, _lanBlockedReason: "admin" } },
  ])("setLanOnlyMode($value)", ({ start, value, end }) => {
    useSettingsStore.setState(start);
    store().setLanOnlyMode(value);
    expect(store()).toMatchObject(end);
  });
});

describe("setLanEnabled", () => {
  it("off switches LAN-only off too, without asking the service", async () => {
    const calls = answerLanPeers(() => []);
    useSettingsStore.setState({ lanEnabled: true, lanOnlyMode: true });
    await store().setLanEnabled(false);
    expect(store()).toMatchObject({ lanEnabled: false, lanOnlyMode: false });
    expect(calls).toEqual([]);
  });

  it.each([
    { name: "the service allows it", answer: () => ({ peers: [] }), end: { lanEnabled: true, _lanBlockedReason: null } },
    // An earlier refusal is forgotten once the service allows it.
    { name: "the service allows it after a refusal", blocked: "admin" as const, answer: () => ({ peers: [] }), end: { lanEnabled: true, _lanBlockedReason: null } },
    { name: "the service answers 403", answer: () => reply(403, { message: "LAN sync disabled by administrator" }), end: { lanEnabled: false, _lanBlockedReason: "admin" } },
    { name: "the service answers 500", answer: () => reply(500), end: { lanEnabled: true, _lanBlockedReason: null } },
    // Not an answer from the service: the refusal it gave stays on record.
    { name: "the service answers 500 after a refusal", blocked: "admin" as const, answer: () => reply(500), end: { lanEnabled: true, _lanBlockedReason: "admin" } },
    { name: "the service is unreachable", answer: () => {
        throw "connection refused";
      }, end: { lanEnabled: true, _lanBlockedReason: null } },
  ])("on when $name", async ({ answer, end, blocked = null }) => {
    const calls = answerLanPeers(answer);
    useSettingsStore.setState({ lanEnabled: false, _lanBlockedReason: blocked });
    await store().setLanEnabled(true);
    expect(calls).toEqual(["GET /api/v1/sync/lan-peers"]);
    expect(store()).toMatchObject(end);
  });

  it("changes nothing until the service answers", async () => {
    let allow!: (v: unknown) => void;
    answerLanPeers(() => new Promise((r) => (allow = r)));
    useSettingsStore.setState({ lanEnabled: false });
    const pending = store().setLanEnabled(true);
    expect(store().lanEnabled).toBe(false);
    allow([]);
    await pending;
    expect(store().lanEnabled).toBe(true);
  });
});

describe("persisted envelope", () => {
  it("writes every settings field and no setter under nembrook.settings", () => {
    store().setTheme("light");
    const saved = JSON.parse(localStorage.getItem("nembrook.settings")!);
    expect(saved.version).toBe(0);
    expect(saved.state).toEqual({ ...DEFAULT_SETTINGS, theme: "light" });
  });

  const restore = async (text: string) => {
    localStorage.setItem("nembrook.settings", text);
    vi.resetModules();
    const fresh = await import("../src/stores/settings");
    return fresh.useSettingsStore.getState();
  };

  it.each([
    {
      name: "a text from before lanOnlyMode existed keeps its default",
      text: JSON.stringify({ state: { autoPaste: true, lanEnabled: false }, version: 0 }),
      expected: { autoPaste: true, lanEnabled: false, lanOnlyMode: false, theme: "system" },
    },
    {
      name: "another version leaves the defaults",
      text: JSON.stringify({ state: { autoPaste: true }, version: 2 }),
      expected: { autoPaste: false },
    },
    { name: "unparsable text leaves the defaults", text: "{{", expected: { autoPaste: false, hotkeyCombination: "Super+V" } },
    {
      name: "values of the wrong kind keep their defaults",
      text: JSON.stringify({ state: { theme: "purple", maxHistoryItems: "9", _lanBlockedReason: "admin", syncEnabled: false }, version: 0 }),
      expected: { theme: "system", maxHistoryItems: 200, _lanBlockedReason: "admin", syncEnabled: false },
    },
  ])("$name", async ({ text, expected }) => {
    const s = await restore(text);
    expect(s).toMatchObject(expected);
    expect(typeof s.setLanEnabled).toBe("function");
  });
});
