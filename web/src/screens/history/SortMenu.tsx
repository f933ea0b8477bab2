// The sort button and its menu: a menu button, opened by a click, Enter, Space or the arrows; the
// arrows, Home and End move between its items, Escape closes it with the focus back on the button,
// and a click outside or Tab closes it too.
import type { TFunction } from "i18next";
import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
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
  // The index of the item to focus once the menu is drawn; null while it is closed.
  const [openAt, setOpenAt] = useState<number | null>(null);
  const open = openAt !== null;
  const boxRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const itemRefs = useRef<(HTMLButtonElement | null)[]>([]);
  const id = useId();
  const current = Math.max(0, SORT_MODES.indexOf(sort));

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (boxRef.current && !boxRef.current.contains(e.target as Node)) setOpenAt(null);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  useEffect(() => {
    if (openAt !== null) itemRefs.current[openAt]?.focus();
  }, [openAt]);

  const close = (refocus: boolean) => {
    setOpenAt(null);
    if (refocus) buttonRef.current?.focus();
  };
  const label = (mode: SortMode) => t(SORT_KEYS[mode]);

  const onButtonKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      setOpenAt(e.key === "ArrowDown" ? current : SORT_MODES.length - 1);
    }
  };

  const onMenuKey = (e: KeyboardEvent) => {
    const at = itemRefs.current.findIndex((el) => el === document.activeElement);
    const last = SORT_MODES.length - 1;
    const moveTo: Record<string, number> = {
      ArrowDown: at >= last ? 0 : at + 1,
      ArrowUp: at <= 0 ? last : at - 1,
      Home: 0,
      End: last,
    };
    if (e.key in moveTo) {
      e.preventDefault();
      setOpenAt(moveTo[e.key]);
    } else if (e.key === "Escape") {
      // Only the menu closes: the screen's own Escape (leaving selection mode) waits for the next one.
      e.preventDefault();
      e.stopPropagation();
      e.nativeEvent.stopImmediatePropagation();
      close(true);
    } else if (e.key === "Tab") {
      setOpenAt(null);
    }
  };

  return (
    <div className="relative shrink-0" ref={boxRef}>
      <button
        ref={buttonRef}
        id={`${id}-button`}
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? `${id}-menu` : undefined}
        onClick={() => (open ? close(false) : setOpenAt(current))}
        onKeyDown={onButtonKey}
        className="inline-flex cursor-pointer items-center gap-1 rounded-lg border-0 px-2.5 py-1 text-xs font-medium"
        style={secondaryButton}
      >
        {t("clipboard.sort", "Sort")} {label(sort)}
        <Icon name="chevron-down" size={12} />
      </button>
      {open && (
        <div
          id={`${id}-menu`}
          role="menu"
          aria-labelledby={`${id}-button`}
          onKeyDown={onMenuKey}
          // Anchored at the button's end, so it opens towards the window's inside in either direction.
          className="animate-scale-in absolute end-0 z-20 mt-1 min-w-36 rounded-lg p-1"
          style={{ background: "var(--bg-elevated)", border: "1px solid var(--border-secondary)", boxShadow: "var(--shadow-lg)" }}
        >
          {SORT_MODES.map((mode, i) => (
            <button
              key={mode}
              ref={(el) => {
                itemRefs.current[i] = el;
              }}
              type="button"
              role="menuitemradio"
              tabIndex={-1}
              aria-checked={mode === sort}
              onClick={() => {
                onSort(mode);
                close(true);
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
