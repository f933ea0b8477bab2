// The day groups as one windowed list: only the rows near the viewport are in the DOM, so a
// full history mounts and re-filters at the cost of a screenful.
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { defaultRangeExtractor, observeElementRect, useVirtualizer, type Range } from "@tanstack/react-virtual";
import type { ClipboardItem } from "../../stores/clipboard";

type Entry =
  | { kind: "group"; key: string; label: string; count: number; first: boolean }
  | { kind: "item"; key: string; item: ClipboardItem };

export interface HistoryListProps {
  groups: Map<string, ClipboardItem[]>;
  /** The screen's scrolling element; the list starts somewhere inside it. */
  scrollRef: RefObject<HTMLElement | null>;
  row: (item: ClipboardItem) => ReactNode;
}

const HEADING_ESTIMATE = 30;
const ROW_ESTIMATE = 96;
const ROW_GAP = 8;
const GROUP_GAP = 12;
const OVERSCAN = 6;
// Without a layout (a view not yet sized, or no layout engine at all) every row is drawn
// rather than none.
const NO_LAYOUT_HEIGHT = 1_000_000;

type RectObserver = typeof observeElementRect<HTMLElement>;
const observeRect: RectObserver = (instance, cb) =>
  observeElementRect(instance, (rect) => cb(rect.height > 0 ? rect : { width: rect.width, height: NO_LAYOUT_HEIGHT }));

function flatten(groups: Map<string, ClipboardItem[]>): Entry[] {
  const out: Entry[] = [];
  let first = true;
  for (const [label, list] of groups) {
    out.push({ kind: "group", key: `group:${label}`, label, count: list.length, first });
    first = false;
    for (const item of list) out.push({ kind: "item", key: `item:${item.id}`, item });
  }
  return out;
}

function GroupHeading({ label, count }: { label: string; count: number }) {
  return (
    <div className="mb-2 mt-1 flex items-center gap-2">
      <span className="text-xs font-semibold uppercase tracking-wider" style={{ color: "var(--text-muted)" }}>
        {label}
      </span>
      <div className="h-px flex-1" style={{ background: "var(--border-secondary)" }} />
      <span className="text-xs" style={{ color: "var(--text-muted)" }}>
        {count}
        {count === 1 ? " item" : " items"}
      </span>
    </div>
  );
}

export function HistoryList({ groups, scrollRef, row }: HistoryListProps) {
  const entries = useMemo(() => flatten(groups), [groups]);
  const listRef = useRef<HTMLDivElement>(null);
  const [margin, setMargin] = useState(0);
  // The row holding the keyboard focus stays mounted while it scrolls out of view.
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
    estimateSize: (i) => (entries[i]?.kind === "group" ? HEADING_ESTIMATE : ROW_ESTIMATE + ROW_GAP),
    getItemKey: (i) => entries[i]?.key ?? i,
    overscan: OVERSCAN,
    scrollMargin: margin,
    rangeExtractor,
    observeElementRect: observeRect,
    // The first draw already shows a window's worth of rows instead of none until measured.
    initialRect: { width: 0, height: window.innerHeight },
  });

  // The search box, chips and pinned section above the list move its start. It runs after every
  // draw and sets the margin only when it moved, so it settles after one more draw.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const top = listRef.current?.offsetTop ?? 0;
    if (top !== margin) setMargin(top);
  });

  const virtualRows = virtualizer.getVirtualItems();
  return (
    <div
      ref={listRef}
      data-testid="history-list"
      style={{ position: "relative", height: virtualizer.getTotalSize(), width: "100%" }}
      onFocus={(e) => {
        const el = (e.target as HTMLElement).closest<HTMLElement>("[data-index]");
        focused.current = el ? Number(el.dataset.index) : null;
      }}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget)) focused.current = null;
      }}
    >
      {virtualRows.map((v) => {
        const entry = entries[v.index];
        if (!entry) return null;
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
              paddingTop: entry.kind === "group" && !entry.first ? GROUP_GAP - ROW_GAP : undefined,
              paddingBottom: entry.kind === "item" ? ROW_GAP : undefined,
            }}
          >
            {entry.kind === "group" ? (
              <div data-testid="day-group">
                <GroupHeading label={entry.label} count={entry.count} />
              </div>
            ) : (
              row(entry.item)
            )}
          </div>
        );
      })}
    </div>
  );
}
