// The day groups as one windowed list: only the rows near the viewport are in the DOM, so a
// full history mounts and re-filters at the cost of a screenful.
import { useMemo, type ReactNode, type RefObject } from "react";
import type { ClipboardItem } from "../../stores/clipboard";
import { WindowedList } from "../../widgets";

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

const keyOf = (e: Entry) => e.key;
const estimateSize = (e: Entry) => (e.kind === "group" ? HEADING_ESTIMATE : ROW_ESTIMATE + ROW_GAP);
const boxStyle = (e: Entry) => ({
  paddingTop: e.kind === "group" && !e.first ? GROUP_GAP - ROW_GAP : undefined,
  paddingBottom: e.kind === "item" ? ROW_GAP : undefined,
});

export function HistoryList({ groups, scrollRef, row }: HistoryListProps) {
  const entries = useMemo(() => flatten(groups), [groups]);
  return (
    <WindowedList
      entries={entries}
      keyOf={keyOf}
      estimateSize={estimateSize}
      scrollRef={scrollRef}
      boxStyle={boxStyle}
      testId="history-list"
      render={(entry) =>
        entry.kind === "group" ? (
          <div data-testid="day-group">
            <GroupHeading label={entry.label} count={entry.count} />
          </div>
        ) : (
          row(entry.item)
        )
      }
    />
  );
}
