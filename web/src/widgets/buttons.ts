import type { CSSProperties } from "react";

// The theme's button colours, for buttons whose shape differs from screen to screen.
export const primaryButton: CSSProperties = { background: "var(--btn-primary)", color: "var(--btn-primary-text)" };
export const secondaryButton: CSSProperties = { background: "var(--btn-secondary)", color: "var(--btn-secondary-text)" };
export const dangerButton: CSSProperties = { background: "var(--btn-danger)", color: "var(--btn-danger-text)" };

// A box set into a card or panel (code blocks, icon tiles, inner rows). The dark theme's
// secondary background is the card colour itself, so a tint of the text colour is used instead:
// it reads as the secondary grey on a white card and stays visible on a dark one.
export const insetSurface = "color-mix(in srgb, var(--text-primary) 5%, transparent)";
