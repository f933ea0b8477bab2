// The colour of each clipboard item type, and its tint (the same colour at 10 % opacity).

export interface TypeColor {
  color: string;
  tint: string;
}

export const ITEM_TYPE_COLORS: Readonly<Record<"image" | "link" | "code" | "file" | "text", TypeColor>> = {
  image: { color: "#9333ea", tint: "rgba(147, 51, 234, 0.1)" },
  link: { color: "#3b82f6", tint: "rgba(59, 130, 246, 0.1)" },
  code: { color: "#10b981", tint: "rgba(16, 185, 129, 0.1)" },
  file: { color: "#f59e0b", tint: "rgba(245, 158, 11, 0.1)" },
  text: { color: "#6366f1", tint: "rgba(99, 102, 241, 0.1)" },
};

/** Any type without a colour of its own is drawn as text. */
export function itemTypeColor(contentType: string | undefined | null): TypeColor {
  const key = contentType as keyof typeof ITEM_TYPE_COLORS;
  return Object.prototype.hasOwnProperty.call(ITEM_TYPE_COLORS, key) ? ITEM_TYPE_COLORS[key] : ITEM_TYPE_COLORS.text;
}
