// The desktop-wide hotkey that brings the window forward, registered from the settings.
import { useEffect, useRef } from "react";
import { create } from "zustand";
import type { ShortcutState } from "../bridge";
import { useSettingsStore } from "../stores/settings";

/** Why the hotkey is not active: the desktop offers no global shortcuts, or one registration failed. */
export type HotkeyProblem = { kind: "unavailable" } | { kind: "failed"; reason: string } | null;

export const useHotkeyProblem = create<{ problem: HotkeyProblem }>(() => ({ problem: null }));

// The shell's refusal on a display where it cannot grab keys (a Wayland session, say).
const UNSUPPORTED = "Global shortcuts are not supported on this display";

function reasonOf(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

function setProblem(problem: HotkeyProblem): void {
  const now = useHotkeyProblem.getState().problem;
  // A desktop without global shortcuts stays one once seen.
  if (now?.kind === "unavailable" && problem?.kind !== "unavailable") return;
  useHotkeyProblem.setState({ problem });
}

export interface GlobalShortcutPlugin {
  register(shortcut: string, handler: (e: { shortcut: string; state: ShortcutState }) => void): Promise<void>;
  unregister(shortcut: string): Promise<void>;
  isRegistered(shortcut: string): Promise<boolean>;
}

let pluginLoad: Promise<GlobalShortcutPlugin | null> | null = null;

/** The shell's global-shortcut operations, loaded once; null when they cannot be loaded. */
export function loadGlobalShortcutPlugin(): Promise<GlobalShortcutPlugin | null> {
  pluginLoad ??= import("../bridge").then(
    (m) => (m.globalShortcut as GlobalShortcutPlugin | undefined) ?? null,
    () => null,
  );
  return pluginLoad;
}

// One registration per installation, whichever component asked for it.
let registered: { combination: string; plugin: GlobalShortcutPlugin } | null = null;
let latest = 0;
let queue: Promise<void> = Promise.resolve();
let onPressNow: () => unknown = () => undefined;

async function unregisterLast(): Promise<void> {
  const last = registered;
  registered = null;
  if (last) await last.plugin.unregister(last.combination).catch(() => undefined);
}

/**
 * Brings the registration in line with the settings. Runs one at a time, so an older run never
 * registers over a newer one; a run that is no longer the latest stops at its next step.
 */
async function apply(run: number, enabled: boolean, combination: string): Promise<void> {
  if (run !== latest) return;
  await unregisterLast();
  if (!enabled || !combination) {
    setProblem(null);
    return;
  }

  const plugin = await loadGlobalShortcutPlugin();
  if (!plugin || run !== latest) return;
  try {
    if (registered && registered.combination !== combination) await unregisterLast();
    // A registration left over from an earlier run of the program would make register fail.
    if (await plugin.isRegistered(combination)) await plugin.unregister(combination);
    if (run !== latest) return;
    await plugin.register(combination, (e) => {
      if (e.state !== "Pressed") return;
      try {
        Promise.resolve(onPressNow()).catch(() => undefined);
      } catch {
        // a window that cannot be shown changes nothing
      }
    });
    registered = { combination, plugin };
    setProblem(null);
  } catch (e) {
    // The hotkey stays inactive, and the settings say why.
    const reason = reasonOf(e);
    setProblem(reason.includes(UNSUPPORTED) ? { kind: "unavailable" } : { kind: "failed", reason });
  }
}

function schedule(enabled: boolean, combination: string): Promise<void> {
  const run = ++latest;
  queue = queue.then(() => apply(run, enabled, combination)).catch(() => undefined);
  return queue;
}

/**
 * Registers the hotkey of the settings while it is enabled and calls `onPress` (without
 * waiting for it) each time it is pressed. Re-registers whenever the settings change.
 */
export function useGlobalHotkey(onPress: () => unknown): void {
  const enabled = useSettingsStore((s) => s.hotkeyEnabled);
  const combination = useSettingsStore((s) => s.hotkeyCombination);
  const pressRef = useRef(onPress);
  pressRef.current = onPress;

  useEffect(() => {
    onPressNow = () => pressRef.current();
  });

  useEffect(() => {
    void schedule(enabled, typeof combination === "string" ? combination.trim() : "");
  }, [enabled, combination]);

  // The registration ends with the component that made it.
  useEffect(() => () => void schedule(false, ""), []);
}

/** Resolves once every pending registration change has run (for callers that must wait). */
export function hotkeySettled(): Promise<void> {
  return queue;
}
