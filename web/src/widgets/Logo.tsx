import type { CSSProperties } from "react";

export interface LogoProps {
  size?: number;
  className?: string;
  style?: CSSProperties;
}

// A ring open on the right, its two ends marked with dots: a clip passing through.
const RING = "M18.93 8A8 8 0 1 0 18.93 16";

export function Logo({ size = 24, className, style }: LogoProps) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      className={className}
      style={style}
    >
      <path d={RING} />
      <circle cx={18.93} cy={8} r={1} fill="currentColor" />
      <circle cx={18.93} cy={16} r={1} fill="currentColor" />
    </svg>
  );
}
