import type { CSSProperties } from "react";

export function Spinner({ size = 16, className = "", style }: { size?: number; className?: string; style?: CSSProperties }) {
  return (
    <span
      aria-hidden="true"
      data-testid="spinner"
      className={`animate-spin inline-block shrink-0 rounded-full ${className}`}
      style={{
        width: size,
        height: size,
        border: `${size > 20 ? 3 : 2}px solid currentColor`,
        borderTopColor: "transparent",
        ...style,
      }}
    />
  );
}
