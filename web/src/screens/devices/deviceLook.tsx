// How a device's platform and age are drawn on the devices screen.
import type { ReactNode } from "react";
import { Glyph } from "../../widgets";

export type PlatformKind = "windows" | "macos" | "ios" | "android" | "linux" | "other";

export function platformKind(platform: string): PlatformKind {
  const p = (platform ?? "").toLowerCase();
  if (p === "windows") return "windows";
  if (p === "macos" || p === "mac") return "macos";
  if (p === "ios") return "ios";
  if (p === "android") return "android";
  if (p === "linux") return "linux";
  return "other";
}

const COLOURS: Record<PlatformKind, string> = {
  windows: "#0078d4",
  macos: "#a2845e",
  ios: "#007aff",
  android: "#3ddc84",
  linux: "#ffc107",
  other: "#8e8e93",
};

/** The tile colours of a platform: the glyph's colour and a 10 % background of it. */
export function platformColors(platform: string): { color: string; background: string } {
  const color = COLOURS[platformKind(platform)];
  return { color, background: `${color}1a` };
}

const GLYPHS: Record<PlatformKind, string> = {
  // four panes
  windows: "M3 5l8-1v7H3zM13 3.8L21 3v8h-8zM3 13h8v7l-8-1zM13 13h8v8l-8-1z",
  // a laptop
  macos: "M5 5h14v10H5zM2 19h20M9 19l1-2h4l1 2",
  // a phone with a notch
  ios: "M7 2h10v20H7zM10 4h4M11 19h2",
  // a phone with two feelers
  android: "M6 9h12v9a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2zM6 9a6 6 0 0 1 12 0M8 4l1.5 2M16 4l-1.5 2M10 7h0M14 7h0",
  // a terminal window
  linux: "M3 4h18v16H3zM7 9l3 3l-3 3M12 15h5",
  // a globe
  other: "M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18zM3 12h18M12 3c3 3 3 15 0 18M12 3c-3 3-3 15 0 18",
};

export function platformIcon(platform: string, size = 22): ReactNode {
  const kind = platformKind(platform);
  return (
    <Glyph size={size} data-platform={kind}>
      <path d={GLYPHS[kind]} />
    </Glyph>
  );
}

const MINUTE = 60000;
const HOUR = 3600000;
const DAY = 86400000;

const dayOfMonth = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric" });

/**
 * The age of a time: "Just now" (also up to a minute ahead, the usual skew between clocks), then
 * minutes, hours, days. A time further ahead has no age to tell: its date is shown.
 */
export function relativeTime(time: string, now = Date.now()): string {
  const t = Date.parse(time);
  const d = Number.isNaN(t) ? 0 : now - t;
  if (d <= -MINUTE) return dayOfMonth.format(new Date(t));
  if (d < MINUTE) return "Just now";
  if (d < HOUR) return `${Math.floor(d / MINUTE)}m ago`;
  if (d < DAY) return `${Math.floor(d / HOUR)}h ago`;
  return `${Math.floor(d / DAY)}d ago`;
}

export function capitalise(text: string): string {
  return text ? text.charAt(0).toUpperCase() + text.slice(1) : text;
}
