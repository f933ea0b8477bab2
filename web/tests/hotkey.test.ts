// The global hotkey: registered from the settings, re-registered when they change, and what a
// press does.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../src/bridge/fake";
import { hotkeySettled, useGlobalHotkey, useHotkeyProblem } from "../src/sync/hotkey";
import { DEFAULT_SETTINGS, useSettingsStore } from "../src/stores/settings";
import { settle } from "./capture-support";

let bridge: FakeBridge;
let nativeRegistered: Set<string>;
let failRegister: boolean;
let onPress: ReturnType<typeof vi.fn<() => unknown>>;
let hook: { unmount(): void } | null;

/** The shortcut operations in the order they reached the shell, e.g. "register Super+V". */
const ops = () =>
  bridge.calls
    .filter((c) => c.cmd.startsWith("plugin:global-shortcut|"))
    .map((c) => `${c.cmd.slice("plugin:global-shortcut|".length)} ${c.args.shortcut}`);

async function settled() {
  await act(async () => {
    await settle();
    await hotkeySettled();
    await settle();
  });
}

async function mount() {
  hook = renderHook(() => useGlobalHotkey(onPress));
  await settled();
}

const press = (shortcut: string, state: "Pressed" | "Released" = "Pressed") =>
  bridge.emit("shell://global-shortcut", { shortcut, state });

beforeEach(() => {
  bridge = installFakeBridge();
  nativeRegistered = new Set();
  failRegister = false;
  bridge.on("plugin:global-shortcut|register", ({ shortcut }) => {
    if (failRegister || nativeRegistered.has(shortcut)) throw `Failed to register shortcut ${shortcut}`;
    nativeRegistered.add(shortcut);
    return null;
  });
  bridge.on("plugin:global-shortcut|unregister", ({ shortcut }) => {
    if (!nativeRegistered.delete(shortcut)) throw `Shortcut ${shortcut} is not registered`;
    return null;
  });
  bridge.on("plugin:global-shortcut|is_registered", ({ shortcut }) => nativeRegistered.has(shortcut));
  onPress = vi.fn<() => unknown>();
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  useHotkeyProblem.setState({ problem: null });
  hook = null;
});

afterEach(async () => {
  hook?.unmount();
  await settled();
  bridge.uninstall();
});

describe("useGlobalHotkey", () => {
  it("registers the default combination at start and calls back on presses only", async () => {
    await mount();
    expect(ops()).toEqual(["is_registered Super+V", "register Super+V"]);
    press("Super+V");
    press("Super+V", "Released");
    press("Ctrl+Q");
    await settle();
    expect(onPress).toHaveBeenCalledTimes(1);
  });

  it("unregisters the old combination before registering a new one, and unregisters when switched off", async () => {
    await mount();
    bridge.calls.length = 0;
    act(() => useSettingsStore.getState().setHotkeyCombination("Ctrl+Shift+V"));
    await settled();
    expect(ops()).toEqual(["unregister Super+V", "is_registered Ctrl+Shift+V", "register Ctrl+Shift+V"]);
    expect([...nativeRegistered]).toEqual(["Ctrl+Shift+V"]);

    press("Super+V");
    press("Ctrl+Shift+V");
    await settle();
    expect(onPress).toHaveBeenCalledTimes(1);

    bridge.calls.length = 0;
    act(() => useSettingsStore.getState().setHotkeyEnabled(false));
    await settled();
    expect(ops()).toEqual(["unregister Ctrl+Shift+V"]);
    expect(nativeRegistered.size).toBe(0);
    press("Ctrl+Shift+V");
    await settle();
    expect(onPress).toHaveBeenCalledTimes(1);
  });

  it("re-registers a combination left registered by an earlier run", async () => {
    nativeRegistered.add("Super+V");
    await mount();
    expect(ops()).toEqual(["is_registered Super+V", "unregister Super+V", "register Super+V"]);
    press("Super+V");
    await settle();
    expect(onPress).toHaveBeenCalledTimes(1);
  });

  it("ends with the latest settings when they change quickly", async () => {
    await mount();
    act(() => {
      useSettingsStore.getState().setHotkeyCombination("Alt+1");
      useSettingsStore.getState().setHotkeyCombination("Alt+2");
    });
    act(() => useSettingsStore.getState().setHotkeyEnabled(false));
    act(() => useSettingsStore.getState().setHotkeyEnabled(true));
    await settled();
    expect([...nativeRegistered]).toEqual(["Alt+2"]);
  });

  it.each([
    ["an empty combination", { hotkeyCombination: "" }],
    ["the hotkey switched off", { hotkeyEnabled: false }],
  ])("registers nothing with %s", async (_name, settings) => {
    useSettingsStore.setState(settings);
    await mount();
    expect(ops()).toEqual([]);
  });

  it("stays inactive when registration fails or the window cannot be shown", async () => {
    failRegister = true;
    await mount();
    press("Super+V");
    await settle();
    expect(onPress).not.toHaveBeenCalled();

    // A later change tries again; a failing press callback changes nothing.
    failRegister = false;
    onPress.mockImplementation(() => Promise.reject("Window not found"));
    act(() => useSettingsStore.getState().setHotkeyCombination("Super+B"));
    await settled();
    press("Super+B");
    press("Super+B");
    await settle();
    expect(onPress).toHaveBeenCalledTimes(2);
    expect([...nativeRegistered]).toEqual(["Super+B"]);
  });

  it("calls the newest callback and unregisters when the component goes away", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const h = renderHook(({ cb }) => useGlobalHotkey(cb), { initialProps: { cb: first } });
    await settled();
    h.rerender({ cb: second });
    press("Super+V");
    await settle();
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);

    h.unmount();
    await settled();
    expect(nativeRegistered.size).toBe(0);
  });
});
