// Sensitivity levels of the rows, rated after the list is drawn: a draw reads only levels
// already known, and the texts not yet rated are rated in short slices between frames.
import { useCallback, useEffect, useReducer, useRef } from "react";
import type { ClipboardItem } from "../../stores/clipboard";
import { knownLevel, useSensitivityStore, type SensitivityLevel } from "../../stores/sensitivity";

/** Rating work per slice, well inside one frame. */
export const RATING_SLICE_MS = 8;

export function isUnrated(item: ClipboardItem): boolean {
  return item.contentType === "image" || item.contentType === "file";
}

/** Returns the level of a row as far as it is known; unknown texts are queued and their rows redrawn once rated. */
export function useSensitivityLevels(): (item: ClipboardItem) => SensitivityLevel {
  const rules = useSensitivityStore((s) => s.rules);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const pending = useRef(new Set<string>());
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const levelOf = useCallback(
    (item: ClipboardItem): SensitivityLevel => {
      if (rules.length === 0 || isUnrated(item)) return "normal";
      const content = item.content ?? "";
      const level = knownLevel(rules, content);
      if (level !== undefined) return level;
      pending.current.add(content);
      return "normal";
    },
    [rules],
  );

  // After every draw: rate what that draw could not show yet (under the rules in force then).
  useEffect(() => {
    if (timer.current !== null || pending.current.size === 0) return;
    const slice = () => {
      timer.current = null;
      const store = useSensitivityStore.getState();
      const until = performance.now() + RATING_SLICE_MS;
      // Unrated rows were drawn as "normal": only a text rated otherwise needs its row drawn again.
      let changed = false;
      for (const content of pending.current) {
        pending.current.delete(content);
        if (store.levelOf(content) !== "normal") changed = true;
        if (performance.now() >= until) break;
      }
      if (pending.current.size > 0) timer.current = setTimeout(slice, 0);
      if (changed) redraw();
    };
    timer.current = setTimeout(slice, 0);
  });

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    },
    [],
  );

  return levelOf;
}
