import { useState, type MouseEvent } from "react";
import { Icon } from "./Icon";

export interface MenuItemProps {
  icon: string;
  label?: string;
  onClick: () => void;
  danger?: boolean;
  active?: boolean;
  /** What the action does and to what, for assistive technology; the tooltip stays as it is. */
  name?: string;
  /** For a toggle: its state, said as pressed or not. */
  pressed?: boolean;
}

const ACCENT = "var(--text-accent)";
const accentAt = (pct: number) => `color-mix(in srgb, var(--text-accent) ${pct}%, transparent)`;
const ERROR_TINT = "color-mix(in srgb, var(--status-error) 12%, transparent)";

/** A small borderless action button for item rows. */
export function MenuItem({ icon, label = "", onClick, danger = false, active = false, name, pressed }: MenuItemProps) {
  const [hover, setHover] = useState(false);
  const iconOnly = label === "";

  let color = active ? ACCENT : "var(--text-muted)";
  let background = active ? accentAt(15) : "transparent";
  if (hover) {
    if (danger) {
      color = "var(--status-error)";
      background = ERROR_TINT;
    } else {
      color = ACCENT;
      background = active ? accentAt(25) : "var(--hover-bg)";
    }
  }

  const handleClick = (e: MouseEvent<HTMLButtonElement>) => {
    // The row under the button has its own click (select, expand); keep it out of this one.
    e.stopPropagation();
    onClick();
  };

  return (
    <button
      type="button"
      title={iconOnly ? icon : label}
      aria-label={name}
      aria-pressed={pressed}
      onClick={handleClick}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      className="inline-flex items-center gap-1 rounded-md border-0 cursor-pointer"
      style={{
        color,
        background,
        padding: iconOnly ? "5px" : "4px 8px",
        fontSize: 11,
        lineHeight: 1,
      }}
    >
      <Icon name={icon} size={iconOnly ? 15 : 14} />
      {!iconOnly && <span>{label}</span>}
    </button>
  );
}
