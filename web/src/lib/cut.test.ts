import { describe, expect, it } from "vitest";
import { cutText, cutWithEllipsis } from "./cut";

const halfPair = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

describe("cutting texts", () => {
  const a79 = "a".repeat(79);
  it.each([
    ["short text stays whole", "hello", 80, "hello"],
    ["exactly the limit stays whole, emoji last", a79.slice(1) + "🎉", 80, a79.slice(1) + "🎉"],
    ["plain cut", "b".repeat(100), 80, "b".repeat(80)],
    ["emoji across the cut goes whole", a79 + "🎉 tail", 80, a79],
    ["emoji just before the cut stays", "a".repeat(78) + "🎉x", 80, "a".repeat(78) + "🎉"],
    ["flag across the cut goes whole", "a".repeat(78) + "🇩🇪 tail", 80, "a".repeat(78)],
    ["joined emoji sequence across the cut goes whole", "a".repeat(75) + "👩‍👩‍👧 tail", 80, "a".repeat(75)],
    ["accent stays with its letter", a79 + "e\u0301x", 80, a79],
    ["one character longer than the cut: whole code points", "e" + "\u0301".repeat(99), 80, "e" + "\u0301".repeat(79)],
  ])("%s", (_name, text, max, cut) => {
    expect(cutText(text, max)).toBe(cut);
    expect(halfPair.test(cutText(text, max))).toBe(false);
  });

  it("adds the ellipsis only when something was cut", () => {
    expect(cutWithEllipsis("x".repeat(80), 80)).toBe("x".repeat(80));
    expect(cutWithEllipsis("x".repeat(81), 80)).toBe("x".repeat(80) + "...");
    expect(cutWithEllipsis(a79 + "😀😀", 80)).toBe(a79 + "...");
  });

  it("cuts a large text at the same place", () => {
    expect(cutText("🎉".repeat(5_000_000), 301)).toBe("🎉".repeat(150));
  });
});
