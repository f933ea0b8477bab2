// What a copy costs the history screen: no drawing at all while the page is hidden (the window
// closed to the tray) and the current rows at once when it is shown again; one draw for a copy
// the rules rate normal, and a badge still for one they do not.
import "../src/shell/i18n";
import { act, cleanup, render, screen } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { HistoryScreen } from "../src/screens/history/HistoryScreen";
import { useVaultStore } from "../src/screens/history/vaultStore";
import { useClipboardStore, type ClipboardItem } from "../src/stores/clipboard";
import { WINDOWED_RATING_CHARS, useSensitivityStore } from "../src/stores/sensitivity";
import { useSettingsStore } from "../src/stores/settings";
import { eventually } from "./screens-support";
import { signIn, useFakeService } from "./support/service";

const h = useFakeService();
const store = () => useClipboardStore.getState();
let stamp = 0;

function copy(id: string, content = `text of ${id}`): ClipboardItem {
  stamp += 6000; // past the repeat window of the one before
  return { id, contentType: "text", content, preview: content, synced: false, pinned: false, createdAt: new Date(Date.now() + stamp - 600_000).toISOString(), tags: [] };
}

const rowTexts = () => screen.queryAllByTestId("item-text").map((e) => e.textContent);
const count = () => screen.getByTestId("item-count").textContent;
// For checks that nothing more is drawn: a moment in which a wrong draw would show.
const settle = () => act(() => new Promise((r) => setTimeout(r, 30)));

// The loads the screen starts at mount, kept so that a baseline is read only after their answers
// have been drawn; the stores' own actions come back after each test.
const loads: Promise<unknown>[] = [];
const restores: (() => void)[] = [];
function keepLoads<S extends object>(store: { getState(): S; setState(p: Partial<S>): void }, names: (keyof S)[]) {
  const own = store.getState();
  const kept: Partial<S> = {};
  for (const name of names) {
    const load = own[name] as unknown as () => Promise<unknown>;
    kept[name] = (() => {
      const p = load();
      loads.push(p);
      return p;
    }) as S[keyof S];
  }
  store.setState(kept);
  restores.push(() => store.setState(Object.fromEntries(names.map((n) => [n, own[n]])) as Partial<S>));
}
async function loadsAnswered() {
  for (let seen = -1; seen !== loads.length; ) {
    seen = loads.length;
    await act(async () => void (await Promise.allSettled(loads)));
  }
}

function setVisibility(state: "visible" | "hidden") {
  Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
  act(() => void document.dispatchEvent(new Event("visibilitychange")));
}

async function mount(items: ClipboardItem[]) {
  useClipboardStore.setState({ items });
  let commits = 0;
  render(
    <Profiler id="history" onRender={() => commits++}>
      <HistoryScreen />
    </Profiler>,
  );
  await eventually(() => expect(count()).toBe(String(items.length)));
  await loadsAnswered();
  await settle();
  return () => commits;
}

beforeEach(() => {
  signIn(h, h.service.issueTokens(h.service.addUser({ email: "d@example.com" })));
  useClipboardStore.setState({ items: [], searchQuery: "", contentFilter: null, isLoading: false });
  useVaultStore.setState({ vaults: [], pinnedItems: [], tags: [] });
  useSensitivityStore.setState({ rules: [], lastFetch: Date.now(), patternCache: new Map() });
  useSettingsStore.setState({ lanEnabled: false, lanOnlyMode: true });
  loads.length = 0;
  keepLoads(useVaultStore, ["fetchPinnedItems", "fetchTags", "fetchVaults"]);
  keepLoads(useClipboardStore, ["fetchFromServer"]);
  keepLoads(useSensitivityStore, ["fetchRules"]);
});

afterEach(() => {
  setVisibility("visible");
  cleanup();
  while (restores.length) restores.pop()!();
});

describe("while the window is hidden", () => {
  it("copies draw nothing, and showing the window draws the current rows, count and order", async () => {
    const commits = await mount([copy("a"), copy("b")].reverse());
    setVisibility("hidden");
    await settle();
    const before = commits();
    for (const id of ["c", "d", "e"]) act(() => store().addItem(copy(id)));
    act(() => store().markSynced("d"));
    act(() => store().removeItem("a"));
    await settle();
    expect(commits()).toBe(before);
    expect(rowTexts()).toEqual(["text of b", "text of a"]);

    setVisibility("visible");
    await eventually(() => expect(rowTexts()).toEqual(["text of e", "text of d", "text of c", "text of b"]));
    expect(count()).toBe("4");
    expect(screen.getAllByText("Synced")).toHaveLength(1);
  });

  it("a screen mounted while hidden shows the items of that moment, and the live ones once shown", async () => {
    setVisibility("hidden");
    await mount([copy("a")]);
    act(() => store().addItem(copy("b")));
    await settle();
    expect(rowTexts()).toEqual(["text of a"]);
    setVisibility("visible");
    await eventually(() => expect(rowTexts()).toEqual(["text of b", "text of a"]));
  });
});

describe("rating a copied text", () => {
  const rules = () => {
    const rule = { id: 1, name: "pw", type: "keyword", pattern: "password", level: "sensitive" as const, category: "credentials", action: "warn" };
    useSensitivityStore.setState({ rules: [rule], patternCache: new Map() });
  };

  it("a text rated normal costs no draw more than with no rules at all; a sensitive one gets its badge", async () => {
    const commits = await mount([copy("a")]);
    const drawsOf = async (add: () => void) => {
      const before = commits();
      act(add);
      await settle();
      return commits() - before;
    };
    const unrated = await drawsOf(() => store().addItem(copy("b", "a text with no rules")));
    rules();
    await settle();
    const rated = await drawsOf(() => store().addItem(copy("c", "an ordinary text")));
    expect(rowTexts()[0]).toBe("an ordinary text");
    expect(rated).toBe(unrated);

    act(() => store().addItem(copy("d", "my password is hunter2")));
    await eventually(() => expect(screen.getByText("Sensitive")).toBeTruthy());
    expect(rowTexts()[0]).toBe("•".repeat(22));
  });

  it("a text of megabytes is never checked whole in one go, and gets its badge", async () => {
    await mount([copy("a")]);
    rules();
    await settle();
    const whole = useSensitivityStore.getState().checkContent;
    let longest = 0;
    useSensitivityStore.setState({
      checkContent: (text: string) => {
        longest = Math.max(longest, text.length);
        return whole(text);
      },
    });
    const long = `${"an ordinary log line\n".repeat(150_000)}the password is hunter2\n`;
    act(() => store().addItem(copy("e", long)));
    await eventually(() => expect(screen.getByText("Sensitive")).toBeTruthy(), 20_000);
    expect(longest).toBeLessThanOrEqual(WINDOWED_RATING_CHARS);
    expect(rowTexts()[0]).toBe("•".repeat(40));
  });
});
