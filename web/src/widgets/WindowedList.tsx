// A windowed list: only the entries near the viewport are in the DOM, so a list of thousands
// mounts and re-filters at the cost of a screenful. The history and the vault's items use it.
import { useCallback, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode, type RefObject } from "react";
import { defaultRangeExtractor, observeElementRect, useVirtualizer, type Range } from "@tanstack/react-virtual";

export interface WindowedListProps<T> {
  entries: readonly T[];
  keyOf: (entry: T) => string;
  /** Height of an entry before it is measured, its gap below included. */
  estimateSize: (entry: T) => number;
  /** The screen's scrolling element; the list starts somewhere inside it. */
  scrollRef: RefObject<HTMLElement | null>;
  render: (entry: T) => ReactNode;
  /** The box around one entry: its gaps, as padding (an entry is measured with them). */
  boxStyle?: (entry: T) => CSSProperties | undefined;
  testId?: string;
  /** "list" when each entry is a list item. */
  role?: string;
}

const OVERSCAN = 6;
// Without a layout (a view not yet sized, or no layout engine at all) every entry is drawn
// rather than none.
const NO_LAYOUT_HEIGHT = 1_000_000;

type RectObserver = typeof observeElementRect<HTMLElement>;
const observeRect: RectObserver = (instance, cb) =>
  observeElementRect(instance, (rect) => cb(rect.height > 0 ? rect : { width: rect.width, height: NO_LAYOUT_HEIGHT }));

export function WindowedList<T>({ entries, keyOf, estimateSize, scrollRef, render, boxStyle, testId, role }: WindowedListProps<T>) {
  const listRef = useRef<HTMLDivElement>(null);
  const [margin, setMargin] = useState(0);
  // The entry holding the keyboard focus stays mounted while it scrolls out of view.
  const focused = useRef<number | null>(null);

  const rangeExtractor = useCallback((range: Range) => {
    const list = defaultRangeExtractor(range);
    const f = focused.current;
    if (f !== null && f < range.count && !list.includes(f)) {
      list.push(f);
      list.sort((a, b) => a - b);
    }
    return list;
  }, []);

  const virtualizer = useVirtualizer({
    count: entries.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: (i) => (entries[i] === undefined ? 0 : estimateSize(entries[i])),
    getItemKey: (i) => (entries[i] === undefined ? i : keyOf(entries[i])),
    overscan: OVERSCAN,
    scrollMargin: margin,
    rangeExtractor,
    observeElementRect: observeRect,
    // The first draw already shows a window's worth of entries instead of none until measured.
    initialRect: { width: 0, height: window.innerHeight },
  });

  // What stands above the list in the scrolling element moves its start. It runs after every
  // draw and sets the margin only when it moved, so it settles after one more draw.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const top = listRef.current?.offsetTop ?? 0;
    if (top !== margin) setMargin(top);
  });

  return (
    <div
      ref={listRef}
      data-testid={testId}
      role={role}
      style={{ position: "relative", height: virtualizer.getTotalSize(), width: "100%" }}
      onFocus={(e) => {
        const el = (e.target as HTMLElement).closest<HTMLElement>("[data-index]");
        focused.current = el ? Number(el.dataset.index) : null;
      }}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget)) focused.current = null;
      }}
    >
      {virtualizer.getVirtualItems().map((v) => {
        const entry = entries[v.index];
        if (entry === undefined) return null;
        return (
          <div
            key={v.key}
            data-index={v.index}
            ref={virtualizer.measureElement}
            style={{
              position: "absolute",
              top: 0,
              left: 0,
              width: "100%",
              transform: `translateY(${v.start - virtualizer.options.scrollMargin}px)`,
              ...boxStyle?.(entry),
            }}
          >
            {render(entry)}
          </div>
        );
      })}
    </div>
  );
}
