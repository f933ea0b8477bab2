// Sensitivity levels of the rows, rated after the list is drawn: a draw reads only levels
// already known, and the texts not yet rated are rated in short slices between frames; a long
// text window by window, over as many slices as it takes.
import { useCallback, useEffect, useReducer, useRef } from "react";
import type { ClipboardItem } from "../../stores/clipboard";
import {
  WINDOWED_RATING_CHARS,
  knownLevel,
  knownLongLevel,
  useSensitivityStore,
  type SensitivityLevel,
  type WindowedRating,
} from "../../stores/sensitivity";

/** Rating work per slice, well inside one frame. */
export const RATING_SLICE_MS = 8;

export function isUnrated(item: ClipboardItem): boolean {
  return item.contentType === "image" || item.contentType === "file";
}

/** Returns the level of a row as far as it is known; unknown texts are queued and their rows redrawn once rated. */
export function useSensitivityLevels(): (item: ClipboardItem) => SensitivityLevel {
  const rules = useSensitivityStore((s) => s.rules);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  // Short texts by content (rows of one text share the work), long ones by item id.
  const pending = useRef(new Map<string, { id: string; content: string }>());
  const ratings = useRef(new Map<string, WindowedRating>());
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const levelOf = useCallback(
    (item: ClipboardItem): SensitivityLevel => {
      if (rules.length === 0 || isUnrated(item)) return "normal";
      const content = item.content ?? "";
      const long = content.length > WINDOWED_RATING_CHARS;
      const level = long ? knownLongLevel(rules, item.id) : knownLevel(rules, content);
      if (level !== undefined) return level;
      pending.current.set(long ? `\u0000${item.id}` : content, { id: item.id, content });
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
      for (const [key, { id, content }] of pending.current) {
        if (content.length > WINDOWED_RATING_CHARS) {
          let rating = ratings.current.get(key);
          if (!rating) ratings.current.set(key, (rating = store.rateInWindows(id, content)));
          while (!rating.step() && performance.now() < until);
          if (!rating.done) break;
          ratings.current.delete(key);
          pending.current.delete(key);
          if (rating.level !== "normal") changed = true;
        } else {
          pending.current.delete(key);
          if (store.levelOf(content) !== "normal") changed = true;
        }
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
      ratings.current.clear();
    },
    [],
  );

  return levelOf;
}
