// Tab stops, and where the keyboard goes when the thing it was on is deleted: to a neighbour,
// not the page body.
import { useCallback, useEffect, useRef, useState } from "react";

const FOCUSABLE = "a[href], button, input, select, textarea, [tabindex]";

/** The elements inside `root` that Tab stops at, in document order. */
export function tabStops(root: Element): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) =>
      el.tabIndex >= 0 &&
      !(el as HTMLButtonElement).disabled &&
      !(el instanceof HTMLInputElement && el.type === "hidden") &&
      !el.closest("[hidden], [inert]"),
  );
}

function focusIfTaken(el: HTMLElement | null | undefined): boolean {
  if (!el?.isConnected) return false;
  el.focus();
  return document.activeElement === el;
}

/** The focus is nowhere: on the body, or on an element that has left the page. */
function focusLost(): boolean {
  const now = document.activeElement;
  return !now || now === document.body || !now.isConnected;
}

export interface RowsOf {
  /** Selector of one row (card) of the list. */
  row: string;
  /** Selector of the list that holds the rows; without it the row's parent. */
  list?: string;
}

/**
 * Taken while the row is still there, from the control inside it that started its removal:
 * once the row is gone, the returned step puts the focus on the next row of the same list, else
 * the previous one: on its control with the same tooltip (else name), else its first one; with no row left,
 * on `fallback` (the list or the screen's heading). It does nothing when the focus found
 * another place meanwhile.
 */
export function focusAfterRemoval(
  opener: Element | null,
  rows: RowsOf,
  fallback: () => HTMLElement | null | undefined,
): () => void {
  const row = opener?.closest(rows.row) ?? null;
  const list = row ? (rows.list ? row.closest(rows.list) : row.parentElement) : null;
  const all = list ? [...list.querySelectorAll(rows.row)].filter((r) => !rows.list || r.closest(rows.list) === list) : [];
  const at = row ? all.indexOf(row) : -1;
  const neighbours = at < 0 ? [] : [all[at + 1], all[at - 1]].filter((r): r is Element => r !== undefined);
  // The tooltip first: an accessible name may name the row's own item, which the neighbour's does not share.
  const name = opener?.getAttribute("title") ?? opener?.getAttribute("aria-label") ?? null;

  return () => {
    if (!focusLost()) return;
    for (const n of neighbours) {
      if (!n.isConnected) continue;
      const stops = tabStops(n);
      const same = name === null ? undefined : stops.find((c) => c.getAttribute("title") === name || c.getAttribute("aria-label") === name);
      if (focusIfTaken(same) || focusIfTaken(stops[0])) return;
    }
    focusIfTaken(fallback());
  };
}

/**
 * Runs a focus step after the render it is scheduled with has been committed (the row gone and
 * the box closed), whatever order the screen's state changes arrive in.
 */
export function useFocusAfterCommit(): (step: () => void) => void {
  const pending = useRef<(() => void) | null>(null);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    const step = pending.current;
    pending.current = null;
    step?.();
  }, [tick]);
  return useCallback((step: () => void) => {
    pending.current = step;
    setTick((n) => n + 1);
  }, []);
}
