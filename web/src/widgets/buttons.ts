import type { CSSProperties } from "react";

// The theme's button colours, for buttons whose shape differs from screen to screen.
export const primaryButton: CSSProperties = { background: "var(--btn-primary)", color: "var(--btn-primary-text)" };
export const secondaryButton: CSSProperties = { background: "var(--btn-secondary)", color: "var(--btn-secondary-text)" };
export const dangerButton: CSSProperties = { background: "var(--btn-danger)", color: "var(--btn-danger-text)" };
