import { act, cleanup, fireEvent, render, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { comboOf, useShortcuts } from "../src/shell/useShortcuts";
import { useTheme } from "../src/shell/useTheme";
import { DEFAULT_SETTINGS, useSettingsStore } from "../src/stores/settings";

afterEach(cleanup);

describe("useShortcuts", () => {
  it.each([
    [{ key: "1", ctrlKey: true }, "Ctrl+1"],
    [{ key: "1", metaKey: true }, "Ctrl+1"],
    [{ key: "k", ctrlKey: true, shiftKey: true }, "Ctrl+Shift+K"],
    [{ key: "!", ctrlKey: true, shiftKey: true }, "Ctrl+Shift+!"],
    [{ key: "x", ctrlKey: true, shiftKey: true, altKey: true }, "Ctrl+Shift+Alt+X"],
    [{ key: " " }, "Space"],
    [{ key: "Escape" }, "Escape"],
    [{ key: "ArrowUp", altKey: true }, "Alt+ArrowUp"],
    [{ key: "F5" }, "F5"],
    [{ key: "Control", ctrlKey: true }, null],
    [{ key: "Shift", shiftKey: true }, null],
    [{ key: "Meta", metaKey: true }, null],
  ])("%o gives %s", (e, want) => {
    expect(comboOf({ ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...e })).toBe(want);
  });

  function mount() {
    const actions = { one: vi.fn(), esc: vi.fn() };
    const Probe = () => {
      useShortcuts({ "Ctrl+1": actions.one, Escape: actions.esc });
      return (
        <div>
          <input data-testid="search" />
          <input type="checkbox" data-testid="box" />
          <textarea data-testid="area" />
          <div data-testid="editable" contentEditable suppressContentEditableWarning />
          <button data-testid="button">b</button>
        </div>
      );
    };
    const view = render(<Probe />);
    return { actions, ...view };
  }

  /** Dispatches a key press on an element; returns whether the browser's default survived. */
  const press = (el: Element | Window, init: KeyboardEventInit) => fireEvent.keyDown(el, init);

  it("runs a mapped action, consuming the key before any element sees it", () => {
    const { actions, getByTestId } = mount();
    const seen = vi.fn();
    getByTestId("button").addEventListener("keydown", seen);
    expect(press(getByTestId("button"), { key: "1", ctrlKey: true })).toBe(false);
    expect(actions.one).toHaveBeenCalledTimes(1);
    expect(seen).not.toHaveBeenCalled();
  });

  it.each([
    ["text input", "search"],
    ["text area", "area"],
    ["editable element", "editable"],
  ])("leaves plain typing in a %s alone but still takes modified shortcuts", (_n, id) => {
    const { actions, getByTestId } = mount();
    const el = getByTestId(id);
    expect(press(el, { key: "Escape" })).toBe(true);
    expect(actions.esc).not.toHaveBeenCalled();
    expect(press(el, { key: "1", ctrlKey: true })).toBe(false);
    expect(press(el, { key: "1", metaKey: true })).toBe(false);
    expect(actions.one).toHaveBeenCalledTimes(2);
  });

  it("treats a checkbox as no typing target", () => {
    const { actions, getByTestId } = mount();
    expect(press(getByTestId("box"), { key: "Escape" })).toBe(false);
    expect(actions.esc).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["Ctrl+Shift+1", { key: "1", ctrlKey: true, shiftKey: true }],
    ["plain 1", { key: "1" }],
    ["Alt+1", { key: "1", altKey: true }],
  ])("%s matches nothing and keeps the browser's default", (_n, init) => {
    const { actions } = mount();
    expect(press(window, init)).toBe(true);
    expect(actions.one).not.toHaveBeenCalled();
  });

  it("uses the latest map and stops listening when its user goes away", () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender, unmount } = renderHook(({ fn }) => useShortcuts({ "Ctrl+2": fn }), { initialProps: { fn: first } });
    rerender({ fn: second });
    press(window, { key: "2", ctrlKey: true });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    unmount();
    expect(press(window, { key: "2", ctrlKey: true })).toBe(true);
    expect(second).toHaveBeenCalledTimes(1);
  });
});

describe("useTheme", () => {
  // A desktop colour-scheme preference that tests can flip.
  let prefersDark = false;
  const listeners = new Set<(e: { matches: boolean }) => void>();
  const query = {
    get matches() {
      return prefersDark;
    },
    media: "(prefers-color-scheme: dark)",
    addEventListener: (_: string, l: (e: { matches: boolean }) => void) => listeners.add(l),
    removeEventListener: (_: string, l: (e: { matches: boolean }) => void) => listeners.delete(l),
  };
  const setDesktopDark = (dark: boolean) =>
    act(() => {
      prefersDark = dark;
      for (const l of [...listeners]) l({ matches: dark });
    });
  const classes = () => [...document.documentElement.classList].filter((c) => c === "dark" || c === "light");

  beforeEach(() => {
    prefersDark = false;
    listeners.clear();
    document.documentElement.className = "";
    window.matchMedia = vi.fn(() => query) as unknown as typeof window.matchMedia;
    useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  });

  it.each([
    ["light", false, ["light"], false],
    ["light", true, ["light"], false],
    ["dark", false, ["dark"], true],
    ["system", false, ["light"], false],
    ["system", true, ["dark"], true],
  ] as const)("setting %s with the desktop dark=%s", (theme, desktopDark, want, isDark) => {
    prefersDark = desktopDark;
    useSettingsStore.setState({ theme });
    const { result } = renderHook(() => useTheme());
    expect(classes()).toEqual(want);
    expect(result.current).toEqual({ theme, isDark });
  });

  it("follows the desktop live under system, and no longer once the setting is light", () => {
    const { result } = renderHook(() => useTheme());
    expect(classes()).toEqual(["light"]);
    setDesktopDark(true);
    expect(classes()).toEqual(["dark"]);
    expect(result.current.isDark).toBe(true);

    act(() => useSettingsStore.setState({ theme: "light" }));
    expect(classes()).toEqual(["light"]);
    expect(listeners.size).toBe(0);
    setDesktopDark(false);
    setDesktopDark(true);
    expect(classes()).toEqual(["light"]);
    expect(result.current).toEqual({ theme: "light", isDark: false });
  });

  it("applies a change between light and dark at once", () => {
    useSettingsStore.setState({ theme: "dark" });
    renderHook(() => useTheme());
    expect(classes()).toEqual(["dark"]);
    act(() => useSettingsStore.setState({ theme: "light" }));
    expect(classes()).toEqual(["light"]);
  });
});
