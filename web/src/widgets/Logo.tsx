import type { CSSProperties } from "react";
import { Glyph } from "./Icon";

export interface LogoProps {
  size?: number;
  className?: string;
  style?: CSSProperties;
}

// A ring open on the right, its two ends marked with dots: a clip passing through.
const RING = "M18.93 8A8 8 0 1 0 18.93 16";

export function Logo({ size = 24, className, style }: LogoProps) {
  return (
    <Glyph size={size} className={className} style={style}>
      <path d={RING} />
      <circle cx={18.93} cy={8} r={1} fill="currentColor" />
      <circle cx={18.93} cy={16} r={1} fill="currentColor" />
    </Glyph>
  );
}
