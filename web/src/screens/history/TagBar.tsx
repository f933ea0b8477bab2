// The most used tags as toggles that narrow the history to one tag.
import { Icon, primaryButton } from "../../widgets";

const TAG_BAR_MAX = 10;

export interface TagBarProps {
  tags: { name: string; count: number }[];
  activeTag: string | null;
  onChoose: (tag: string | null) => void;
}

export function TagBar({ tags, activeTag, onChoose }: TagBarProps) {
  return (
    <div className="flex flex-wrap items-center gap-1.5" data-testid="tag-bar">
      <Icon name="tag" size={13} style={{ color: "var(--text-muted)" }} />
      {tags.slice(0, TAG_BAR_MAX).map((tag) => {
        const on = tag.name === activeTag;
        return (
          <button
            key={tag.name}
            type="button"
            aria-pressed={on}
            onClick={() => onChoose(on ? null : tag.name)}
            className="cursor-pointer rounded-full border-0 px-2.5 py-0.5 text-xs"
            style={
              on
                ? primaryButton
                : { background: "var(--bg-tertiary)", color: "var(--text-secondary)" }
            }
          >
            #{tag.name} ({tag.count})
          </button>
        );
      })}
      {activeTag !== null && (
        <button
          type="button"
          onClick={() => onChoose(null)}
          className="cursor-pointer border-0 bg-transparent px-1 text-xs font-medium"
          style={{ color: "var(--text-accent)" }}
        >
          Clear
        </button>
      )}
    </div>
  );
}
