// The pinned section above the day groups, and what the history shows when nothing is listed.
import type { TFunction } from "i18next";
import type { ReactNode } from "react";
import type { ClipboardItem } from "../../stores/clipboard";
import { Icon } from "../../widgets";

export interface PinnedSectionProps {
  items: ClipboardItem[];
  row: (item: ClipboardItem) => ReactNode;
  /** Kept by the caller: the section unmounts while the list is narrowed and keeps its state meanwhile. */
  collapsed: boolean;
  onToggle: () => void;
  t: TFunction;
}

export function PinnedSection({ items, row, collapsed, onToggle, t }: PinnedSectionProps) {
  return (
    <section>
      <button
        type="button"
        aria-expanded={!collapsed}
        onClick={onToggle}
        className="mb-2 flex w-full cursor-pointer items-center gap-1.5 border-0 bg-transparent p-0 text-xs font-semibold"
        style={{ color: "#f59e0b" }}
      >
        <Icon name="star" size={13} />
        {t("clipboard.pinned")} ({items.length})
        <Icon name={collapsed ? "chevron-right" : "chevron-down"} size={13} />
      </button>
      {!collapsed && (
        <div className="flex flex-col gap-2" data-testid="pinned-section">
          {items.map(row)}
        </div>
      )}
    </section>
  );
}

export function EmptyHistory({ narrowed, t }: { narrowed: boolean; t: TFunction }) {
  return (
    <div className="flex flex-col items-center justify-center py-16 text-center" data-testid="empty-state">
      <div
        className="mb-3 flex items-center justify-center rounded-2xl"
        style={{ width: 52, height: 52, background: "var(--bg-secondary)", color: "var(--text-muted)" }}
      >
        <Icon name={narrowed ? "search" : "clipboard"} size={24} />
      </div>
      <p className="text-sm font-medium" style={{ color: "var(--text-primary)" }}>
        {narrowed ? t("clipboard.emptySearch") : t("clipboard.empty")}
      </p>
      <p className="mt-1 text-xs" style={{ color: "var(--text-secondary)" }}>
        {narrowed ? t("clipboard.emptySearchHint") : t("clipboard.emptyHint")}
      </p>
    </div>
  );
}
