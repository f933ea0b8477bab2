// The sort button and its menu, which closes on any click outside it.
import type { TFunction } from "i18next";
import { useEffect, useRef, useState } from "react";
import { Icon, secondaryButton } from "../../widgets";
import { SORT_MODES, type SortMode } from "./helpers";

const SORT_KEYS: Record<SortMode, string> = {
  newest: "clipboard.sortNewest",
  oldest: "clipboard.sortOldest",
  alphabetical: "clipboard.sortAlphabetical",
  largest: "clipboard.sortLargest",
};

export interface SortMenuProps {
  sort: SortMode;
  onSort: (mode: SortMode) => void;
  t: TFunction;
}

export function SortMenu({ sort, onSort, t }: SortMenuProps) {
  const [open, setOpen] = useState(false);
  const boxRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (boxRef.current && !boxRef.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  const label = (mode: SortMode) => t(SORT_KEYS[mode]);

  return (
    <div className="relative shrink-0" ref={boxRef}>
      <button
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="inline-flex cursor-pointer items-center gap-1 rounded-lg border-0 px-2.5 py-1 text-xs font-medium"
        style={secondaryButton}
      >
        {t("clipboard.sort", "Sort")} {label(sort)}
        <Icon name="chevron-down" size={12} />
      </button>
      {open && (
        <div
          role="menu"
          // Anchored at the button's end, so it opens towards the window's inside in either direction.
          className="animate-scale-in absolute end-0 z-20 mt-1 min-w-36 rounded-lg p-1"
          style={{ background: "var(--bg-elevated)", border: "1px solid var(--border-secondary)", boxShadow: "var(--shadow-lg)" }}
        >
          {SORT_MODES.map((mode) => (
            <button
              key={mode}
              type="button"
              role="menuitemradio"
              aria-checked={mode === sort}
              onClick={() => {
                onSort(mode);
                setOpen(false);
              }}
              className="flex w-full cursor-pointer items-center gap-2 rounded-md border-0 bg-transparent px-2 py-1.5 text-start text-xs"
              style={{ color: "var(--text-primary)" }}
            >
              <span style={{ width: 12, display: "inline-flex" }}>{mode === sort && <Icon name="check" size={12} />}</span>
              {label(mode)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
