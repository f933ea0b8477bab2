// The history's search field with its clear button.
import type { RefObject } from "react";
import { Icon } from "../../widgets";

export interface SearchBoxProps {
  inputRef: RefObject<HTMLInputElement>;
  value: string;
  label: string;
  /** A keystroke changed the text. */
  onType: (text: string) => void;
  onClear: () => void;
}

export function SearchBox({ inputRef, value, label, onType, onClear }: SearchBoxProps) {
  return (
    <div className="relative">
      <span
        className="pointer-events-none absolute start-3 top-1/2 -translate-y-1/2 rtl:-scale-x-100"
        style={{ color: "var(--text-muted)" }}
      >
        <Icon name="search" size={15} />
      </span>
      <input
        ref={inputRef}
        type="text"
        value={value}
        placeholder={label}
        aria-label={label}
        onChange={(e) => onType(e.target.value)}
        dir="auto"
        className="w-full rounded-xl py-2 ps-9 pe-9 text-sm outline-none"
        style={{ background: "var(--input-bg)", border: "1px solid var(--input-border)", color: "var(--input-text)" }}
      />
      {value !== "" && (
        <button
          type="button"
          aria-label="Clear search"
          onClick={onClear}
          className="absolute end-2 top-1/2 inline-flex -translate-y-1/2 cursor-pointer rounded-full border-0 bg-transparent p-1"
          style={{ color: "var(--text-muted)" }}
        >
          <Icon name="close" size={14} />
        </button>
      )}
    </div>
  );
}
