// Cutting texts to a length in UTF-16 code units without splitting a character: half a
// surrogate pair is not text (the bridge refuses a message holding one), and half an emoji
// sequence or a letter without its accent is not what was copied.

// How far past the cut the next character is looked for; longer clusters are cut before.
const LOOKAHEAD = 64;

const graphemes =
  typeof Intl !== "undefined" && "Segmenter" in Intl ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;

/** The longest start of `text` of at most `max` code units that ends between two characters. */
export function cutText(text: string, max: number): string {
  if (text.length <= max) return text;
  if (graphemes) {
    let end = 0;
    for (const { index, segment } of graphemes.segment(text.slice(0, max + LOOKAHEAD))) {
      if (index + segment.length > max) break;
      end = index + segment.length;
    }
    if (end > 0) return text.slice(0, end);
  }
  // One character longer than the whole cut: at least keep whole code points.
  const last = text.charCodeAt(max - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? max - 1 : max);
}

/** The text cut to `max` code units with "..." after it when something was cut. */
export function cutWithEllipsis(text: string, max: number): string {
  return text.length > max ? cutText(text, max) + "..." : text;
}

/** The first line of a text, trimmed and cut like `cutWithEllipsis`: how a list's controls name their item. */
export function firstLineOf(text: string, max: number): string {
  return cutWithEllipsis(text.trim().split("\n", 1)[0].trim(), max);
}
