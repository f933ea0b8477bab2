import type { CSSProperties, ReactNode, SVGProps } from "react";
import { ICON_PATHS, isIconName } from "./icons";

export type GlyphProps = Omit<SVGProps<SVGSVGElement>, "width" | "height"> & { size: number; children: ReactNode };

/** The 24-unit line-drawing frame every glyph of the app is drawn in, stroked in the text colour. */
export function Glyph({ size, children, ...rest }: GlyphProps) {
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
      {...rest}
    >
      {children}
    </svg>
  );
}

export interface IconProps {
  name: string;
  size?: number;
  className?: string;
  style?: CSSProperties;
}

/** A named line glyph in the current text colour; an unknown name draws nothing. */
export function Icon({ name, size = 20, className = "", style }: IconProps) {
  if (!isIconName(name)) return null;
  return (
    <Glyph size={size} className={className} style={style} data-icon={name}>
      <path d={ICON_PATHS[name]} />
    </Glyph>
  );
}
