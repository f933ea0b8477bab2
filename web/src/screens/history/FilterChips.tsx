import { memo } from "react";
import { useTranslation } from "react-i18next";
import { Icon } from "../../widgets";

export interface FilterChipsProps {
  activeFilter: string | null;
  onFilter: (value: string | null) => void;
}

export const FILTER_CHIPS: readonly { value: string | null; label: string; icon: string }[] = [
  { value: null, label: "clipboard.filterAll", icon: "filter" },
  { value: "text", label: "clipboard.filterText", icon: "text" },
  { value: "image", label: "clipboard.filterImage", icon: "image" },
  { value: "file", label: "clipboard.filterFile", icon: "file" },
  { value: "code", label: "clipboard.filterCode", icon: "code" },
  { value: "link", label: "clipboard.filterLink", icon: "link" },
  { value: "pinned", label: "clipboard.filterPinned", icon: "star" },
];

export const FilterChips = memo(function FilterChips({ activeFilter, onFilter }: FilterChipsProps) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-wrap items-center gap-1.5" role="group" aria-label="Filter by type">
      {FILTER_CHIPS.map((chip) => {
        const active = chip.value === (activeFilter ?? null);
        return (
          <button
            key={chip.value ?? "all"}
            type="button"
            aria-pressed={active}
            onClick={() => onFilter(chip.value)}
            className="inline-flex cursor-pointer items-center gap-1 rounded-full border-0 px-3 py-1 text-xs font-medium transition-colors"
            style={
              active
                ? { background: "var(--btn-primary)", color: "var(--btn-primary-text)", boxShadow: "var(--shadow-sm)" }
                : { background: "transparent", color: "var(--text-muted)" }
            }
          >
            <Icon name={chip.icon} size={13} />
            {t(chip.label)}
          </button>
        );
      })}
    </div>
  );
});
