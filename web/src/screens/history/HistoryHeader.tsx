// The history's title bar (count, selection mode, clear all) and the bar of selection mode.
import type { TFunction } from "i18next";
import { Icon, dangerButton, primaryButton, secondaryButton } from "../../widgets";

const headerButton =
  "inline-flex cursor-pointer items-center gap-1.5 rounded-lg border-0 px-2.5 py-1.5 text-xs font-medium transition-colors";

export interface HistoryHeaderProps {
  count: number;
  selectionMode: boolean;
  onToggleSelection: () => void;
  onClearAll: () => void;
  t: TFunction;
}

export function HistoryHeader({ count, selectionMode, onToggleSelection, onClearAll, t }: HistoryHeaderProps) {
  return (
    <div
      className="sticky top-0 z-10 flex items-center gap-2 px-5 py-3"
      style={{ background: "var(--glass-bg-heavy)", borderBottom: "1px solid var(--border-secondary)", backdropFilter: "blur(12px)" }}
    >
      {/* focusable from script: it takes the focus when a deletion leaves no row to hold it */}
      <h1 tabIndex={-1} className="text-lg font-semibold outline-none" style={{ color: "var(--text-primary)" }}>
        {t("clipboard.title")}
      </h1>
      <span
        data-testid="item-count"
        className="rounded-full px-2 py-0.5 text-xs font-semibold"
        style={{ background: "var(--bg-tertiary)", color: "var(--text-secondary)" }}
      >
        {count}
      </span>
      <div className="ms-auto flex items-center gap-1.5">
        <button
          type="button"
          title={selectionMode ? "Exit selection" : "Select items"}
          onClick={onToggleSelection}
          className={headerButton}
          style={selectionMode ? primaryButton : secondaryButton}
        >
          <Icon name={selectionMode ? "check" : "check-square"} size={14} />
          {selectionMode ? t("common.done") : t("clipboard.select")}
        </button>
        <button
          type="button"
          title="Clear all"
          onClick={onClearAll}
          className={headerButton}
          style={{ background: "transparent", color: "var(--status-error)" }}
        >
          <Icon name="delete" size={14} />
          {t("clipboard.clearAll")}
        </button>
      </div>
    </div>
  );
}

export interface SelectionBarProps {
  selectedCount: number;
  visibleCount: number;
  allSelected: boolean;
  onToggleAll: () => void;
  onDelete: () => void;
}

export function SelectionBar({ selectedCount, visibleCount, allSelected, onToggleAll, onDelete }: SelectionBarProps) {
  return (
    <div
      className="animate-slide-down flex items-center gap-2 rounded-xl px-3 py-2 text-sm"
      style={{ background: "var(--bg-secondary)", border: "1px solid var(--border-secondary)", color: "var(--text-primary)" }}
    >
      <span data-testid="selection-count" dir="auto">
        {selectedCount} of {visibleCount} selected
      </span>
      <button
        type="button"
        className="ms-auto cursor-pointer rounded-md border-0 px-2.5 py-1 text-xs font-medium"
        style={secondaryButton}
        onClick={onToggleAll}
      >
        {allSelected ? "Deselect All" : "Select All"}
      </button>
      <button
        type="button"
        disabled={selectedCount === 0}
        className="cursor-pointer rounded-md border-0 px-2.5 py-1 text-xs font-semibold disabled:cursor-not-allowed disabled:opacity-50"
        style={dangerButton}
        onClick={onDelete}
      >
        Delete
      </button>
    </div>
  );
}
